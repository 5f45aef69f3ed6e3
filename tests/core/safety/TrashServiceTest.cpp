/*
 * Takes files through TrashService on a real temporary disk: a scanned file is moved to the Trash,
 * the move returns a receipt, and restore uses that receipt to put the file back. Tables of
 * refusals check which sentence is given and that nothing moved. Further tests store receipts as
 * JSON and read them back, including older and hand-edited ones. Most tests start from Fixture,
 * whose record is the scan result; changing the file after it was taken makes the record stale.
 * Receipts from CleanupService are covered only as far as restore turning them down.
 */
#include "safety/TrashService.h"
#include "support/CleanPaths.h"

#include "base/DornaveError.h"
#include "cleanup/CleanupService.h"
#include "core/cleanup/CleanupMoveSupport.h"
#include "model/FileKind.h"
#include "platform/Trash.h"
#include "support/SafetyFixtures.h"
#include "support/TempHome.h"
#include "support/TrashMoves.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace dornave {
namespace {

namespace fs = std::filesystem;
using testing::kChanged;
using testing::kOk;
using testing::kOutsideSentence;
using testing::kScanScopeSentence;
using testing::kSymlinkSentence;
using testing::outcomeOf;
using testing::platformOutcome;
using testing::readFile;
using testing::recordFor;
using testing::TempHome;
using testing::unsafeOutcome;

// Members are initialized in the order they are declared, and each needs the ones above it: the
// folder needs the temporary home, and the record is read from the file just written. Moving a
// line would use a member before it exists.
struct Fixture {
    TempHome t;
    fs::path root = t.mkdir("home/Downloads");
    fs::path file = t.write("home/Downloads/installer.iso", "iso bytes");
    // A snapshot from construction time. Tests that write to the file later leave this as it was,
    // and that difference is what the change checks have to notice.
    FileRecord record = recordFor(file);

