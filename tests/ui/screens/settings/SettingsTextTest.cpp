// The Settings screen's rules without a widget: the memory helper's buttons
// per state, the threshold field's reading, the alert card's enabling, and
// the AI tools section's switch rule and client configurations.

#include "screens/settings/SettingsText.h"

#include "data/StoredForm.h"

#include <gtest/gtest.h>

namespace dornave::testing {
namespace {

namespace SettingsText = ui::SettingsText;
using State = MemoryHelperController::State;

// Checks the Settings screen's rules as plain functions from state to texts and flags, mostly with
// tables of cases. Helper state and a changing flag decide the buttons of the sheet and the panel;
// the threshold's text is first read as a number and then judged by range, and that verdict also
// decides whether Apply is enabled. The client configurations are compared as text and, for JSON,
// parsed back to show that the path survives escaping. None of the tests needs a store or shares
// state with another.
TEST(SettingsText, HelperSheetAndPanelFollowTheState) {
    // An empty main means that the sheet shows no main button at all, which differs from a button
    // that is shown but disabled.
    struct Case {
        State state;
        bool changing;
        const char* title;
        const char* dismiss;
        std::optional<const char*> main;
        bool mainEnabled;
        const char* first;
        bool disableShown;
        bool disableEnabled;
    };
    // Three states appear twice, with and without a change under way. A change never alters a
    // label or hides a button; it only disables the ones that act. In the unavailable state the
    // main button stays visible but disabled.
    const std::vector<Case> cases = {
        {State::notEnabled, false, "Approve once. Use whenever.", "Not now", "Enable memory helper",
         true, "Set up memory helper", false, false},
        {State::notEnabled, true, "Approve once. Use whenever.", "Not now", "Enable memory helper",
         false, "Set up memory helper", false, false},
        {State::needsApproval, false, "Approve once. Use whenever.", "Not now",
         "Open the system approval", true, "Set up memory helper", true, true},
        {State::needsApproval, true, "Approve once. Use whenever.", "Not now",
         "Open the system approval", false, "Set up memory helper", true, false},
        {State::ready, false, "Memory cleanup is ready", "Done", std::nullopt, false,
         "View helper details", true, true},
        {State::ready, true, "Memory cleanup is ready", "Done", std::nullopt, false,
         "View helper details", true, false},
        {State::unavailable, false, "Approve once. Use whenever.", "Not now",
         "Enable memory helper", false, "Set up memory helper", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.state)) + (c.changing ? ", changing" : ""));
        EXPECT_EQ(SettingsText::helperTitle(c.state), QString::fromUtf8(c.title));
        const auto sheet = SettingsText::sheetButtons(c.state, c.changing);
        EXPECT_EQ(sheet.dismiss, QString::fromUtf8(c.dismiss));
        // Presence is compared separately from the label, so a button that appears in the ready
        // state by mistake is reported too.
        EXPECT_EQ(sheet.main.has_value(), c.main.has_value());
        if (c.main) {
            EXPECT_EQ(*sheet.main, QString::fromUtf8(*c.main));
        }
        EXPECT_EQ(sheet.mainEnabled, c.mainEnabled);
        const auto panel = SettingsText::panelButtons(c.state, c.changing);
        EXPECT_EQ(panel.first, QString::fromUtf8(c.first));
        EXPECT_EQ(panel.showDisable, c.disableShown);
        EXPECT_EQ(panel.disableEnabled, c.disableEnabled);
    }
    EXPECT_EQ(SettingsText::helperStatus(State::unavailable),
              QStringLiteral("Signed app required"));
    // What to open to use the helper is an administrator's installation.
    EXPECT_EQ(SettingsText::helperWarning(State::unavailable),
              QStringLiteral("Open Dornave installed system-wide by an administrator to enable "
                             "this feature."));
    // Only the absence of a warning is asked for in the ready state, as there is nothing left for
    // the user to do.
    EXPECT_FALSE(SettingsText::helperWarning(State::ready));
    EXPECT_EQ(SettingsText::helperExplanation(),
              QStringLiteral("Dornave\u2019s memory helper clears cached RAM when you ask. An "
                             "administrator approves it once to avoid entering your password "
                             "for each cleanup."));
    EXPECT_EQ(SettingsText::helperStatusSymbol(State::ready), QStringLiteral("checkmark.circle"));
    EXPECT_EQ(SettingsText::helperStatusSymbol(State::notEnabled), QStringLiteral("lock.shield"));
}

