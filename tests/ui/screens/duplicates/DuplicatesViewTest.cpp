// The Duplicates screen: the keeper and pending-copy rules, the pagers'
// texts and states, the phases of a comparison as the screen shows them,
// and the cards driving the store.

#include "screens/duplicates/DuplicatesView.h"
#include "screens/duplicates/DuplicatesRules.h"
#include "support/CleanPaths.h"

#include "kit/ActionButton.h"
#include "kit/Surfaces.h"
#include "kit/Symbols.h"
#include "screens/shared/ElidedLabel.h"
#include "ui/support/StoreHarness.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

namespace fs = std::filesystem;
namespace dup = ui::duplicates;

// Logical and on-disk size get the same number, so a file made here is dense. A test that needs a
// sparse file has to overwrite allocatedBytes afterwards.
FileRecord record(const std::string& path, std::int64_t bytes = 1000) {
    FileRecord file;
    file.url = cleanPath(path);
    file.bytes = bytes;
    file.allocatedBytes = bytes;
    return file;
}

// What the store's canTrash answers for these records: nothing guarded, no
// retained copy of a queued item.
bool removable(const FileRecord& file, const std::vector<ReviewItem>& queue,
               const FileRules& rules) {
    // Guarded files are refused before the queue is looked at, so an empty queue does not make a
    // protected file removable.
    if (dup::isGuarded(file, rules)) {
        return false;
    }
    // Only retained copies are compared, not the queued items' own files: a file that is itself
    // queued still counts as removable here. The optional is tested before it is read, because an
    // item may be queued without a kept copy.
    return std::none_of(queue.begin(), queue.end(), [&](const ReviewItem& item) {
        return item.retainedCopy && item.retainedCopy->url == file.url;
    });
}

// The order is kept and the native path is taken, so a comparison with this list checks the order
// of the files as well as their exact names.
std::vector<std::string> paths(const std::vector<FileRecord>& files) {
    std::vector<std::string> out;
    for (const auto& file : files) {
        out.emplace_back(file.url.native());
    }
    return out;
}