    // The plain case, with no rules and no retained copy to compare. It reads the record at the
    // time of the call, so a test can alter the record first.
    TrashReceipt moveFile() {
        return TrashService::move(record, cleanPath(root), FileRules{}, std::nullopt);
    }
};

TEST(TrashServiceMove, MovesTheFileAndReturnsAReceiptOfItsTrashPlace) {
    Fixture f;
    // Taken before the move, so that the receipt's date has a lower bound.
    const Date before = Date::now();
    const TrashReceipt receipt = f.moveFile();

    EXPECT_FALSE(fs::exists(f.file));
    EXPECT_EQ(receipt.originalPath, f.file.string());
    EXPECT_EQ(receipt.trashPath, (f.t.dataHome() / "Trash/files/installer.iso").string());
    EXPECT_EQ(readFile(receipt.trashPath.text()), "iso bytes");
    // "iso bytes" is nine characters long. The counted size is expected to be this length too,
    // while the space taken on disk is checked separately against the record.
    EXPECT_EQ(receipt.bytes, 9);
    EXPECT_EQ(receipt.allocatedBytes, f.record.allocatedBytes) << "what it took on disk, too";
    EXPECT_EQ(receipt.countedBytes(), 9);
    ASSERT_TRUE(receipt.identity);
    // Read afresh from the Trash, which ties the receipt to what is on disk there. The next line
    // ties it to the scanned file; a copy would have an inode number of its own and fail.
    EXPECT_EQ(*receipt.identity, FileIdentity::read(receipt.trashPath.text()));
    EXPECT_EQ(*receipt.identity, f.record.identity); // a rename keeps the file as it was
    EXPECT_GE(receipt.date, before);
    EXPECT_FALSE(receipt.restoredAt || receipt.cleanup || receipt.operation);
    EXPECT_TRUE(TrashService::isTrashLocation(receipt.trashPath.text()));
}

TEST(TrashServiceMove, RefusesInTheOrderOfItsChecksAndMovesNothing) {
    struct Case {
        const char* name;
        // Prepares the situation; returns the rules, root and retained copy to use.
        std::function<void(Fixture&, FileRules&, fs::path&, std::optional<FileRecord>&)> setUp;
        std::string expected;
    };
    // The rows follow the order of the checks: rules, retained copy, scan folder, then the file
    // itself. Some rows break two rules on purpose, and the sentence expected is that of the
    // earlier check. A change in the order would therefore show up here even if every check still
    // worked.
    const Case cases[] = {
        {"kept below a kept folder, although outside the root",
         [](Fixture& f, FileRules& rules, fs::path& root, auto&) {
             // The rule names the folder and not the file, so it has to cover what lies below it.
             // The root then points elsewhere, which would also be refused, but with the outside
             // sentence.
             rules.kept.insert(f.root.string());
             root = f.t.mkdir("home/Elsewhere");
         },
         unsafeOutcome(TrashService::kCoveredByRuleSentence)},
        {"excluded",
         [](Fixture& f, FileRules& rules, auto&, auto&) { rules.excluded.insert(f.file.string()); },
         unsafeOutcome(TrashService::kCoveredByRuleSentence)},
        {"retained copy is the file itself",
         [](Fixture& f, auto&, auto&, std::optional<FileRecord>& retained) { retained = f.record; },
         unsafeOutcome(TrashService::kRetainedNotVerifiedSentence)},
        {"retained copy is a hard link of the file",
         [](Fixture& f, auto&, auto&, std::optional<FileRecord>& retained) {
             // Both names lead to one inode. The bytes are bound to match, yet there is no second
             // copy that could stand in for the file.
             fs::create_hard_link(f.file, f.root / "link.iso");
             retained = recordFor(f.root / "link.iso");
             f.record = recordFor(f.file); // the link count is not part of the identity
         },
         unsafeOutcome(TrashService::kRetainedNotVerifiedSentence)},
        {"retained copy differs",
         [](Fixture& f, auto&, auto&, std::optional<FileRecord>& retained) {
             // Also nine bytes long, so the size cannot tell the two apart; only comparing the
             // content does.
             retained = recordFor(f.t.write("home/Downloads/other.iso", "iso BYTES"));
         },
         unsafeOutcome("The copy you chose to keep has changed or can no longer be read, so "
                       "nothing was moved. Choose another copy to keep.")},
        {"retained copy edited after the scan",
         [](Fixture& f, auto&, auto&, std::optional<FileRecord>& retained) {
             const fs::path copy = f.t.write("home/Downloads/copy.iso", "iso bytes");
             retained = recordFor(copy);
             // The retained record was taken before this edit. The content now differs as well,
             // but the stale record is reported, not the mismatch between the copies.
             f.t.write("home/Downloads/copy.iso", "iso bytes, edited");
         },
         kChanged},
        {"scan folder gone (before the file is looked at)",
         [](Fixture& f, auto&, fs::path& root, auto&) {
             // This folder is never created. The file is changed too, and the answer still has to
             // be about the folder.
             root = f.t.path() / "home/Gone";
             f.t.write("home/Downloads/installer.iso", "changed too");
         },
         unsafeOutcome(kScanScopeSentence)},
        {"outside the scan folder",
         [](Fixture& f, auto&, fs::path& root, auto&) { root = f.t.mkdir("home/Music"); },
         unsafeOutcome(kOutsideSentence)},
        {"protected (hidden folder)",
         [](Fixture& f, auto&, fs::path& root, auto&) {
             const fs::path hidden = f.t.write("home/.config/app/big.iso", "x");
             f.record = recordFor(hidden);
             // With the home as root the file is inside the scan folder, which leaves the hidden
             // ".config" as the reason for the refusal.
             root = f.t.home();
         },
         unsafeOutcome(kOutsideSentence)},
        {"reached through a linked folder",
         [](Fixture& f, auto&, fs::path& root, auto&) {
             fs::create_directory_symlink(f.root, f.t.home() / "Linked");
             root = f.t.home();
             // The path now runs through the link while the identity is still that of the real
             // file. Root and target are both in order, so the refusal must come from the link
             // between them.
             f.record.url = cleanPath(f.t.home() / "Linked/installer.iso");
         },
         unsafeOutcome(kSymlinkSentence)},
        {"changed since the scan",
         [](Fixture& f, auto&, auto&, auto&) {
             f.t.write("home/Downloads/installer.iso", "iso bytes plus");
         },
         kChanged},
        {"replaced by another file of the same size",
         [](Fixture& f, auto&, auto&, auto&) {
             // The old file stays alive elsewhere so its inode number cannot be reused.
             fs::create_hard_link(f.file, f.t.path() / "old.iso");
             const fs::path fresh = f.t.write("home/Downloads/fresh.iso", "ISO BYTES");
             // Size and date now equal those in the record, so what differs is the identity of the
             // file and its content.
             testing::setModified(fresh, f.record.modified.unixSeconds());
             fs::rename(fresh, f.file);
         },
         kChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each row, because setUp changes files, links and records.
        Fixture f;
        FileRules rules;
        fs::path root = f.root;
        std::optional<FileRecord> retained;
        c.setUp(f, rules, root, retained);
        // Read after setUp, since several rows edit the file or point the record elsewhere. It is
        // the state just before the call that must survive.
        const std::string before = readFile(f.record.url.path());

        EXPECT_EQ(
            outcomeOf([&] { TrashService::move(f.record, cleanPath(root), rules, retained); }),
            c.expected);
        EXPECT_EQ(readFile(f.record.url.path()), before);
        // The refusal may come before the Trash folder is made or after, so both a missing and an
        // empty folder count as nothing moved. The order of the operands matters: is_empty throws
        // for a path that does not exist.
        EXPECT_FALSE(fs::exists(f.t.dataHome() / "Trash/files") &&
                     !fs::is_empty(f.t.dataHome() / "Trash/files"));
    }
}

TEST(TrashServiceMove, RemovesADuplicateWhenTheRetainedCopyIsIdentical) {
    Fixture f;
    // A separate file with the same nine bytes, unlike the hard link in the table above, which
    // shares its inode.
    const FileRecord keeper = recordFor(f.t.write("home/Downloads/keep.iso", "iso bytes"));
    const TrashReceipt receipt =
        TrashService::move(f.record, cleanPath(f.root), FileRules{}, keeper);
    EXPECT_FALSE(fs::exists(f.file));
    EXPECT_EQ(readFile(keeper.url.path()), "iso bytes");
    EXPECT_EQ(readFile(receipt.trashPath.text()), "iso bytes");
}

TEST(TrashServiceMove, RecordsTheStandardizedPathThatWasChecked) {
    // "missing" names a folder that does not exist, so the system could not follow that path as
    // written; it has to be resolved as text. In the last detour the byte ff is not valid UTF-8
    // and must be gone from the recorded path. Each of the three ends up as
    // Downloads/installer.iso.
    for (const char* detour : {"./", "missing/../", "\xff/../"}) {
        SCOPED_TRACE(detour);
        Fixture f;
        f.record.url = cleanPath(f.root.string() + "/" + detour + "installer.iso");
        const TrashReceipt receipt = f.moveFile();
        EXPECT_EQ(receipt.originalPath, f.file.string());
        EXPECT_NO_THROW(stored::encode(receipt)); // it can go to the activity history
        // Restore refuses an original path that still holds a parent step, so this also shows that
        // the receipt carries the standardized form.
        TrashService::restore(receipt);
        EXPECT_EQ(readFile(f.file), "iso bytes");
    }
}

TEST(TrashServiceMove, ARetainedCopyInTheTrashRetainsNothing) {
    Fixture f;
    const fs::path copy = f.t.write("home/Music/copy.iso", "iso bytes");
    // The copy has the same bytes as the file and its record is taken after it went to the Trash.
    // Content and identity are in order, and only its location speaks against it.
    const FileRecord inTrash = recordFor(testing::moveToTrash(copy));
    fs::create_directory_symlink(f.t.dataHome() / "Trash/files", f.t.home() / "Bin");
    FileRecord throughLink = inTrash;
    // The same trashed file under a path that does not mention the Trash. It gets the same
    // sentence, so the place the link leads to counts, not the spelling.
    throughLink.url = cleanPath(f.t.home() / "Bin/copy.iso");
    for (const FileRecord& retained : {inTrash, throughLink}) {
        // What the user can do: comparing again finds the same group.
        EXPECT_EQ(outcomeOf([&] {
                      TrashService::move(f.record, cleanPath(f.root), FileRules{}, retained);
                  }),
                  unsafeOutcome("The copy you chose to keep is in the Trash, so nothing was "
                                "moved. Choose another copy to keep."));
    }
    EXPECT_EQ(readFile(f.file), "iso bytes");
}

TEST(TrashServiceMove, LongNamesComeBackWithTheirFullName) {
    Fixture f;
    // 251 letters and ".iso" make 255 bytes, the usual limit for one file name on Linux.
    const fs::path file = f.t.write("home/Downloads/" + std::string(251, 'n') + ".iso", "long");
    const TrashReceipt receipt =
        TrashService::move(recordFor(file), cleanPath(f.root), FileRules{}, std::nullopt);
    // The information file adds ".trashinfo", ten bytes, to the name in the Trash. To stay within
    // 255, that name may have 245 at most, so it must be shorter than the original. The full name
    // survives in the receipt, from which restore takes it.
    EXPECT_LT(fs::path(receipt.trashPath.text()).filename().native().size(), 246u);
    TrashService::restore(receipt);
    EXPECT_EQ(readFile(file), "long");
}

TEST(TrashServiceRestore, ALinkedDataHomeMovesAndRestores) {
    Fixture f;
    f.t.mkdir("dotfiles/share");
    // The parent has to exist for the link, but the data home itself must not, since creating a
    // link fails where something already stands. Hence this comes before the first move.
    fs::create_directories(f.t.home() / ".local");
    // A link on the way to the Trash is accepted, while one on the way to the original place is
    // refused in the restore table below.
    fs::create_directory_symlink(f.t.path() / "dotfiles/share", f.t.dataHome());
    const TrashReceipt receipt = f.moveFile();
    EXPECT_TRUE(TrashService::isTrashLocation(receipt.trashPath.text()));
    TrashService::restore(receipt);
    EXPECT_EQ(readFile(f.file), "iso bytes");
    // Looked up under the real folder and not through the link, to show where the information file
    // was kept.
    EXPECT_FALSE(fs::exists(f.t.path() / "dotfiles/share/Trash/info/installer.iso.trashinfo"));
}

TEST(TrashServiceRestore, AnItemInsideATrashedFolderIsNoTrashItem) {
    Fixture f;
    // A trashed folder that has "files" and "info" folders of its own.
    const fs::path inner = f.t.write("home/Downloads/kit/files/installer.iso", "inner");
    // The folder now has the layout of a Trash: an item in "files" and an information file of the
    // matching name in "info". Once trashed, the path ends in Trash/files/kit/files/installer.iso
    // and could be taken for an item of its own.
    const fs::path usersOwn = f.t.write("home/Downloads/kit/info/installer.iso.trashinfo", "own");
    const FileIdentity identity = FileIdentity::read(inner);
    // Clears the original place, so that the refusal cannot be the one for an occupied path.
    fs::remove(f.file);
    const fs::path kit = testing::moveToTrash(f.root / "kit");
    // Built by hand, as no move gives such a receipt. The identity is the real one of the inner
    // file and five is the length of "inner", which leaves the location as the reason to refuse.
    TrashReceipt receipt =
        TrashReceipt::make(f.file.string(), (kit / "files/installer.iso").string(), 5, identity);

    EXPECT_EQ(outcomeOf([&] { TrashService::restore(receipt); }),
              unsafeOutcome(TrashService::kNotRestorableSentence));
    // The user's own information file must still be there: treating the inner file as a Trash item
    // could have deleted it.
    EXPECT_EQ(readFile(kit / "info/installer.iso.trashinfo"), "own");
    EXPECT_EQ(readFile(kit / "files/installer.iso"), "inner");
    EXPECT_FALSE(fs::exists(f.file));
    EXPECT_FALSE(fs::exists(usersOwn)); // it moved with its folder
}

TEST(TrashServiceRestore, PutsTheItemBackWhereItWas) {
    Fixture f;
    const TrashReceipt receipt = f.moveFile();
    TrashService::restore(receipt);
    EXPECT_EQ(readFile(f.file), "iso bytes");
    EXPECT_FALSE(fs::exists(receipt.trashPath.text()));
    // If this stayed behind, the Trash would keep a description of an item that is no longer in
    // it.
    EXPECT_FALSE(fs::exists(f.t.dataHome() / "Trash/info/installer.iso.trashinfo"));
}

TEST(TrashServiceRestore, RefusesAndMovesNothing) {
    struct Case {
        const char* name;
        std::function<void(Fixture&, TrashReceipt&)> setUp;
        std::string expected;
    };
    // Rows that alter the receipt all expect the same general sentence. Rows that alter only the
    // disk expect a sentence or system error that tells the user what happened.
    const Case cases[] = {
        {"already restored", [](Fixture&, TrashReceipt& r) { r.restoredAt = Date::now(); },
         unsafeOutcome(TrashService::kNotRestorableSentence)},
        {"no identity", [](Fixture&, TrashReceipt& r) { r.identity.reset(); },
         unsafeOutcome(TrashService::kNotRestorableSentence)},
        {"no Trash place reported", [](Fixture&, TrashReceipt& r) { r.trashPath = {}; },
         unsafeOutcome(TrashService::kNotRestorableSentence)},
        {"original place is protected",
         [](Fixture& f, TrashReceipt& r) {
             // The folder is created so that a missing original folder cannot be what stops the
             // restore. The package row below does the same.
             f.t.mkdir("home/.config");
             r.originalPath = (f.t.home() / ".config/installer.iso").string();
         },
         unsafeOutcome(TrashService::kNotRestorableSentence)},
        {"original place inside a package",
         [](Fixture& f, TrashReceipt& r) {
             f.t.mkdir("home/Tool.app/Contents");
             r.originalPath = (f.t.home() / "Tool.app/Contents/installer.iso").string();
         },
         unsafeOutcome(TrashService::kNotRestorableSentence)},
        {"original path with a parent step",
         [](Fixture& f, TrashReceipt& r) {
             // This leads to the folder the file came from, yet it is refused. A move standardizes
             // the path it is given, but restore does not tidy up a receipt.
             r.originalPath = (f.t.home() / "Downloads/../Downloads/installer.iso").string();
         },
         unsafeOutcome(TrashService::kNotRestorableSentence)},
        {"relative original path",
         [](Fixture&, TrashReceipt& r) { r.originalPath = "Downloads/installer.iso"; },
         unsafeOutcome(TrashService::kNotRestorableSentence)},
        {"item not in a Trash",
         [](Fixture& f, TrashReceipt& r) {
             r.trashPath = f.t.write("home/Other/installer.iso", "iso bytes").string();
         },
         unsafeOutcome(TrashService::kNotRestorableSentence)},
        {"Trash path that climbs out of the Trash",
         [](Fixture& f, TrashReceipt& r) {
             // Begins with the Trash's "files" folder as text but resolves to "x" in the data
             // home, so comparing the beginning of the path would not be enough.
             r.trashPath = (f.t.dataHome() / "Trash/files/../../x").string();
         },
         unsafeOutcome(TrashService::kNotRestorableSentence)},
        {"emptied from the Trash",
         [](Fixture&, TrashReceipt& r) { fs::remove(r.trashPath.text()); },
         platformOutcome(ENOENT)},
        {"original folder deleted", [](Fixture& f, TrashReceipt&) { fs::remove_all(f.root); },
         unsafeOutcome(TrashService::kOriginalFolderGoneSentence)},
        {"original folder replaced by a link",
         [](Fixture& f, TrashReceipt&) {
             fs::remove_all(f.root);
             // The path still leads to an existing folder, but not the one the file was taken
             // from. Restoring would put the file into "Real".
             fs::create_directory_symlink(f.t.mkdir("home/Real"), f.root);
         },
         unsafeOutcome(kSymlinkSentence)},
        // Said as a restore, not as a scan's change.
        {"Trash item changed",
         [](Fixture&, TrashReceipt& r) {
             // The content grows from nine bytes to seventeen, so the item no longer matches the
             // identity in the receipt.
             TempHome::writeAt(r.trashPath.text(), "iso bytes, edited");
         },
         unsafeOutcome(TrashService::kNotTheMovedItemSentence)},
        {"a new file at the original place",
         [](Fixture& f, TrashReceipt&) { f.t.write("home/Downloads/installer.iso", "new"); },
         unsafeOutcome(TrashService::kOccupiedSentence)},
        {"a dangling link at the original place",
         [](Fixture& f, TrashReceipt&) { fs::create_symlink("/nowhere", f.file); },
         unsafeOutcome(TrashService::kOccupiedSentence)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        TrashReceipt receipt = f.moveFile();
        // Kept before setUp runs, because some rows empty or redirect the path in the receipt.
        const fs::path trashed = receipt.trashPath.text();
        c.setUp(f, receipt);
        // Both facts are taken after setUp, since a row may itself empty the Trash or occupy the
        // original place. The restore must leave them as it found them.
        const bool wasInTrash = fs::exists(trashed);
        // symlink_status looks at the link itself. fs::exists would follow the dangling link and
        // report the place as free.
        const bool originalOccupied = fs::symlink_status(f.file).type() != fs::file_type::not_found;

        EXPECT_EQ(outcomeOf([&] { TrashService::restore(receipt); }), c.expected);
        EXPECT_EQ(fs::exists(trashed), wasInTrash);
        EXPECT_EQ(fs::symlink_status(f.file).type() != fs::file_type::not_found, originalOccupied);
    }
}

TEST(TrashServiceRestore, RefusesACleanupReceipt) {
    TempHome t;
    const fs::path item = t.write("tmp/build-cache/data.bin", "cached bytes");
    testing::ageTree(item.parent_path(), testing::monthAgo());
    const CleanupGroup group =
        testing::groupAt(item.parent_path(), CleanupCategory::temporary, "Temporary files");
    testing::FakeActivity activity;
    // What is moved is the folder "build-cache" and not the single file in it, so the receipt's
    // Trash path is a folder.
    const TrashReceipt receipt = CleanupService::move(group, 0, FileRules{}, t.home(),
                                                      {t.path() / "tmp"}, activity.source());
    // The refusal below is about cleanup receipts, so the test has to stop if this is not one.
    ASSERT_TRUE(receipt.cleanup);

    // Its restore is the cleanup restore, which compares the tree's manifest.
    EXPECT_EQ(outcomeOf([&] { TrashService::restore(receipt); }),
              unsafeOutcome(TrashService::kNotRestorableSentence));
    EXPECT_EQ(readFile(fs::path(receipt.trashPath.text()) / "data.bin"), "cached bytes");
    EXPECT_FALSE(fs::exists(item));
}

TEST(TrashReceiptStoredForm, RoundTripsAndReadsOlderReceipts) {
    Fixture f;
    TrashReceipt receipt = f.moveFile();
    // A fresh receipt has neither this field nor the next, so they are filled in to make the round
    // trip carry them.
    receipt.restoredAt = Date{123.5};
    receipt.operation = "Codex recovery copy (2 items)";
    EXPECT_EQ(stored::decode<TrashReceipt>(stored::encode(receipt)), receipt);

    // Holds just the keys that every receipt must have. In JSON "\/" is an escaped slash, so the
    // path reads back as "/home/me/a.txt", and an empty Trash path is accepted as well.
    const std::string older = R"({"id":"9A1F2B3C-4D5E-4F60-8172-8394A5B6C7D8","date":10.25,)"
                              R"("originalPath":"\/home\/me\/a.txt","trashPath":"","bytes":3})";
    const TrashReceipt old = stored::decode<TrashReceipt>(older);
    EXPECT_EQ(old.originalPath, "/home/me/a.txt");
    EXPECT_FALSE(old.identity || old.restoredAt || old.cleanup || old.operation);

    // An optional key that is present with null has to read the same as one that is absent.
    const std::string withNulls = R"({"id":"9A1F2B3C-4D5E-4F60-8172-8394A5B6C7D8","date":1,)"
                                  R"("originalPath":"\/a","trashPath":"","bytes":3,)"
                                  R"("identity":null,"restoredAt":null,"cleanup":null})";
    EXPECT_FALSE(stored::decode<TrashReceipt>(withNulls).identity);
}

// The history file is rewritten on every save, so a receipt whose text is not
// one a move records (edited by hand, or written by something else) is read,
// written back byte for byte and refused at restore, never "fixed".
TEST(TrashReceiptStoredForm, AnUncleanStoredPathIsKeptAsWrittenAndNeverActedOn) {
    struct Case {
        const char* key;
        // Receives the text a real move recorded and returns the altered one, so each row differs
        // from a good receipt in one place.
        std::function<std::string(const std::string& moved)> text;
    };
    // Apart from the relative ones, the texts would still lead to the same item if they were
    // tidied. They are refused for their spelling, which differs from what a move records.
    const Case cases[] = {
        {"originalPath", [](const std::string&) { return std::string("Downloads/installer.iso"); }},
        {"originalPath", [](const std::string& p) { return p + "/../installer.iso"; }},
        {"originalPath",
         [](const std::string& p) { return p.substr(0, p.rfind('/')) + "/./installer.iso"; }},
        {"originalPath",
         [](const std::string& p) { return p.substr(0, p.rfind('/')) + "//installer.iso"; }},
        {"originalPath", [](const std::string& p) { return p + "/"; }},
        {"trashPath", [](const std::string& p) { return p.substr(p.find("Trash/")); }},
        {"trashPath",
         [](const std::string& p) {
             // For example ".../Trash/files/installer.iso" becomes
             // ".../Trash/files/../files/installer.iso", which the system would resolve to the
             // same file.
             return p.substr(0, p.rfind('/')) + "/../files/installer.iso";
         }},
        {"trashPath",
         [](const std::string& p) { return p.substr(0, p.rfind('/')) + "//installer.iso"; }},
    };
    for (const auto& c : cases) {
        Fixture f;
        const TrashReceipt moved = f.moveFile();
        // Editing the JSON of a real receipt leaves identity, size and dates valid, so only the
        // changed path can cause the refusal.
        Json j = stored::Codec<TrashReceipt>::write(moved);
        const std::string text = c.text(j.at(c.key).get<std::string>());
        SCOPED_TRACE(text);
        j[c.key] = text;
        const std::string written = stored::serialize(j);

        const TrashReceipt read = stored::decode<TrashReceipt>(written);
        // The key is a plain character pointer, so comparing it directly with the literal would
        // compare addresses. Wrapping it in a string_view compares the text.
        const RecordedPath& path =
            std::string_view(c.key) == "originalPath" ? read.originalPath : read.trashPath;
        EXPECT_EQ(path.text(), text);
        EXPECT_FALSE(path.checked());
        // Encoding again has to give the same bytes, as the unclean path would otherwise change
        // with the next save.
        EXPECT_EQ(stored::encode(read), written);

        EXPECT_EQ(outcomeOf([&] { TrashService::restore(read); }),
                  unsafeOutcome(TrashService::kNotRestorableSentence));
        // Uses the path of the original receipt, because the one read back may be relative or
        // oddly spelled.
        EXPECT_EQ(readFile(moved.trashPath.text()), "iso bytes");
        EXPECT_FALSE(fs::exists(f.file));
    }
}

TEST(TrashReceiptStoredForm, EveryRequiredKeyIsRequired) {
    for (const char* key : {"id", "date", "originalPath", "trashPath", "bytes"}) {
        // Parsed again for each key, so that exactly one is missing each time.
        Json j = stored::parse(R"({"id":"9A1F2B3C-4D5E-4F60-8172-8394A5B6C7D8","date":1,)"
                               R"("originalPath":"\/a","trashPath":"\/b","bytes":3})");
        j.erase(key);
        EXPECT_THROW(stored::Codec<TrashReceipt>::read(j), DecodingError) << key;
    }
    // The temporary Fixture lives until the end of this statement, long enough for the move and
    // the encoding. The resulting string no longer needs its files.
    const std::string optionalWritten = stored::encode(Fixture().moveFile());
    // Fields without a value are left out of the JSON altogether and not written as null, although
    // null is accepted when reading.
    EXPECT_EQ(optionalWritten.find("restoredAt"), std::string::npos);
    EXPECT_EQ(optionalWritten.find("null"), std::string::npos);
}

} // namespace
} // namespace dornave
