/*
 * Tests how the signing team, the presence of the helper and the registry's answer are joined into
 * one State, and how enabling and disabling move it. The controller reads the team and the
 * installed flag through callbacks into the fixture and shares a FakeRegistry with it, so a test
 * changes those members and then calls refresh(), enable() or disable() to make the controller
 * look again. The fake counts its calls and can fail, end in another registration or stop at a
 * gate, which lets the tests tell apart what was asked from what came of it.
 */
#include "MemoryHelperController.h"
#include "HelperFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace dornave {
namespace {

using State = MemoryHelperController::State;

// A registration whose answers the test sets; records what it was asked.
class FakeRegistry : public HelperRegistry {
public:
    HelperRegistration status() override { return current.load(); }
    void registerHelper() override {
        // Counted before the gate, so a test that sees 1 knows the call is inside registerHelper()
        // and still unfinished.
        ++registrations;
        if (holdRegistration) {
            gate.wait();
        }
        if (registerFailure) {
            // Set before the throw, because the controller's handling of a failure depends on what
            // status() says afterwards.
            current = afterFailedRegistration;
            throw std::runtime_error(*registerFailure);
        }
        current = afterRegistration;
    }
    void unregisterHelper() override {
        ++unregistrations;
        // A failure leaves `current` as it was: the registration is still there.
        if (unregisterFailure) {
            throw std::runtime_error(*unregisterFailure);
        }
        current = HelperRegistration::notRegistered;
    }
    // Leaves `current` alone even on success, so a test that needs approval still reads
    // requiresApproval after it was given.
    void approve() override {
        ++approvals;
        if (approveFailure) {
            throw std::runtime_error(*approveFailure);
        }
    }

    // Atomic, like the counters below, because one test runs enable() on a second thread while it
    // looks on from its own.
    std::atomic<HelperRegistration> current{HelperRegistration::notRegistered};
    HelperRegistration afterRegistration = HelperRegistration::enabled;
    HelperRegistration afterFailedRegistration = HelperRegistration::notRegistered;
    // Empty means the operation succeeds; otherwise the text becomes the message of the exception.
    // These strings are not synchronized, so set them before a thread starts.
    std::optional<std::string> registerFailure;
    std::optional<std::string> unregisterFailure;
    std::optional<std::string> approveFailure;
    std::atomic<bool> holdRegistration{false};
    testing::Gate gate;
    std::atomic<int> registrations{0};
    std::atomic<int> unregistrations{0};
    std::atomic<int> approvals{0};
};

class Controller : public ::testing::Test {
protected:
    Controller() {
        // Registering the observer does not count as a change: the first refresh that alters the
        // state brings the counter to 1.
        controller.setOnChange([this] { ++changes; });
    }

