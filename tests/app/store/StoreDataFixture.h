/*
 * Lets a launch test put chosen bytes in a data file, start a store on them, and work out the
 * exact line and copy to expect. Fixture::write places the file, copiesOf finds what was
 * preserved, and preservedText or blockedText builds the sentence, both ending in the startsEmpty
 * text of that file. snapshotAt and saved make scan records in memory with fixed sizes. Stores
 * made by one Fixture share its home, so a second store meets what the first left there.
 */
#pragma once

// A temporary data folder and settings store for the launch tests, and the
// sentences and copies a damaged data file leaves.

#include "store/AppStore.h"

#include "app/store/StoreFakes.h"

#include "cleanup/CleanupScan.h"
#include "data/StoredForm.h"
#include "support/CleanPaths.h"
#include "support/ForkedChild.h"
#include "support/MountNamespace.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

namespace dornave::testing::storedata {

namespace fs = std::filesystem;

// A damaged file is only copied while its drive keeps a reserve free.
inline constexpr const char* kNoRoom =
    "no temporary drive here has room above the reserve for a copy";

struct Fixture {
    testing::TempHome home{testing::TempHome::Room{1e8}};
    std::shared_ptr<MonitorExecutor> executor = std::make_shared<ObservedExecutor>();
    QStringList arguments{QStringLiteral("dornave")};

    StoreServices services() {
        StoreServices services = testing::fakeStoreServices(home, executor);
        // The list is copied into the closure, so changing `arguments` affects only the stores
        // made after the change.
        services.arguments = [args = arguments] { return args; };
        return services;
    }
    std::unique_ptr<AppStore> store(StoreOptions options = {}) {
        return std::make_unique<AppStore>(services(), std::move(options));
    }
    platform::Preferences settings() const {
        return platform::Preferences::atFile(testing::settingsFile(home));
    }
    fs::path support() const { return home.dataHome() / "Dornave"; }
    fs::path write(const std::string& name, std::string_view bytes) {
        return testing::TempHome::writeAt(support() / name, bytes);
    }
};

// The marker keeps a missing message apart from an empty one when two texts are compared.
inline QString text(const std::optional<QString>& value) {
    return value.value_or(QStringLiteral("<none>"));
}

// The preserved copies of `name` in `folder`.
inline std::vector<fs::path> copiesOf(const fs::path& folder, const std::string& name) {
    // Only upper-case ids that end the name count. For "scans.json" the prefix is 22 characters
    // long, and the 36 characters after it must be the id, so a further extension makes the file
    // no match.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    std::vector<fs::path> copies;
    const std::string prefix = name + ".unreadable-";
    // Throws when the folder does not exist, and visits the entries in no fixed order, so a test
    // with several copies cannot rely on which comes first.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().native();
        if (file.starts_with(prefix) &&
            uuid.match(QString::fromStdString(file.substr(prefix.size()))).hasMatch()) {
            copies.push_back(entry.path());
        }
    }
    return copies;
}

// What the banner adds to a damaged file's line: what the file held, which
// starts empty.
inline std::string startsEmpty(const std::string& name) {
    static const std::map<std::string, std::string> held{
        {"scans.json", " The saved scans start empty."},
        {"activity.json", " Activity’s history of moves starts empty. Items moved to the Trash "
                          "before can still be restored from the Trash in your file manager."},
        {"review.json", " Saved files start empty."},
        {"rules.json", " The keep and exclusion rules start empty."},
        {"cleanup.json", " The last Developer & AI check starts empty."},
        {"preferences.json", " Settings start from their defaults."},
    };
    // A name without an entry throws std::out_of_range, so a test for a new data file needs its
    // sentence added above. Each sentence begins with a space because it is joined straight onto
    // the one before.
    return held.at(name);
}

inline QString preservedText(const std::string& name, const fs::path& copy) {
    return QString::fromStdString("Could not read " + name + ". A copy was preserved at " +
                                  copy.native() + "." + startsEmpty(name));
}

inline QString blockedText(const std::string& name) {
    return QString::fromStdString("Could not read or back up " + name +
                                  ". Saving this data is blocked to preserve the original file." +
                                  startsEmpty(name));
}

// The file's 200,000,000 bytes lie above the 100 MB minimum that saved() uses by default. Nothing
// is written to disk: the file and both folders exist only as records.
inline ScanSnapshot snapshotAt(const fs::path& root, Date date) {
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.date = date;
    FileRecord file;
    file.url = cleanPath(root / "big.iso");
    file.bytes = 200'000'000;
    file.allocatedBytes = 200'000'000;
    file.modified = date;
    snapshot.native.files = {file};
    snapshot.native.folders = {{root.native(), 200'000'000, 1}, {(root / "a").native(), 5, 1}};
    return snapshot;
}

inline SavedScan saved(const fs::path& root, double date, std::int64_t minimumMB = 100) {
    return SavedScan{snapshotAt(root, Date{date}), minimumMB, {}};
}

} // namespace dornave::testing::storedata