// Reading and judging are separate: thresholdValue returns whole numbers even out of range, and
// thresholdValid then accepts 1 to 100,000. So 0 and -5 have a value but are not valid.
TEST(SettingsText, TheThresholdIsAWholeNumberFromOneToOneHundredThousand) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
        bool valid;
    };
    // A leading sign is accepted, but not a sign alone, and spaces, separators, fractions and
    // exponents are refused. The largest 64-bit number is still read, whereas the 30-digit one
    // does not fit and gives no value instead of a wrapped one.
    const std::vector<Case> cases = {
        {"", std::nullopt, false},
        {"0", 0, false},
        {"1", 1, true},
        {"100000", 100'000, true},
        {"100001", 100'001, false},
        {"+25", 25, true},
        {"-5", -5, false},
        {"abc", std::nullopt, false},
        {"1.5", std::nullopt, false},
        {"1e3", std::nullopt, false},
        {"100,000", std::nullopt, false},
        {" 20", std::nullopt, false},
        {"+", std::nullopt, false},
        {"-", std::nullopt, false},
        {"9223372036854775807", 9'223'372'036'854'775'807, false},
        {"123456789012345678901234567890", std::nullopt, false},
        // Digits of other scripts are no decimal digits here.
        {"\u0662\u0660", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SettingsText::thresholdValue(QString::fromUtf8(c.text)), c.value);
        EXPECT_EQ(SettingsText::thresholdValid(QString::fromUtf8(c.text)), c.valid);
    }
}

// The first two arguments are whether the alert is on and whether a switch is under way. The last
// two are the conditions for turning it on, and both must hold.
TEST(SettingsText, TheAlertSwitchAndApplyFollowTheModel) {
    // Off: only with a valid threshold where notifications can be posted.
    EXPECT_TRUE(SettingsText::alertSwitchEnabled(false, false, true, true));
    EXPECT_FALSE(SettingsText::alertSwitchEnabled(false, false, false, true));
    EXPECT_FALSE(SettingsText::alertSwitchEnabled(false, false, true, false));
    // On: it can always be switched off, unless a switch is under way.
    EXPECT_TRUE(SettingsText::alertSwitchEnabled(true, false, false, false));
    // A switch under way wins over everything else, even with both conditions met.
    EXPECT_FALSE(SettingsText::alertSwitchEnabled(true, true, true, true));

    // Apply needs a valid number that differs from the stored one: 35 against 35 changes nothing.
    // The last flag blocks it even for a good new value, and 0 differs but is out of range.
    EXPECT_FALSE(SettingsText::applyEnabled(QStringLiteral("35"), 35, false));
    EXPECT_TRUE(SettingsText::applyEnabled(QStringLiteral("36"), 35, false));
    EXPECT_FALSE(SettingsText::applyEnabled(QStringLiteral("36"), 35, true));
    EXPECT_FALSE(SettingsText::applyEnabled(QStringLiteral("0"), 35, false));

    // With the alert off there is no status, even though an available size is known. With it on, a
    // missing size means that the first measurement is still to come.
    EXPECT_FALSE(SettingsText::alertStatus(false, 5));
    EXPECT_EQ(SettingsText::alertStatus(true, std::nullopt),
              QStringLiteral("Checking startup disk\u2026"));
    EXPECT_EQ(SettingsText::alertStatus(true, 52'780'000'000),
              QStringLiteral("52.78 GB currently available"));
}

// The path is put into two formats with their own quoting, and an unescaped quote or backslash
// would break the client's file or name another program.
TEST(SettingsText, ClientConfigurationsNameTheServerExactly) {
    struct Case {
        const char* path;
        const char* quoted;
    };
    // Quotes, backslashes and tabs are escaped. Spaces and accented letters stay as they are, so
    // the user can still recognise the path.
    const std::vector<Case> cases = {
        {"/usr/lib/dornave/DornaveMCP", "\"/usr/lib/dornave/DornaveMCP\""},
        {"/opt/a \"b\"/DornaveMCP", "\"/opt/a \\\"b\\\"/DornaveMCP\""},
        {"/opt/back\\slash/DornaveMCP", "\"/opt/back\\\\slash/DornaveMCP\""},
        {"/home/jos\u00E9/\u00FCber/DornaveMCP", "\"/home/jos\u00E9/\u00FCber/DornaveMCP\""},
        {"/tmp/tab\there", "\"/tmp/tab\\there\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(SettingsText::codexConfig(path),
                  QStringLiteral("[mcp_servers.dornave]\ncommand = ") +
                      QString::fromUtf8(c.quoted) + QStringLiteral("\n"));
        const QString json = SettingsText::jsonConfig(path);
        EXPECT_TRUE(json.endsWith(QLatin1Char('}')));
        // Key order and the form of slashes are checked in the raw text, because parsing would
        // hide both: a slash written with a backslash reads back as the same path.
        EXPECT_LT(json.indexOf(QStringLiteral("\"args\"")),
                  json.indexOf(QStringLiteral("\"command\"")));
        EXPECT_FALSE(json.contains(QStringLiteral("\\/")));
        const Json parsed = Json::parse(json.toStdString());
        EXPECT_EQ(parsed["mcpServers"]["dornave"]["command"], std::string(c.path));
        // This also backs the order check above. If args were absent, its index would be -1 and
        // that comparison would still pass.
        EXPECT_EQ(parsed["mcpServers"]["dornave"]["args"], Json::array());
        // The server entry must sit under one top-level key, with nothing beside it.
        EXPECT_EQ(parsed.size(), 1u);
    }
}

// The switch is enabled when the first flag is false and at least one of the other two is true.
// The first flag overrides both.
TEST(SettingsText, TheAISwitchAndTheScanningTexts) {
    EXPECT_FALSE(SettingsText::aiSwitchEnabled(true, true, true));
    EXPECT_TRUE(SettingsText::aiSwitchEnabled(false, true, false));
    EXPECT_TRUE(SettingsText::aiSwitchEnabled(false, false, true));
    EXPECT_FALSE(SettingsText::aiSwitchEnabled(false, false, false));
    EXPECT_EQ(SettingsText::aiStatusText(std::nullopt), QStringLiteral("AI access is off"));

    // The threshold is given in megabytes with a decimal step, so 1000 and not 1024 becomes 1 GB.
    EXPECT_EQ(SettingsText::thresholdText(1000), QStringLiteral("1 GB"));
    EXPECT_EQ(SettingsText::thresholdText(500), QStringLiteral("500 MB"));
    EXPECT_EQ(SettingsText::thresholdText(250), QStringLiteral("250 MB"));
    // Zero takes the plural, as in the file counts of the Overview.
    EXPECT_EQ(SettingsText::hiddenText(0), QStringLiteral("0 suggestions hidden"));
}

} // namespace
} // namespace dornave::testing