// Each case runs one chain: the keeper is worked out from the group, the queue, the stored choices
// and the card's choice, then the pending copies from that keeper, then the row symbols and button
// states from both. A change to the keeper rule therefore tends to show up in several expectations
// at once.
TEST(DuplicateRules, KeeperPendingCopiesAndButtons) {
    const std::string home = "/home/someone/";
    const FileRecord first = record(home + "a.bin");
    const FileRecord second = record(home + "b.bin");
    // The cases count on default-made FileRules guarding paths under /usr/share and leaving those
    // under the home folder alone.
    const FileRecord protectedCopy = record("/usr/share/copy.bin");
    const FileRecord otherProtected = record("/usr/share/other.bin");
    const FileRecord elsewhere = record(home + "page2/z.bin"); // on another page of copies
    // The retained record has the path of b.bin but 7 bytes where `second` has 1000. The path
    // makes it match the group's file, and the size tells the two records apart in the check after
    // the loop.
    ReviewItem retaining{record(home + "queued.bin"), home, record(home + "b.bin", 7)};
    // Here a.bin itself is queued and names no retained copy, so the queue fixes no keeper for the
    // group. The move is off because the default keeper is waiting in the queue.
    ReviewItem queuedKeeperItem{record(home + "a.bin"), home, std::nullopt};

    struct Case {
        const char* name;
        std::vector<FileRecord> files;
        // The key under which the group's keeper is looked up in `keepers`. Without one the stored
        // choices cannot apply, and the card's own choice is used.
        std::optional<std::int64_t> indexKey;
        std::vector<ReviewItem> queue;
        std::map<std::int64_t, FileRecord> keepers;
        std::optional<FileRecord> cardChoice;
        std::string keeper;
        // Paths in the order of the group's files, without the keeper.
        std::vector<std::string> pending;
        // One symbol for each entry of `files`, in the same order. The loop below indexes both
        // lists together, so a shorter list here would be read past its end.
        std::vector<QString> symbols;
        // Covers the first row only; the other rows' buttons are checked after the loop and in the
        // screen tests.
        bool keepEnabledForFirst;
        bool moveEnabled;
    };
    // The cases set the sources of a keeper against each other. In the third, the stored choice
    // for key 1 is a.bin, yet the queue retains b.bin, so b.bin is the keeper and a.bin is
    // pending: the queue outranks the store. In the fourth, the stored keeper is not among the
    // shown files, so both of them are pending and neither gets the shield. In the second, the
    // keeper is guarded too but shows the shield, and only the other guarded file shows the lock.
    const Case cases[] = {
        {"a protected later copy becomes the keeper",
         {first, protectedCopy},
         1,
         {},
         {},
         {},
         std::string(protectedCopy.url.str()),
         {std::string(first.url.str())},
         {"doc.on.doc", "checkmark.shield"},
         true,
         true},
        {"all protected: the first stays, nothing to move",
         {protectedCopy, otherProtected},
         1,
         {},
         {},
         {},
         std::string(protectedCopy.url.str()),
         {},
         {"checkmark.shield", "lock"},
         true,
         false},
        {"a queued item's retained copy is the keeper, as the queue records it",
         {first, second},
         1,
         {retaining},
         {{1, first}},
         {},
         std::string(second.url.str()),
         {std::string(first.url.str())},
         {"doc.on.doc", "checkmark.shield"},
         false,
         true},
        {"a keeper chosen on another page of copies stays",
         {first, second},
         4,
         {},
         {{4, elsewhere}},
         {},
         std::string(elsewhere.url.str()),
         {std::string(first.url.str()), std::string(second.url.str())},
         {"doc.on.doc", "doc.on.doc"},
         true,
         true},
        {"the card's own choice counts only without an index key",
         {first, second},
         std::nullopt,
         {},
         {},
         second,
         std::string(second.url.str()),
         {std::string(first.url.str())},
         {"doc.on.doc", "checkmark.shield"},
         true,
         true},
        {"the keeper itself queued: nothing may move",
         {first, second},
         1,
         {queuedKeeperItem},
         {},
         {},
         std::string(first.url.str()),
         {std::string(second.url.str())},
         {"checkmark.shield", "doc.on.doc"},
         false,
         false},
        {"one copy left after a move",
         {first},
         1,
         {},
         {},
         {},
         std::string(first.url.str()),
         {},
         {"checkmark.shield"},
         true,
         false},
    };
    const FileRules rules;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The total equals the number of listed files, so each group counts as complete, including
        // the one whose keeper lies elsewhere.
        const DuplicateGroup group(c.files, static_cast<std::int64_t>(c.files.size()), c.indexKey);
        const auto keeper = dup::keeper(
            group,
            {.queue = c.queue, .keepers = c.keepers, .cardChoice = c.cardChoice, .rules = rules});
        // The keeper is dereferenced on the next line, so an empty one must stop here. ASSERT
        // leaves the whole test, and the later cases do not run.
        ASSERT_TRUE(keeper);
        EXPECT_EQ(keeper->url.native(), c.keeper);
        // The predicate stands in for the store's answer and sees the same queue and rules as the
        // keeper did. With other rules the two could disagree about which files are guarded.
        const auto pending = dup::pendingCopies(
            group, keeper, [&](const FileRecord& file) { return removable(file, c.queue, rules); });
        EXPECT_EQ(paths(pending), c.pending);
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(dup::rowSymbol(c.files[i], keeper, rules), c.symbols[i]) << i;
        }
        // The set holds the queued items' own paths, not their retained copies. In the
        // queued-keeper case it contains a.bin, which turns off both Keep on that row and the
        // move, although b.bin is still pending.
        std::set<std::string> queued;
        for (const auto& item : c.queue) {
            queued.emplace(item.file.url.native());
        }
        // A keeper fixed by the queue turns Keep off for files that are not queued themselves. In
        // the third case only queued.bin is in the set, and it is not in the group, so this flag
        // alone disables the first row.
        const bool hasQueuedKeeper = dup::queuedKeeper(group, c.queue).has_value();
        EXPECT_EQ(dup::canKeep(c.files[0], hasQueuedKeeper, queued), c.keepEnabledForFirst);
        // The empty flags mean no preview, scan or move under way, so the result rests on the
        // number of pending copies and on whether the keeper is queued.
        EXPECT_EQ(dup::canMove(pending.size(), keeper, queued, {}), c.moveEnabled);
    }

    // The queued keeper is the queue's record, not the group's.
    const DuplicateGroup group({first, second}, 2, 1);
    EXPECT_EQ(dup::queuedKeeper(group, {retaining})->bytes, 7);
    // A queued row's keep button is off while the others stay on.
    EXPECT_FALSE(dup::canKeep(first, false, {std::string(first.url.str())}));
    EXPECT_TRUE(dup::canKeep(second, false, {std::string(first.url.str())}));
    // Preview mode, a scan or a move to the Trash stops the move.
    for (const dup::StoreFlags flags :
         {dup::StoreFlags{.isDemo = true}, dup::StoreFlags{.isScanning = true},
          dup::StoreFlags{.isTrashing = true}}) {
        // One pending copy and an empty queue would allow the move, so each flag has to forbid it
        // on its own.
        EXPECT_FALSE(dup::canMove(1, first, {}, flags));
    }
    // Zero takes the plural. The singular form is checked where a card has one copy left to move.
    EXPECT_EQ(dup::moveTitle(0), QStringLiteral("Move 0 shown copies to Trash\u2026"));
}

