/*
 * Builds a made-up but consistent scan of a home folder from fixed tables, without scanning any
 * real file. Sample files become file records and sample folders become an analyzer report, both
 * placed through `placeFolder` so that a file and its folder agree on a renamed directory. The
 * folder totals of the native scan are then copied from the decoded report, which is why the
 * report has to exist first. Everything depends on the given home folder, the given moment and the
 * user's directory settings, which are read again for each placed name.
 */
#include "store/Demo.h"

#include "data/StoredForm.h"
#include "model/FileKind.h"
#include "platform/Folders.h"
#include "platform/UserDirs.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace dornave::Demo {

namespace {

// Seconds in a day, as a double so that the age arithmetic in `sampleRecord` is done in floating
// point.
constexpr double kDay = 86'400;

// One file below the home folder. `path` must be a folder name, a slash and the rest, since
// `sampleRecord` splits it at the first slash.
struct SampleFile {
    std::string_view path;
    std::int64_t bytes;
    int ageDays;
};

// The bytes of the files in a folder stay below that folder's size in `kFolders`: the two under
// "Movies" add up to 8.73 billion of its 41.7 billion. Keep this so when changing a size.
constexpr std::array kFiles{
    SampleFile{"Movies/Coastline \u2014 final edit.mov", 8'420'000'000, 142},
    SampleFile{"Downloads/Xcode_16.2.xip", 3'810'000'000, 208},
    SampleFile{"Downloads/Studio backup.zip", 2'460'000'000, 116},
    SampleFile{"Downloads/Sketch-2025.dmg", 1'340'000'000, 94},
    SampleFile{"Documents/Brand archive.psd", 820'000'000, 38},
    SampleFile{"Downloads/Conference recording.mp4", 640'000'000, 168},
    SampleFile{"Downloads/Design references.zip", 420'000'000, 123},
    SampleFile{"Movies/Screen recording.mov", 310'000'000, 12},
};

struct SampleFolder {
    std::string_view name;
    std::int64_t bytes;
};

constexpr std::array kFolders{
    SampleFolder{"Movies", 41'700'000'000},    SampleFolder{"Documents", 28'400'000'000},
    SampleFolder{"Downloads", 18'200'000'000}, SampleFolder{"Pictures", 12'800'000'000},
    SampleFolder{"Music", 6'300'000'000},
};

// The sum of the sizes in `kFolders` (41.7 + 28.4 + 18.2 + 12.8 + 6.3 billion); a changed folder
// size has to be carried over here by hand.
constexpr std::int64_t kTotalBytes = 107'400'000'000;
constexpr std::int64_t kTotalFiles = 25'418;
constexpr std::int64_t kFilesPerFolder = 120;

// A sample folder is shown under the name the user's user-dirs.dirs gives it
// ("Videos" for the sample's "Movies"); otherwise it keeps the sample's name.
// "Downloads" keeps its name: the older-downloads rule knows that name only,
// and the samples' old downloads must stay suggestions.
std::filesystem::path placeFolder(const std::filesystem::path& home, std::string_view name) {
    if (const auto which = platform::userDirOfPlace(name);
        which && *which != platform::UserDir::download) {
        // Only a folder directly in the home folder: the samples are its children.
        const auto folder = platform::readUserDir(*which, home, platform::configHome());
        // With the home folder /home/user, /home/user/Videos is taken, while /mnt/media/Videos is
        // refused and "Movies" stays /home/user/Movies. Paths are compared element by element, so
        // a `home` written with a trailing slash would not match.
        if (folder && folder->parent_path() == home) {
            return *folder;
        }
    }
    return home / std::string(name);
}

// Fills the record in dependent order: the kind is classified from the finished path, and the
// identity repeats the modification time set before it.
FileRecord sampleRecord(const std::filesystem::path& home, const SampleFile& sample, Date now) {
    FileRecord record;
    const std::string_view path = sample.path;
    // For "Downloads/Xcode_16.2.xip" the slash is at 9: the first nine characters go through
    // `placeFolder`, and the text from 10 on is appended unchanged.
    const auto slash = path.find('/');
    record.url = CleanPath::from((placeFolder(home, path.substr(0, slash)) /
                                  std::string(path.substr(slash + 1)))
                                     .native())
                     .value();
    record.bytes = sample.bytes;
    record.allocatedBytes = sample.bytes;
    // An age of 12 days gives 12 * 86,400 = 1,036,800 seconds before `now`.
    record.modified = now.addingSeconds(-sample.ageDays * kDay);
    record.kind = FileKinds::classify(record.url.path());
    // The identity goes through its stored form, as a saved one would.
    const Json identity = {{"device", 1},
                           {"inode", 1},
                           {"size", sample.bytes},
                           {"modified", record.modified.secondsSinceReference}};
    record.identity = stored::Codec<FileIdentity>::read(identity);
    return record;
}

// Writes the report as JSON text and decodes it again, so the sample passes through the report
// decoder instead of filling its fields directly.
MoleReport sampleReport(const std::filesystem::path& home) {
    Json entries = Json::array();
    for (const auto& folder : kFolders) {
        const std::filesystem::path place = placeFolder(home, folder.name);
        // The name is taken from the placed path, not from the table, so a "Movies" placed at
        // Videos is also listed as "Videos".
        entries.push_back({{"name", place.filename().native()},
                           {"path", place.native()},
                           {"size", folder.bytes},
                           {"is_dir", true}});
    }
    const Json report = {{"path", home.native()},
                         {"entries", std::move(entries)},
                         {"total_size", kTotalBytes},
                         {"total_files", kTotalFiles},
                         {"scan_status", "complete"}};
    return MoleReport::decode(report.dump(), home);
}

} // namespace

ScanSnapshot snapshot(const std::filesystem::path& home, Date now) {
    FileScan native;
    for (const auto& sample : kFiles) {
        native.files.push_back(sampleRecord(home, sample, now));
    }
    MoleReport report = sampleReport(home);
    // The home folder gets a total of its own, ahead of those of the folders inside it.
    native.folders.push_back({home.native(), kTotalBytes, kTotalFiles});
    for (const auto& entry : report.entries) {
        native.folders.push_back({entry.path, entry.size, kFilesPerFolder});
    }
    native.visited = kTotalFiles;
    native.skipped = 6;
    native.truncated = false;
    native.elapsed = 3.4;
    native.coverage = ScanCoverage::folder;
    native.cancelled = false;
    // The report is moved only here, after the loop above has read its entries.
    return ScanSnapshot{home, std::move(report), std::nullopt, std::move(native), now};
}

ScanSnapshot snapshot() {
    return snapshot(platform::homeFolder(), Date::now());
}

} // namespace dornave::Demo
