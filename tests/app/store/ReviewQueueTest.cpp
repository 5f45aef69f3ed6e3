// The Saved files queue, the hidden paths, keep and exclusion rules and the
// storage browser's trail.

#include "store/AppStore.h"
#include "support/CleanPaths.h"

#include "app/store/StoreFakes.h"

#include "data/StoredForm.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

namespace dornave {
namespace {

namespace fs = std::filesystem;

// Remembers what it was asked for, and answers later with `answer`.
class RecordingPicker final : public FolderPicker {
public:
    struct Request {
        QString prompt;
        bool files = false;
        bool operator==(const Request&) const = default;
    };
    // Copied into the timer when a choice is asked for, so a test sets it before the call; a later
    // change does not reach an answer already on its way.
    std::optional<fs::path> answer;
    std::vector<Request> requests;

    // Noted as a request without files, so the list of requests does not tell this call from
    // chooseItem with files false.
    void chooseFolder(QObject* context, const QString& message,
                      std::function<void(std::optional<fs::path>)> done) override {
        chooseItem(context, message, false, std::move(done));
    }
    void chooseItem(QObject* context, const QString& prompt, bool files,
                    std::function<void(std::optional<fs::path>)> done) override {
        requests.push_back({prompt, files});
        // The zero timer answers from the event loop and not inside the call, so a test has to let
        // events run before it sees the result. With context as the receiver, nothing is delivered
        // once that object is gone.
        QTimer::singleShot(0, context, [done = std::move(done), item = answer] { done(item); });
    }
};

// Every store made here works on the same temporary home and picker, so a test can seed the
// settings first, or open a second store on what the first one left.
struct Fixture {
    testing::TempHome home;
    std::shared_ptr<testing::ObservedExecutor> executor =
        std::make_shared<testing::ObservedExecutor>();
    std::shared_ptr<RecordingPicker> picker = std::make_shared<RecordingPicker>();