// Pages are counted from zero and hold 20 groups. Page 3 of 1,002 starts at 3 × 20 + 1 = 61 and
// ends at 80; page 1 of 21 would run to 40 but stops at the count, which gives 21–21.
TEST(DuplicateRules, PagerTexts) {
    // A fixed locale, because the separator in "1,002" would otherwise follow the machine's
    // settings.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case {
        // Empty when there is no count to page through; the pager then stays hidden.
        std::optional<std::int64_t> count;
        std::int64_t page;
        // A page being read leaves the text as it is but turns both buttons off.
        bool loading;
        bool shown;
        const char* text;
        bool previous;
        bool next;
    };
    // Twenty groups fit on one page, so the pager first appears at 21.
    const Case cases[] = {
        {std::nullopt, 0, false, false, "", false, false},
        {20, 0, false, false, "", false, false},
        {21, 0, false, true, "Groups 1\u201320 of 21", false, true},
        {21, 1, false, true, "Groups 21\u201321 of 21", true, false},
        {21, 0, true, true, "Groups 1\u201320 of 21", false, false},
        {1002, 3, false, true, "Groups 61\u201380 of 1,002", true, true},
    };
    for (const Case& c : cases) {
        const auto pager = dup::groupPager(c.count, c.page, c.loading, english);
        EXPECT_EQ(pager.shown, c.shown) << c.text;
        // Text and buttons matter only while the pager is shown, so the hidden cases stop at the
        // visibility check.
        if (c.shown) {
            EXPECT_EQ(pager.text, QString::fromUtf8(c.text));
            EXPECT_EQ(pager.previous, c.previous) << c.text;
            EXPECT_EQ(pager.next, c.next) << c.text;
        }
    }

    // Both files of the pair are on this page, so there is nothing to page through.
    const DuplicateGroup pair({record("/a"), record("/b")}, 2, 1, 0, false);
    EXPECT_FALSE(dup::copyPager(pair, false).shown);
    // One page of copies holds 21 records: the original and 20 copies.
    std::vector<FileRecord> page;
    for (int i = 0; i < 21; ++i) {
        page.push_back(record("/copies/" + std::to_string(100 + i)));
    }
    // The total of 25 includes the original, which the pager leaves out: hence copies 1–20 "of
    // 24". The last two arguments place the page at copy 0 and say that more follow.
    const DuplicateGroup first(page, 25, 1, 0, true);
    auto pager = dup::copyPager(first, false);
    ASSERT_TRUE(pager.shown);
    EXPECT_EQ(pager.text, QStringLiteral("Original + copies 1\u201320 of 24"));
    EXPECT_FALSE(pager.previous);
    EXPECT_TRUE(pager.next);
    // The last page repeats the original and adds the four copies that remain. Starting after copy
    // 20, they are numbers 21 to 24.
    page.resize(5);
    const DuplicateGroup second(page, 25, 1, 20, false);
    pager = dup::copyPager(second, false);
    EXPECT_EQ(pager.text, QStringLiteral("Original + copies 21\u201324 of 24"));
    EXPECT_TRUE(pager.previous);
    EXPECT_FALSE(pager.next);
    // The title counts the original as well, unlike the pager, and takes the total from the group:
    // five records are listed here, but it says 1,234.
    EXPECT_EQ(dup::copiesTitle(DuplicateGroup(page, 1234, 1), english),
              QStringLiteral("1,234 identical copies"));
}

