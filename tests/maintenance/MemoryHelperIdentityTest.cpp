/*
 * Checks how the code-signing requirement of the app and the helper is formed, and when the team
 * named in it may be read from the installation. currentTeam looks at who owns the team file and
 * the folders above it and who could change them, then returns the text as it stands. It does not
 * judge the form of the text: a malformed team gets through it and is turned down by requirement.
 * The file tests run on a temporary installation owned by the user who runs them.
 */
#include "MemoryHelperIdentity.h"
#include "HelperFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace dornave {
namespace {

namespace Identity = MemoryHelperIdentity;
using Identity::Peer;

TEST(MemoryHelperIdentity, RequirementPinsThePeerToTheTeam) {
    EXPECT_EQ(Identity::requirement(Peer::app, "ABCDE12345"),
              "anchor apple generic and identifier \"org.dornave.app\" and certificate "
              "leaf[subject.OU] = \"ABCDE12345\" and "
              "!(entitlement[\"com.apple.security.get-task-allow\"] exists)");
    // A team made of digits alone is as good as a mixed one.
    EXPECT_EQ(Identity::requirement(Peer::helper, "0123456789"),
              "anchor apple generic and identifier \"org.dornave.memory-helper\" and certificate "
              "leaf[subject.OU] = \"0123456789\" and "
              "!(entitlement[\"com.apple.security.get-task-allow\"] exists)");
}

TEST(MemoryHelperIdentity, AppAndHelperRequirementsDifferOnlyInTheIdentifier) {
    std::string app = *Identity::requirement(Peer::app, "ZZZZZZZZZZ");
    const std::string helper = *Identity::requirement(Peer::helper, "ZZZZZZZZZZ");
    // Puts the helper's name where the app's stood. If the two strings are then equal, nothing
    // else in them differs.
    app.replace(app.find(Identity::appIdentifier), Identity::appIdentifier.size(),
                Identity::service);
    EXPECT_EQ(app, helper);
}

TEST(MemoryHelperIdentity, MalformedTeamsFormNoRequirement) {
    // A team is ten characters, each A to Z or 0 to 9. Several cases are ten bytes long and fail
    // on one character only: "ABCDE1234" with its newline makes ten, and so does the last one,
    // because its first letter takes two bytes in UTF-8. Counting bytes alone would let them
    // through.
    for (const char* team : {"", "ABCDE1234", "ABCDE123456", "ABCDe12345", "ABCDE 2345",
                             "ABCDE-2345", "ABCDE1234\n", "ÄBCDE1234"}) {
        EXPECT_FALSE(Identity::requirement(Peer::app, team)) << team;
        EXPECT_FALSE(Identity::requirement(Peer::helper, team)) << team;
    }
}

TEST(MemoryHelperIdentity, NamesOfTheInstallation) {
    // The names are built from the service name here, so a change to one constant without the
    // others is noticed.
    EXPECT_EQ(Identity::unit, std::string(Identity::service) + ".service");
    EXPECT_EQ(Identity::socketUnit, std::string(Identity::service) + ".socket");
    EXPECT_EQ(Identity::socketPath, "/run/" + std::string(Identity::service) + ".sock");
    EXPECT_EQ(Identity::executable, "DornaveMemoryHelper");
}

class CurrentTeam : public ::testing::Test {
protected:
    testing::TempHome home;
    testing::InstallTree tree{home};
    // The temporary files belong to the user running the tests, so that user is passed as the
    // owner to trust.
    uid_t owner = ::getuid();
};

TEST_F(CurrentTeam, ReadsTheTeamFileOfATrustedInstallation) {
    EXPECT_EQ(Identity::currentTeam(tree.helper, owner), "ABCDE12345");
    EXPECT_EQ(Identity::currentTeam(tree.app, owner), "ABCDE12345");
}

TEST_F(CurrentTeam, ReturnsTheValueAsReadForTheRequirementToJudge) {
    testing::TempHome::writeAt(tree.teamFile, "abc");
    EXPECT_EQ(Identity::currentTeam(tree.helper, owner), "abc");
    EXPECT_FALSE(Identity::requirement(Peer::app, "abc"));
}

TEST(MemoryHelperIdentityTeam, HasNoneWhenAnotherUserCouldChangeIt) {
    using testing::chmodOrFail;
    using testing::InstallTree;
    using testing::TempHome;
    struct Case {
        const char* name;
        std::function<void(TempHome&, InstallTree&)> spoil;
    };
    // One change per case. The link points to a file with a well-formed team, so it is the link
    // itself that is refused and not what it leads to.
    const std::vector<Case> cases{
        {"team file writable by group", [](auto&, auto& t) { chmodOrFail(t.teamFile, 0664); }},
        {"team file writable by others", [](auto&, auto& t) { chmodOrFail(t.teamFile, 0646); }},
        {"folder writable by others", [](auto&, auto& t) { chmodOrFail(t.folder, 0777); }},
        {"folder writable by group", [](auto&, auto& t) { chmodOrFail(t.folder, 0775); }},
        {"parent writable by others", [](auto& h, auto&) { chmodOrFail(h.path(), 0777); }},
        {"team file is a link",
         [](auto& h, auto& t) {
             const auto real = TempHome::writeAt(h.path() / "team", "ABCDE12345");
             std::filesystem::remove(t.teamFile);
             std::filesystem::create_symlink(real, t.teamFile);
         }},
        {"team file missing", [](auto&, auto& t) { std::filesystem::remove(t.teamFile); }},
        {"team file too long",
         [](auto&, auto& t) { TempHome::writeAt(t.teamFile, std::string(100, 'A')); }},
    };
    for (const auto& c : cases) {
        TempHome home;
        InstallTree tree(home);
        // Shows that the fresh tree yields a team before it is spoiled, so the failure below is
        // due to the one change.
        ASSERT_TRUE(Identity::currentTeam(tree.helper, ::getuid())) << c.name;
        c.spoil(home, tree);
        EXPECT_FALSE(Identity::currentTeam(tree.helper, ::getuid())) << c.name;
    }
}

TEST_F(CurrentTeam, AStickyWritableFolderAboveIsTrusted) {
    // /tmp is writable by everyone but sticky: nobody can replace another
    // user's folder in it.
    testing::chmodOrFail(home.path(), 01777);
    EXPECT_EQ(Identity::currentTeam(tree.helper, owner), "ABCDE12345");
}

TEST_F(CurrentTeam, AFolderOwnedBySomeoneElseIsNotTrusted) {
    // Nothing on disk is changed; only the owner asked for differs from the real one.
    EXPECT_FALSE(Identity::currentTeam(tree.helper, owner + 1));
}

TEST(MemoryHelperIdentity, TheTestProgramInTheBuildTreeHasNoTeam) {
    // No signing-team file lies beside a build's executables.
    EXPECT_FALSE(Identity::currentTeam());
}

} // namespace
} // namespace dornave