    std::unique_ptr<AppStore> store(StoreOptions options = {}) {
        StoreServices services = testing::fakeStoreServices(home, executor);
        services.folderPicker = picker;
        // Set last, so it overrides whatever the caller passed.
        options.loadScans = false;
        return std::make_unique<AppStore>(std::move(services), std::move(options));
    }
    // Separate from the store's own object, so that tests can seed the settings and check what was
    // written without going through the store.
    platform::Preferences settings() const {
        return platform::Preferences::atFile(testing::settingsFile(home));
    }
};

// Size and date are fixed, so two records of the same path are equal and only the path tells items
// apart.
FileRecord record(const std::string& path) {
    FileRecord file;
    file.url = cleanPath(path);
    file.bytes = 10;
    file.allocatedBytes = 10;
    file.modified = Date{100};
    return file;
}

ReviewItem queued(const std::string& path) {
    return ReviewItem{record(path), fs::path(path).parent_path(), std::nullopt};
}

// A missing notice becomes readable text, so a failed comparison shows it instead of reading an
// empty optional.
std::string text(const std::optional<QString>& value) {
    return value ? value->toStdString() : std::string("<none>");
}

std::vector<std::string> paths(const std::vector<ReviewItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        out.push_back(item.id());
    }
    return out;
}

// Reads the file and not the store's memory, so comparing the two shows that a change was saved.
std::vector<ReviewItem> storedQueue(const AppStore& store) {
    return stored::decode<std::vector<ReviewItem>>(
        testing::readFile(store.data().support() / "review.json"));
}

FileRules storedRules(const AppStore& store) {
    return stored::decode<FileRules>(testing::readFile(store.data().support() / "rules.json"));
}

TEST(ReviewQueue, QueueRemovalsFollowTheTrashGuard) {
    Fixture f;
    auto store = f.store();
    // One path is queued twice, so that a single removal has to take both items.
    const std::vector<ReviewItem> queue{queued("/q/a.iso"), queued("/q/b.iso"), queued("/q/a.iso"),
                                        queued("/q/c.iso")};
    store->review().setReviewItems(queue);
    const fs::path file = store->data().support() / "review.json";

    // While files are moved to the Trash nothing changes and nothing is saved.
    store->trashFlow().setIsTrashing(true);
    store->navigation().setSelection({"/q/b.iso"});
    // With the file deleted, its presence later tells whether a call saved the queue. The same
    // trick is used further down.
    fs::remove(file);
    store->review().remove(record("/q/a.iso"));
    store->review().removeSelected();
    EXPECT_EQ(store->review().reviewItems(), queue);
    EXPECT_EQ(store->navigation().selection(), std::set<std::string>{"/q/b.iso"});
    EXPECT_FALSE(fs::exists(file));
    // The same removal that did nothing above must work once the flag is cleared.
    store->trashFlow().setIsTrashing(false);

    store->review().remove(record("/q/a.iso"));
    EXPECT_EQ(paths(store->review().reviewItems()),
              (std::vector<std::string>{"/q/b.iso", "/q/c.iso"}))
        << "every item of that path, the order of the rest kept";
    EXPECT_EQ(storedQueue(*store), store->review().reviewItems());

    fs::remove(file);
    store->review().remove(record("/elsewhere"));
    EXPECT_TRUE(fs::exists(file)) << "saved also when nothing was removed";

    // One selected path is not in the queue. It must not disturb the removal, and it is dropped
    // with the rest of the selection.
    store->navigation().setSelection({"/q/c.iso", "/not/queued"});
    store->review().removeSelected();
    EXPECT_EQ(paths(store->review().reviewItems()), std::vector<std::string>{"/q/b.iso"});
    EXPECT_TRUE(store->navigation().selection().empty());
    EXPECT_FALSE(store->navigation().focusedID());

    fs::remove(file);
    store->review().removeSelected();
    EXPECT_TRUE(fs::exists(file)) << "an empty selection still saves the queue";
    EXPECT_EQ(storedQueue(*store), store->review().reviewItems());
}

TEST(ReviewQueue, AKeepOrExclusionRuleTakesCoveredFilesOffTheQueue) {
    const std::string keepNotice =
        "Keep rule added. Matching files have been removed from Saved files.";
    const std::string excludeNotice = "Exclusion added. Scan again to refresh the inventory.";
    struct Case {
        const char* name;
        bool exclusion;
        // The path as passed in, which may differ from the rule that is kept.
        // "/data/./other/../movies/" loses the dot, the step into other and back, and the last
        // slash, and is stored as "/data/movies".
        std::string given;
        std::string stored;
        // What must remain in the queue, in its old order. "/data/moviesque.mp4" begins with the
        // text "/data/movies" but is not inside that folder, so a plain prefix comparison would
        // wrongly remove it.
        std::vector<std::string> left;
    } cases[] = {
        {"keep a folder holding two queued files",
         false,
         "/data/movies",
         "/data/movies",
         {"/data/moviesque.mp4", "/data/other/c.iso", "/kept/d.iso"}},
        {"exclude that folder",
         true,
         "/data/movies",
         "/data/movies",
         {"/data/moviesque.mp4", "/data/other/c.iso", "/kept/d.iso"}},
        {"keep a path with . and ..",
         false,
         "/data/./other/../movies/",
         "/data/movies",
         {"/data/moviesque.mp4", "/data/other/c.iso", "/kept/d.iso"}},
        {"keep one file",
         false,
         "/data/other/c.iso",
         "/data/other/c.iso",
         {"/data/movies/a.mp4", "/data/movies/deep/b.mp4", "/data/moviesque.mp4", "/kept/d.iso"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto store = f.store();
        store->review().setReviewItems(
            {queued("/data/movies/a.mp4"), queued("/data/movies/deep/b.mp4"),
             queued("/data/moviesque.mp4"), queued("/data/other/c.iso"), queued("/kept/d.iso")});
        // Made after the queue is filled, so that only the signals of the rule change are counted.
        QSignalSpy published(&store->settings(), &Settings::aiInventoryPublished);
        c.exclusion ? store->review().exclude(c.given) : store->review().keep(c.given);
        const auto& rules =
            c.exclusion ? store->review().rules().excluded : store->review().rules().kept;
        EXPECT_EQ(rules, std::set<std::string>{c.stored});
        EXPECT_EQ(paths(store->review().reviewItems()), c.left);
        EXPECT_EQ(text(store->messages().notice()), c.exclusion ? excludeNotice : keepNotice);
        EXPECT_EQ(storedRules(*store), store->review().rules());
        EXPECT_EQ(storedQueue(*store), store->review().reviewItems());
        EXPECT_EQ(published.count(), 2) << "the rules and the queue";
    }
}

TEST(ReviewQueue, RuleChangesSaveEveryTimeAndNeverWhileTrashing) {
    Fixture f;
    auto store = f.store();
    // An item under an older keep rule, as a stored queue may hold.
    store->review().setRules(FileRules{.kept = {"/old"}, .excluded = {}});
    store->review().setReviewItems({queued("/old/x.iso"), queued("/new/y.iso")});
    // The whole set of rules is applied and not just the new one: "/new" covers y.iso, and the
    // earlier "/old" takes x.iso with it.
    store->review().keep("/new");
    EXPECT_TRUE(store->review().reviewItems().empty()) << "older rules count too";

    // Keeping a kept path again saves both files and says so again.
    fs::remove(store->data().support() / "rules.json");
    fs::remove(store->data().support() / "review.json");
    // Cleared so that the check below sees a notice from this call and not the one left by the
    // first.
    store->messages().setNotice(std::nullopt);
    store->review().keep("/new");
    EXPECT_EQ(store->review().rules().kept, (std::set<std::string>{"/new", "/old"}));
    EXPECT_TRUE(fs::exists(store->data().support() / "rules.json"));
    EXPECT_TRUE(fs::exists(store->data().support() / "review.json"));
    EXPECT_TRUE(store->messages().notice());

    store->trashFlow().setIsTrashing(true);
    store->messages().setNotice(std::nullopt);
    const FileRules before = store->review().rules();
    // Zero signals here means that neither the rules nor the queue were published while the flag
    // was set.
    QSignalSpy published(&store->settings(), &Settings::aiInventoryPublished);
    store->review().keep("/third");
    store->review().exclude("/fourth");
    EXPECT_EQ(store->review().rules(), before);
    EXPECT_FALSE(store->messages().notice());
    EXPECT_EQ(published.count(), 0);
}

TEST(ReviewQueue, PreviewModeChangesRulesInMemoryOnly) {
    Fixture f;
    auto store = f.store({.demo = true});
    // The rule and its notice appear as usual, but the data folder is not even created.
    store->review().exclude(f.home.home() / "nowhere");
    EXPECT_EQ(store->review().rules().excluded,
              std::set<std::string>{(f.home.home() / "nowhere").native()});
    EXPECT_TRUE(store->messages().notice());
    EXPECT_FALSE(fs::exists(store->data().support()));
}

TEST(ReviewQueue, UnhidingWritesTheHiddenPathsWhenSettingsPersist) {
    Fixture f;
    // Written before the store is made, because the store takes its hidden paths from here.
    f.settings().set(ReviewQueue::kIgnoredPathsKey, std::vector<std::string>{"/a", "/b"});
    auto store = f.store();
    store->review().unhide("/a");
    EXPECT_EQ(store->review().ignored(), std::set<std::string>{"/b"});
    EXPECT_EQ(f.settings().stringList(ReviewQueue::kIgnoredPathsKey),
              std::vector<std::string>{"/b"});

    // Deleted without the store knowing. Unhiding a path that was not hidden then writes the whole
    // set from memory, which brings "/b" back.
    f.settings().remove(ReviewQueue::kIgnoredPathsKey);
    store->review().unhide("/never-hidden");
    EXPECT_EQ(f.settings().stringList(ReviewQueue::kIgnoredPathsKey),
              std::vector<std::string>{"/b"})
        << "an absent path still writes";

    // setIgnored is followed by an explicit save, and an emptied set must be stored as an empty
    // list.
    store->review().setIgnored({});
    store->review().saveIgnored();
    EXPECT_EQ(f.settings().stringList(ReviewQueue::kIgnoredPathsKey), std::vector<std::string>{});

    // With a data folder, or in preview mode, nothing is written.
    for (const StoreOptions& options :
         {StoreOptions{.storageDirectory = f.home.path() / "data"}, StoreOptions{.demo = true}}) {
        // Put back for each round, since the check is that the stored value still holds "/a" after
        // the store has dropped it from memory.
        f.settings().set(ReviewQueue::kIgnoredPathsKey, std::vector<std::string>{"/a"});
        auto other = f.store(options);
        other->review().unhide("/a");
        EXPECT_TRUE(other->review().ignored().empty());
        EXPECT_EQ(f.settings().stringList(ReviewQueue::kIgnoredPathsKey),
                  std::vector<std::string>{"/a"});
    }
}

TEST(ReviewQueue, ChoosingARuleOffersFoldersOrAlsoFiles) {
    Fixture f;
    auto store = f.store();
    f.picker->answer = "/chosen/folder";
    // True makes an exclusion, for which the picker offers folders only; false makes a keep rule,
    // for which it offers files as well.
    store->review().chooseRule(true);
    // chooseRule returns before the picker has answered, so the rule appears only after the event
    // loop has run.
    ASSERT_TRUE(testing::waitFor([&] { return !store->review().rules().excluded.empty(); }));
    EXPECT_EQ(store->review().rules().excluded, std::set<std::string>{"/chosen/folder"});

    f.picker->answer = "/chosen/file.iso";
    store->review().chooseRule(false);
    ASSERT_TRUE(testing::waitFor([&] { return !store->review().rules().kept.empty(); }));
    EXPECT_EQ(store->review().rules().kept, std::set<std::string>{"/chosen/file.iso"});

    f.picker->answer = std::nullopt;
    const FileRules before = store->review().rules();
    store->review().chooseRule(false);
    // The request is noted before its answer is delivered, so the count alone does not show that
    // the cancel arrived. Processing events afterwards lets the zero timer run.
    ASSERT_TRUE(testing::waitFor([&] { return f.picker->requests.size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(store->review().rules(), before) << "a cancel changes nothing";

    EXPECT_EQ(f.picker->requests,
              (std::vector<RecordingPicker::Request>{
                  {"Exclude folder", false}, {"Keep item", true}, {"Keep item", true}}));
}

TEST(ReviewQueue, BrowsingKeepsATrailBackToTheRoot) {
    Fixture f;
    auto store = f.store();
    const std::string root = "/scan/R";
    const fs::path a = root + "/A";
    const fs::path b = root + "/A/B";
    store->folders().browse(a);
    EXPECT_FALSE(store->folders().browsing()) << "no scan shown";

    ScanSnapshot snapshot;
    snapshot.root = root;
    // Only these three folders are known to the scan, so browsing to any other path must be
    // refused, even one below the root.
    snapshot.native.folders = {{root, 30, 3}, {a.native(), 20, 2}, {b.native(), 10, 1}};
    store->session().setSnapshot(snapshot);
    using Trail = std::vector<fs::path>;

    store->folders().browse(root + "/elsewhere");
    EXPECT_FALSE(store->folders().browsing()) << "a folder the scan does not have";
    // Gives browse a selection to clear, so that the check for an empty one means something.
    store->navigation().setSelection({"/x"});
    store->folders().browse(root);
    EXPECT_EQ(store->folders().browsing(), fs::path(root));
    EXPECT_EQ(store->folders().folderTrail(), Trail{}) << "the root from nothing pushes nothing";
    EXPECT_EQ(store->navigation().destination(), Destination::storageBrowser);
    EXPECT_TRUE(store->navigation().selection().empty());

    // With no folder open, going straight to A still puts the root on the trail, so there is a way
    // back to a folder that was not visited just before.
    store->folders().setBrowsing(std::nullopt);
    store->folders().browse(a);
    EXPECT_EQ(store->folders().folderTrail(), Trail{root});
    store->folders().browse(a);
    EXPECT_EQ(store->folders().folderTrail(), Trail{root}) << "the same folder twice";
    // The trail holds the folders above the open one and not the open one itself: at B it is R, A.
    store->folders().browse(b);
    EXPECT_EQ(store->folders().browsing(), b);
    EXPECT_EQ(store->folders().folderTrail(), (Trail{root, a}));

    // browse switches to the storage browser but folderBack does not, which shows only if another
    // screen is open first.
    store->navigation().navigate(Destination::overview);
    store->folders().folderBack();
    EXPECT_EQ(store->folders().browsing(), a);
    EXPECT_EQ(store->navigation().destination(), Destination::overview)
        << "going back stays on the screen";
    // Each step back takes the last entry off the trail: from B with R, A to A with R, and now to
    // R with nothing left.
    store->folders().folderBack();
    EXPECT_EQ(store->folders().browsing(), fs::path(root));
    EXPECT_EQ(store->folders().folderTrail(), Trail{});
    store->folders().folderBack();
    EXPECT_EQ(store->folders().browsing(), fs::path(root)) << "an empty trail changes nothing";
}

} // namespace
} // namespace dornave
