/*
 * Drives the panel that asks a local model to explain one file, with a fake model behind it that
 * can be held, made to fail or made unavailable. The fixture hands each panel the same file record
 * and the same fake; a test presses the button and waits for the answer or the error to arrive.
 * Calling hold() before a press keeps the run open so that the busy state can be seen, and
 * release() lets it finish. The visible texts are compared as one ordered list, which checks
 * wording, order and absence together.
 */
#include "screens/files/FileExplanationPanel.h"
#include "screens/files/WrappedText.h"

#include "kit/ActionButton.h"
#include "kit/BusyIndicator.h"
#include "kit/Theme.h"
#include "support/CleanPaths.h"
#include "support/FakeFileIntelligence.h"
#include "ui/support/Pixels.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

namespace dornave::ui {
namespace {

using testing::FakeFileIntelligence;
using testing::waitFor;

const QString kHeading = QStringLiteral("Local model");
// Shown as long as there is no answer, also during a run and above an error. An answer takes its
// place and brings kGuidance with it.
const QString kPlaceholder = QStringLiteral(
    "Uses name, type, size, age and parent folder name. Runs on this computer; contents "
    "aren\u2019t read.");
const QString kGuidance = QStringLiteral("Generated guidance. Verify in your file manager.");
const std::string kNotReady =
    "Ollama is running but has no chat model. Add one with `ollama pull`, then try again.";

class Panel : public ::testing::Test {
protected:
    // Returns the panel once its availability is known, since the button stays disabled until
    // then. EXPECT is used because ASSERT needs a function that returns void.
    std::unique_ptr<FileExplanationPanel> make() {
        auto panel = std::make_unique<FileExplanationPanel>(file, model);
        panel->resize(320, 400);
        panel->show();
        EXPECT_TRUE(waitFor([&] { return panel->availabilityKnown(); }));
        return panel;
    }
    // A real mouse click, so a disabled button ignores it as it would for a user.
    void press(FileExplanationPanel& panel) { QTest::mouseClick(panel.button(), Qt::LeftButton); }
    void TearDown() override {
        // The release must come first: waitForDone has no time limit here and would hang on a run
        // that is still held. The events are processed last, so that results already posted are
        // delivered while the fixture's members still exist.
        fake->release();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    // Declared before `model`, which is built from it: members are initialized in the order of
    // their declaration.
    std::shared_ptr<FakeFileIntelligence> fake = std::make_shared<FakeFileIntelligence>();
    LocalModel model{fake};
    const FileRecord file{.url = cleanPath("/home/u/Downloads/Tool.dmg"),
                          .bytes = 7,
                          .allocatedBytes = 8,
                          .modified = Date::now(),
                          .kind = FileKind::diskImage,
                          .identity = {}};
};

TEST_F(Panel, ANewPanelIsIdleAndAsksNothingUntilPressed) {
    // hold() keeps back explanations only. The availability still arrives below although nothing
    // is released.
    fake->hold();
    // Built directly, because make() would wait past the moment in which the button is still
    // disabled.
    FileExplanationPanel panel(file, model);
    // Until the availability is in, nothing can be started.
    EXPECT_FALSE(panel.button()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return panel.availabilityKnown(); }));
    EXPECT_EQ(panel.shownTexts(), (QStringList{kHeading, kPlaceholder, "Explain file"}));
    EXPECT_TRUE(panel.button()->isEnabled());
    EXPECT_EQ(panel.button()->actionStyle(), ActionStyle{});
    EXPECT_EQ(panel.request(), 0);
    // Gives a request that was started by mistake time to reach the fake before the counts are
    // read.
    QTest::qWait(50);
    EXPECT_TRUE(fake->explained().empty());
    EXPECT_EQ(fake->reasonCalls(), 1);
}

TEST_F(Panel, RunsOnceAtATimeAndShowsTheAnswer) {
    auto panel = make();
    // Held only after make(), and before the press, so the run stays open for the checks.
    fake->hold();
    press(*panel);
    EXPECT_TRUE(panel->isGenerating());
    EXPECT_EQ(panel->shownTexts(), (QStringList{kHeading, kPlaceholder, "Explaining\u2026"}));
    EXPECT_FALSE(panel->button()->isEnabled());
    EXPECT_TRUE(panel->findChild<BusyIndicator*>()->isVisible());
    // A press while running does nothing: the button is disabled.
    press(*panel);
    // The run reaches the fake some time after the press, so the test waits for it before
    // counting. The request number staying at 1 shows that the second press started nothing.
    ASSERT_TRUE(waitFor([&] { return fake->waiting() == 1; }));
    EXPECT_EQ(fake->explained().size(), 1u);
    EXPECT_EQ(panel->request(), 1);

    fake->release();
    ASSERT_TRUE(waitFor([&] { return !panel->isGenerating(); }));
    // The panel puts "Check: " before the second part of the answer, and the button changes to
    // "Explain again".
    EXPECT_EQ(panel->shownTexts(),
              (QStringList{kHeading, "A disk image holds software to install.",
                           "Check: Check whether the app is already installed.", kGuidance,
                           "Explain again"}));
    EXPECT_FALSE(panel->findChild<BusyIndicator*>()->isVisible());
    EXPECT_TRUE(panel->button()->isEnabled());
    EXPECT_EQ(fake->explained().front(), file);
}

// A new request clears the earlier answer: kept above a failure, it would
// read as the answer to the request that failed.
TEST_F(Panel, ANewRequestClearsTheEarlierAnswerSoAFailureStandsAlone) {
    auto panel = make();
    press(*panel);
    ASSERT_TRUE(waitFor([&] { return panel->explanation().has_value(); }));
    fake->failWith("Ollama couldn\u2019t answer: curl: (7) Failed to connect");
    // Without the hold the failure could arrive before the texts in between are compared.
    fake->hold();
    press(*panel);
    EXPECT_EQ(panel->shownTexts(), (QStringList{kHeading, kPlaceholder, "Explaining\u2026"}))
        << "the earlier answer is gone while the new one is asked for";
    fake->release();
    ASSERT_TRUE(waitFor([&] { return !panel->isGenerating(); }));
    EXPECT_FALSE(panel->explanation());
    EXPECT_EQ(
        panel->shownTexts(),
        (QStringList{kHeading, kPlaceholder,
                     "Ollama couldn\u2019t answer: curl: (7) Failed to connect", "Explain file"}));
    auto* error = panel->findChild<WrappedText*>(QStringLiteral("error"));
    EXPECT_EQ(error->palette().color(QPalette::Text), Theme::negative());
    // The next run clears the error while it runs.
    fake->hold();
    press(*panel);
    // The run is still held when the test ends; TearDown releases it.
    EXPECT_FALSE(error->isVisibleTo(panel.get()));
}

TEST_F(Panel, AFailureWithoutAnAnswerKeepsExplainFile) {
    // A failure set this early touches only the answer. The availability still comes in and the
    // button takes the press.
    fake->failWith("Ollama\u2019s answer couldn\u2019t be read. Try again.");
    auto panel = make();
    press(*panel);
    ASSERT_TRUE(waitFor([&] { return panel->error().has_value(); }));
    EXPECT_EQ(
        panel->shownTexts(),
        (QStringList{kHeading, kPlaceholder,
                     "Ollama\u2019s answer couldn\u2019t be read. Try again.", "Explain file"}));
}

TEST_F(Panel, UnavailableDisablesTheButtonAndComingBackReadsItAgain) {
    // Set before make(), because a panel asks for the availability as soon as it is built.
    fake->setReason(kNotReady);
    auto panel = make();
    EXPECT_EQ(panel->shownTexts(), (QStringList{kHeading, kPlaceholder, "Explain file",
                                                QString::fromStdString(kNotReady)}));
    EXPECT_FALSE(panel->button()->isEnabled());
    press(*panel);
    EXPECT_EQ(panel->request(), 0);

    fake->setReason(std::nullopt);
    // Active without having left is no return, and the application's first
    // activation is the state the panel was made in.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::qWait(50);
    // Still the one call from the panel's construction, so the reason that has since been cleared
    // goes unnoticed and the button stays off.
    EXPECT_EQ(fake->reasonCalls(), 1);
    EXPECT_FALSE(panel->button()->isEnabled());
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    QTest::qWait(50);
    EXPECT_EQ(fake->reasonCalls(), 1);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(waitFor([&] { return panel->button()->isEnabled(); }));
    // Only the change from inactive to active asks again, and asks once: the count goes from 1 to
    // 2.
    EXPECT_EQ(fake->reasonCalls(), 2);
    EXPECT_EQ(panel->shownTexts(), (QStringList{kHeading, kPlaceholder, "Explain file"}));
}

TEST_F(Panel, AnAnswerStaysWhenExplanationsBecomeUnavailable) {
    auto panel = make();
    press(*panel);
    ASSERT_TRUE(waitFor([&] { return panel->explanation().has_value(); }));
    fake->setReason(kNotReady);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // Leaving and returning makes the panel read the availability again, this time with a reason.
    // The answer must stay, with the reason added below the button.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(waitFor([&] { return panel->unavailableReason().has_value(); }));
    EXPECT_EQ(panel->shownTexts(),
              (QStringList{kHeading, "A disk image holds software to install.",
                           "Check: Check whether the app is already installed.", kGuidance,
                           "Explain again", QString::fromStdString(kNotReady)}));
    EXPECT_FALSE(panel->button()->isEnabled());
}

TEST_F(Panel, DestroyingItMidRunStopsTheRunAndDropsItsResult) {
    auto panel = make();
    fake->hold();
    press(*panel);
    ASSERT_TRUE(waitFor([&] { return fake->waiting() == 1; }));
    // The QPointer turns null when the panel is destroyed, which a plain pointer could not show.
    QPointer<FileExplanationPanel> watched = panel.get();
    panel.reset();
    EXPECT_TRUE(watched.isNull());
    // Nothing has called release(), so the run can only end because destroying the panel stopped
    // it.
    ASSERT_TRUE(waitFor([&] { return fake->waiting() == 0; }));
    EXPECT_EQ(fake->stopped(), 1);
    // Drains the pool and then the event queue, so a late result meant for the destroyed panel
    // would turn up here.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();

    // The next file's panel starts idle.
    auto next = make();
    EXPECT_EQ(next->shownTexts(), (QStringList{kHeading, kPlaceholder, "Explain file"}));
}

TEST_F(Panel, LongAnswersShowWholeAndCanBeSelected) {
    // Both texts are single words without a place to break, the hard case for wrapping.
    const std::string summary(500, 's');
    const std::string check(280, 'c');
    fake->answerWith({summary, check});
    auto panel = make();
    press(*panel);
    ASSERT_TRUE(waitFor([&] { return panel->explanation().has_value(); }));
    auto* shownSummary = panel->findChild<WrappedText*>(QStringLiteral("summary"));
    auto* shownCheck = panel->findChild<WrappedText*>(QStringLiteral("check"));
    EXPECT_EQ(shownSummary->toPlainText().toStdString(), summary);
    EXPECT_EQ(shownCheck->toPlainText().toStdString(), "Check: " + check);
    for (WrappedText* text : {shownSummary, shownCheck}) {
        EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_FALSE(text->acceptRichText());
    }
    // At the inspector's width the one long word breaks onto lines of its
    // own, each as high as the text needs, and asks for no more width.
    panel->resize(288, 600);
    panel->show();
    QCoreApplication::processEvents();
    // A larger minimum would force the inspector wider than its pane.
    EXPECT_LE(panel->minimumSizeHint().width(), 288);
    EXPECT_GT(shownSummary->lineCount(), 5);
    EXPECT_GE(shownSummary->height(), static_cast<int>(shownSummary->document()->size().height()));
}

TEST_F(Panel, MarkupInAnAnswerIsShownAsText) {
    fake->answerWith({"<b>bold</b>", "&amp;"});
    auto panel = make();
    press(*panel);
    ASSERT_TRUE(waitFor([&] { return panel->explanation().has_value(); }));
    // If the answer were read as markup, the plain text would be "bold" without its tags.
    EXPECT_EQ(panel->findChild<WrappedText*>(QStringLiteral("summary"))->toPlainText(),
              "<b>bold</b>");
}

} // namespace
} // namespace dornave::ui