    std::optional<std::string> team = "ABCDE12345";
    bool helperInstalled = true;
    std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
    // The callbacks read the members when they are called, so a test can change `team` or
    // `helperInstalled` after construction. Both are declared above the controller so that they
    // exist before it.
    MemoryHelperController controller{{
        .currentTeam = [this] { return team; },
        .helperInstalled = [this] { return helperInstalled; },
        .registry = registry,
    }};
    std::atomic<int> changes{0};
};

TEST_F(Controller, StartsNotEnabledAndDerivesNothingUntilRefreshed) {
    EXPECT_EQ(controller.state(), State::notEnabled);
    EXPECT_FALSE(controller.error());
    EXPECT_FALSE(controller.isChanging());
    EXPECT_FALSE(controller.showSetup());
}

TEST_F(Controller, TheStateTable) {
    struct Case {
        std::optional<std::string> team;
        bool installed;
        HelperRegistration registration;
        State state;
    };
    // The first two rows put the order of the checks to the test: the registry says enabled, yet a
    // missing team or helper makes the state unavailable. notRegistered and notFound both end as
    // notEnabled, since neither leaves anything to approve.
    const std::vector<Case> cases{
        {std::nullopt, true, HelperRegistration::enabled, State::unavailable},
        {"ABCDE12345", false, HelperRegistration::enabled, State::unavailable},
        {"ABCDE12345", true, HelperRegistration::notRegistered, State::notEnabled},
        {"ABCDE12345", true, HelperRegistration::notFound, State::notEnabled},
        {"ABCDE12345", true, HelperRegistration::requiresApproval, State::needsApproval},
        {"ABCDE12345", true, HelperRegistration::enabled, State::ready},
    };
    // One controller goes through the rows in turn, so refresh() must also replace a state left by
    // the row before.
    for (const auto& c : cases) {
        team = c.team;
        helperInstalled = c.installed;
        registry->current = c.registration;
        controller.refresh();
        EXPECT_EQ(controller.state(), c.state) << toString(c.state);
    }
}

TEST_F(Controller, AnEqualStateNotifiesNobody) {
    registry->current = HelperRegistration::enabled;
    controller.refresh();
    // The controller starts as notEnabled, so the first refresh to ready is a change; the second
    // derives ready again and stays silent.
    EXPECT_EQ(changes, 1);
    controller.refresh();
    EXPECT_EQ(changes, 1);
}

TEST_F(Controller, TitlesAreTheStatesText) {
    for (const auto& [state, title] :
         std::vector<std::pair<State, std::string>>{{State::notEnabled, "Not enabled"},
                                                    {State::needsApproval, "Approval needed"},
                                                    {State::ready, "Ready"},
                                                    {State::unavailable, "Signed app required"}}) {
        EXPECT_EQ(toString(state), title);
        EXPECT_EQ(parseHelperState(title), state);
    }
    // Titles are matched exactly: "Ready" parses, "ready" is refused.
    EXPECT_THROW(parseHelperState("ready"), std::invalid_argument);
}

TEST_F(Controller, EnableOnABuildThatIsNotInstalledOpensNothing) {
    team.reset();
    // No refresh() comes before this, so enable() has to derive the state itself: it leaves the
    // initial notEnabled for unavailable and stops before it asks the registry to register or
    // approve.
    controller.enable();
    EXPECT_EQ(controller.state(), State::unavailable);
    EXPECT_FALSE(controller.error());
    EXPECT_FALSE(controller.isChanging());
    EXPECT_EQ(registry->registrations, 0);
    EXPECT_EQ(registry->approvals, 0);
}

TEST_F(Controller, EnableRegistersTheHelper) {
    controller.enable();
    EXPECT_EQ(registry->registrations, 1);
    // Reached without a refresh() by the test, so enable() reads the registration again after
    // changing it.
    EXPECT_EQ(controller.state(), State::ready);
    EXPECT_FALSE(controller.isChanging());
    EXPECT_FALSE(controller.error());
}

TEST_F(Controller, EnableWhileApprovalIsNeededApprovesWithoutRegistering) {
    registry->current = HelperRegistration::requiresApproval;
    // The controller has not been refreshed and still holds notEnabled, so the choice of approving
    // rests on what the registry says during this call.
    controller.enable();
    EXPECT_EQ(registry->approvals, 1);
    EXPECT_EQ(registry->registrations, 0);
}

TEST_F(Controller, ARegistrationThatNeedsApprovalIsSentThere) {
    // Registering succeeds here but leaves the unit waiting, so the same enable() goes on to
    // approve. The fake's approve() does not change the registration, hence needsApproval at the
    // end.
    registry->afterRegistration = HelperRegistration::requiresApproval;
    controller.enable();
    EXPECT_EQ(registry->approvals, 1);
    EXPECT_EQ(controller.state(), State::needsApproval);
}

TEST_F(Controller, AFailedRegistrationThatNeedsApprovalDropsTheFailure) {
    registry->registerFailure = "pending";
    // What the registry says after the throw decides: with requiresApproval the text "pending" is
    // dropped and approval follows. In the next test the registration stays notRegistered, and the
    // failure is kept.
    registry->afterFailedRegistration = HelperRegistration::requiresApproval;
    controller.enable();
    EXPECT_EQ(registry->approvals, 1);
    EXPECT_FALSE(controller.error());
}

TEST_F(Controller, AFailedRegistrationIsReported) {
    registry->registerFailure = "The administrator authentication was dismissed.";
    controller.enable();
    EXPECT_EQ(controller.error(), "Couldn\u2019t enable the memory helper: The administrator "
                                  "authentication was dismissed.");
    EXPECT_EQ(controller.state(), State::notEnabled);
    EXPECT_FALSE(controller.isChanging());
}

TEST_F(Controller, AFailedApprovalIsReported) {
    registry->current = HelperRegistration::requiresApproval;
    registry->approveFailure = "The administrator authentication failed.";
    controller.enable();
    // Approval is part of enable(), so its failure carries the same opening words as a failed
    // registration.
    EXPECT_EQ(controller.error(),
              "Couldn\u2019t enable the memory helper: The administrator authentication failed.");
}

TEST_F(Controller, DisableRemovesTheRegistration) {
    registry->current = HelperRegistration::enabled;
    controller.refresh();
    controller.disable();
    EXPECT_EQ(registry->unregistrations, 1);
    EXPECT_EQ(controller.state(), State::notEnabled);
    // Changed behind the controller, which still holds notEnabled. The second disable() asks the
    // registry all the same, as the reported failure shows.
    registry->current = HelperRegistration::enabled;
    registry->unregisterFailure = "Access denied";
    controller.disable();
    EXPECT_EQ(controller.error(), "Couldn\u2019t disable the memory helper: Access denied");
}

TEST_F(Controller, ANewChangeClearsTheLastError) {
    registry->registerFailure = "no";
    controller.enable();
    ASSERT_TRUE(controller.error());
    // The second attempt succeeds, so an error still present afterwards could only be the old one.
    registry->registerFailure.reset();
    controller.enable();
    EXPECT_FALSE(controller.error());
}

TEST_F(Controller, ASecondChangeWhileOneRunsDoesNothing) {
    // Must be set before the thread starts, or the registration could finish before the test has
    // looked.
    registry->holdRegistration = true;
    std::thread first([&] { controller.enable(); });
    ASSERT_TRUE(testing::eventually([&] { return registry->registrations == 1; }));
    EXPECT_TRUE(controller.isChanging());
    // Both calls must return at once, as the gate is opened only after them: one that waited for
    // the first change, or registered again, would hang the test.
    controller.enable();
    controller.disable();
    EXPECT_EQ(registry->registrations, 1);
    EXPECT_EQ(registry->unregistrations, 0);
    registry->gate.open();
    // Joined before the last checks, so that they see the finished change.
    first.join();
    EXPECT_FALSE(controller.isChanging());
    EXPECT_EQ(controller.state(), State::ready);
}

TEST_F(Controller, ShowSetupIsAFlagForTheWindow) {
    controller.setShowSetup(true);
    EXPECT_TRUE(controller.showSetup());
    controller.setShowSetup(true);
    // Two calls with the same value give one notification, as with an equal state.
    EXPECT_EQ(changes, 1);
}

} // namespace
} // namespace dornave