TEST(DuplicateRules, ExtraBytesSayWhatMovingTheCopiesFreesOnDisk) {
    // Sets an on-disk size apart from the logical one, which record() always makes equal.
    const auto sparse = [](const std::string& path, std::int64_t bytes, std::int64_t onDisk) {
        FileRecord file = record(path, bytes);
        file.allocatedBytes = onDisk;
        return file;
    };
    struct Case {
        const char* name;
        DuplicateGroup group;
        const char* text;
    };
    // Two of three files are listed, so the sum must come from the total: (3 − 1) × 12,884,901,888
    // = 25,769,803,776 bytes, shown as 25.77 GB. The on-disk part comes from extraOnDisk and not
    // from the listed files, which are dense.
    DuplicateGroup counted({record("/a", 12'884'901'888), record("/b", 12'884'901'888)}, 3, 1);
    counted.extraOnDisk = 67'108'864;
    // Units are decimal, so 8192 bytes read as 8 KB. The on-disk part appears only where it
    // differs from the logical bytes: two dense files of 3,000,000 bytes leave one extra copy with
    // both sizes equal, and the text stops after "3 MB extra logical bytes".
    const Case cases[] = {
        {"dense copies", DuplicateGroup({record("/a", 3'000'000), record("/b", 3'000'000)}),
         "3 MB extra logical bytes"},
        // The keeper's own blocks do not count: only the copies would go.
        {"a dense copy of a sparse keeper",
         DuplicateGroup({sparse("/a", 4'000'000, 4096), record("/b", 4'000'000)}),
         "4 MB extra logical bytes"},
        {"a sparse copy", DuplicateGroup({record("/a", 4'000'000), sparse("/b", 4'000'000, 8192)}),
         "4 MB extra logical bytes \u00b7 8 KB on disk"},
        // A page of copies: the index's count over every copy holds.
        {"counted by the index", counted, "25.77 GB extra logical bytes \u00b7 67.1 MB on disk"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dup::extraBytesText(c.group), QString::fromUtf8(c.text)) << c.name;
    }
}

// GoogleTest makes a new fixture for each test, so no groups, queue or choices carry over. The
// harness is a member and so outlives the views, which are locals of the test bodies and hold on
// to its store.
class DuplicatesScreenTest : public ::testing::Test {
protected:
    AppStore& store() { return harness_.store(); }

    StoreHarness harness_;
};

// One view goes through all the phases in turn, so each step also checks that nothing of the phase
// before is left on the screen.
TEST_F(DuplicatesScreenTest, ShowsEachPhaseOfAComparison) {
    ui::DuplicatesView view(ui::ScreenContext{store()});
    view.resize(900, 600);
    view.show();
    const QString stopped =
        QStringLiteral("Comparison stopped. Run it again to get complete groups.");
    const DuplicateGroup group({record("/home/x/a"), record("/home/x/b")}, 2, 1);
    struct Phase {
        const char* name;
        bool comparing;
        std::optional<QString> summary;
        std::vector<DuplicateGroup> groups;
        const char* empty; // nullptr: no empty state
    };
    // The failed phase sets the same values as the first one, but comes after a summary was shown,
    // so that summary has to disappear again.
    const Phase phases[] = {
        {"no comparison yet",
         false,
         std::nullopt,
         {},
         "Run a comparison to find byte-for-byte copies."},
        {"comparing", true, std::nullopt, {}, nullptr},
        {"finished with groups",
         false,
         QStringLiteral("4 nonempty files \u00b7 1 verified group"),
         {group},
         nullptr},
        {"finished without groups",
         false,
         QStringLiteral("4 nonempty files \u00b7 0 verified groups"),
         {},
         "No verified duplicate groups to show."},
        {"stopped", false, stopped, {}, "No verified duplicate groups to show."},
        {"failed", false, std::nullopt, {}, "Run a comparison to find byte-for-byte copies."},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        // The setters run one after another and the view passes through mixed states in between.
        // The checks wait until all of them are set.
        store().duplicates().setDuplicateGroups(phase.groups);
        store().duplicates().setDuplicateSummary(phase.summary);
        store().duplicates().setIsComparing(phase.comparing);
        store().duplicates().setDuplicateProgress(
            QStringLiteral("Indexing files of every size\u2026"));
        // isVisibleTo asks whether the widget would show if the view did, so the result does not
        // depend on the view really being on the screen.
        EXPECT_EQ(view.findButton()->isVisibleTo(&view), !phase.comparing);
        EXPECT_EQ(view.stopButton()->isVisibleTo(&view), phase.comparing);
        EXPECT_EQ(view.progressCard()->isVisibleTo(&view), phase.comparing);
        EXPECT_EQ(view.summary()->isVisibleTo(&view), phase.summary.has_value());
        if (phase.summary) {
            EXPECT_EQ(view.summary()->text(), *phase.summary);
        }
        EXPECT_EQ(view.cards().size(), phase.groups.size());
        EXPECT_EQ(view.emptyState()->isVisibleTo(&view), phase.empty != nullptr);
        if (phase.empty != nullptr) {
            EXPECT_EQ(view.emptyText()->text(), QString::fromUtf8(phase.empty));
        }
    }
    // The last phase is not comparing, so the text is up to date even while its card is hidden.
    EXPECT_EQ(view.progressText()->text(), QStringLiteral("Indexing files of every size\u2026"));

    // "Find exact duplicates" waits for a scan, a move and a page read.
    store().duplicates().setIsComparing(false);
    EXPECT_TRUE(view.findButton()->isEnabled());
    store().duplicates().setIsLoadingDuplicates(true);
    EXPECT_FALSE(view.findButton()->isEnabled());
    store().duplicates().setIsLoadingDuplicates(false);
    store().session().setIsScanning(true);
    EXPECT_FALSE(view.findButton()->isEnabled());
    store().session().setIsScanning(false);
    EXPECT_FALSE(view.groupPager()->isVisibleTo(&view)) << "no index, no pager";
}

