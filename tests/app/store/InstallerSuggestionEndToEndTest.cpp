/*
 * Runs one scan of the store with the real file scanner and the real clock over a temporary home,
 * then checks what is offered for removal. Files are written and back-dated first, the scan must
 * end without an error in the store's messages, and the suggestions are compared as pairs of file
 * name and reason. The analyzer is made to fail as missing, so the result has to come from the
 * scanner's walk.
 */
#include "app/store/ScanFixture.h"

#include "base/DornaveError.h"
#include "model/SuggestionReason.h"
#include "storage/FileScanner.h"
#include "support/CleanPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <string>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::ScanFixture;

void ageBy(const fs::path& path, double days) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // The age is cut to whole seconds: 40 days puts the file 3,456,000 seconds before now.
    const time_t then = now.tv_sec - static_cast<time_t>(days * 86400);
    const timeval times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// A package downloaded weeks ago is what a user most often forgets: the real
// scanner must find it under the size threshold and the store must offer it.
TEST(InstallerSuggestionEndToEnd, AnOldLinuxPackageInDownloadsIsOfferedForRemoval) {
    ScanFixture f;
    f.services.scanFiles = [](const FileScanner::ScanParameters& parameters,
                              const FileScanner::BatchCallback& batch,
                              const FileScanner::ProgressCallback& progress, std::stop_token stop) {
        return FileScanner::scan(parameters, batch, progress, std::move(stop));
    };
    f.services.now = [] { return Date::now(); };
    f.analyzer.fail(std::make_exception_ptr(DornaveError::moleMissing()));

    // All four files have the same 1,200,000 bytes, so size cannot tell them apart. The fresh
    // package differs by its age of 3 days, and notes.txt is as old as the offered package but is
    // no installer.
    const std::string megabyte(1'200'000, 'p');
    const fs::path deb = f.home.write("home/Downloads/code_1.96_amd64.deb", megabyte);
    const fs::path appImage = f.home.write("home/Downloads/Editor.AppImage", megabyte);
    const fs::path fresh = f.home.write("home/Downloads/new_amd64.deb", megabyte);
    const fs::path notes = f.home.write("home/Downloads/notes.txt", megabyte);
    ageBy(deb, 40);
    ageBy(appImage, 31);
    ageBy(fresh, 3);
    ageBy(notes, 40);

    AppStore& store = f.make();
    store.session().setRoot(cleanPath(f.home.home()));
    store.scan();
    ASSERT_TRUE(f.runEnded());
    ASSERT_FALSE(store.messages().error()) << store.messages().error()->toStdString();

    std::vector<std::pair<std::string, std::optional<SuggestionReason>>> offered;
    for (const auto& file : store.lists().suggestions()) {
        offered.emplace_back(file.url.filename().native(),
                             SuggestionReasons::reason(file, Date::now()));
    }
    // Sorting frees the comparison from the store's own order. Capitals come before small letters
    // in byte order, so Editor.AppImage is expected first.
    std::sort(offered.begin(), offered.end());
    const std::vector<std::pair<std::string, std::optional<SuggestionReason>>> expected{
        {"Editor.AppImage", SuggestionReason::installers},
        {"code_1.96_amd64.deb", SuggestionReason::installers},
    };
    EXPECT_EQ(offered, expected);
}

} // namespace
} // namespace dornave