// A real index of a small folder: the cards' keeper choices, a move handed to
// the store's confirmation within the comparison's folder, and names that
// are outside text.
TEST_F(DuplicatesScreenTest, CardsChooseTheKeeperAndHandTheOtherCopiesToTheTrashFlow) {
    const fs::path folder = harness_.home().mkdir("home/Shots");
    // The three files have the same 4096 bytes and differ in name only, so the comparison finds
    // one group of three.
    harness_.home().write("home/Shots/a first.bin", std::string(4096, 'x'));
    harness_.home().write("home/Shots/b & c\nd.bin", std::string(4096, 'x'));
    harness_.home().write("home/Shots/e other.bin", std::string(4096, 'x'));
    auto index = std::make_shared<const DuplicateIndex>(
        DuplicateIndex::scan(folder, FileRules{}, [](const std::string&) {}));
    ASSERT_EQ(index->groupCount(), 1);
    store().session().setRoot(cleanPath(folder));
    store().duplicates().setDuplicateIndex(index);
    store().duplicates().setDuplicateGroups(index->page(0, dup::kPerPage));
    store().duplicates().setDuplicateSummary(
        QStringLiteral("3 nonempty files \u00b7 1 verified group"));

    ui::DuplicatesView view(ui::ScreenContext{store()});
    view.resize(900, 600);
    view.show();
    ASSERT_EQ(view.cards().size(), 1U);
    ui::DuplicateGroupCard* card = view.cards().front();
    ASSERT_EQ(card->rows().size(), 3U);
    // With no choice made yet the first file is the keeper, which leaves 3 − 1 = 2 copies to move.
    EXPECT_EQ(card->rows()[0].keep->text(), QStringLiteral("Keeping this copy"));
    EXPECT_EQ(card->moveButton()->text(), QStringLiteral("Move 2 shown copies to Trash\u2026"));
    EXPECT_TRUE(card->moveButton()->isEnabled());
    EXPECT_FALSE(card->copyPager()->isVisibleTo(card));

    // The odd name is shown verbatim on one line, never as a shortcut.
    const auto labels = card->rows()[1].widget->findChildren<ui::ElidedLabel*>();
    ASSERT_FALSE(labels.empty());
    // fullText() keeps the name with its line break, while text() is what the label draws and must
    // not contain one.
    EXPECT_EQ(labels.front()->fullText(), QStringLiteral("b & c\nd.bin"));
    EXPECT_EQ(labels.front()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(labels.front()->text().contains(QLatin1Char('\n')));

    // Keeping the last copy records it in the store under the group's key.
    QTest::mouseClick(card->rows()[2].keep, Qt::LeftButton);
    ASSERT_EQ(store().duplicates().duplicateKeepers().size(), 1U);
    EXPECT_EQ(store().duplicates().duplicateKeepers().begin()->second.url,
              card->rows()[2].file.url);
    EXPECT_EQ(card->rows()[2].keep->text(), QStringLiteral("Keeping this copy"));
    EXPECT_EQ(card->rows()[2].icon->property(ui::Symbols::kProperty).toString(),
              QStringLiteral("checkmark.shield"));
    // The home folder is shortened to "~". The full text is compared, so the width of the card has
    // no influence.
    EXPECT_EQ(card->keepingLabel()->fullText(), QStringLiteral("Keeping ~/Shots/e other.bin"));

    QTest::mouseClick(card->moveButton(), Qt::LeftButton);
    // The click only opens the confirmation. The files wait in pendingTrash, and the test cancels
    // instead of confirming.
    ASSERT_TRUE(store().trashFlow().showConfirmation());
    std::vector<std::string> pending;
    for (const auto& item : store().trashFlow().pendingTrash()) {
        pending.emplace_back(item.file.url.native());
        // Each pending item carries the chosen keeper as its retained copy, which ties the move to
        // the file that must stay.
        EXPECT_EQ(item.retainedCopy->url, card->rows()[2].file.url);
    }
    EXPECT_EQ(pending, (std::vector<std::string>{(folder / "a first.bin").native(),
                                                 (folder / "b & c\nd.bin").native()}));

    // A queued file's keep button is off; the others stay on.
    store().trashFlow().cancelTrash();
    // The item has no retained copy on purpose: one from this group would fix the keeper and turn
    // off Keep on the other rows too.
    store().review().setReviewItems({ReviewItem{card->rows()[1].file, folder, std::nullopt}});
    EXPECT_FALSE(card->rows()[1].keep->isEnabled());
    EXPECT_TRUE(card->rows()[0].keep->isEnabled());

    // A move to the Trash under way keeps the move off.
    store().trashFlow().setIsTrashing(true);
    EXPECT_FALSE(card->moveButton()->isEnabled());
}

TEST_F(DuplicatesScreenTest, ACardKeepsItsOwnChoiceWhileItsGroupIsShown) {
    const FileRecord first = record("/home/x/a.bin");
    const FileRecord second = record("/home/x/b.bin");
    const FileRecord third = record("/home/x/c.bin");
    const DuplicateGroup group({first, second, third}, 3);
    // Everything below depends on the missing key; with one, the choice would go to the store
    // instead of the card.
    ASSERT_FALSE(group.indexKey);
    store().duplicates().setDuplicateGroups({group});
    ui::DuplicatesView view(ui::ScreenContext{store()});
    view.show();
    ASSERT_EQ(view.cards().size(), 1U);
    ui::DuplicateGroupCard* card = view.cards().front();
    QTest::mouseClick(card->rows()[1].keep, Qt::LeftButton);
    EXPECT_TRUE(store().duplicates().duplicateKeepers().empty())
        << "no index key: the card keeps it";
    EXPECT_EQ(card->keeper()->url, second.url);

    // The same group read again (one copy fewer): the same card, the same
    // choice.
    store().duplicates().setDuplicateGroups({DuplicateGroup({first, second}, 2)});
    ASSERT_EQ(view.cards().size(), 1U);
    // The same pointer shows that the card was updated in place. A replacement would have started
    // without the choice.
    EXPECT_EQ(view.cards().front(), card);
    EXPECT_EQ(card->rows().size(), 2U);
    EXPECT_EQ(card->keeper()->url, second.url);
    // Two files less the keeper leave one, which takes the singular.
    EXPECT_EQ(card->moveButton()->text(), QStringLiteral("Move 1 shown copy to Trash\u2026"));

    // A new comparison clears the groups: the next card starts afresh.
    store().duplicates().setDuplicateGroups({});
    EXPECT_TRUE(view.cards().empty());
    store().duplicates().setDuplicateGroups({group});
    ASSERT_EQ(view.cards().size(), 1U);
    // The card is fetched from the view again, since `card` belonged to a group that has been
    // dropped. The default keeper is back, so the earlier choice of b.bin did not survive.
    EXPECT_EQ(view.cards().front()->keeper()->url, first.url);
}

} // namespace
} // namespace dornave::testing
