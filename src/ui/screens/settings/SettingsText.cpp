/*
 * Turns the state of the memory helper, the storage alert, AI access and the scan settings into
 * the words and button states that Settings shows. The functions hold no state of their own;
 * serverPath also looks at the disk. For the low-storage number, thresholdValue parses,
 * thresholdValid adds the range and applyEnabled compares the result with the stored amount, so
 * all three agree on what a number is. codexConfig and jsonConfig each wrap a server path in the
 * form their client reads.
 */
#include "screens/settings/SettingsText.h"

#include "data/StoredForm.h"
#include "model/Format.h"

#include <QFileInfo>

#include <charconv>
#include <string>

namespace dornave::ui::SettingsText {

QString helperTitle(HelperState state) {
    return state == HelperState::ready ? QStringLiteral("Memory cleanup is ready")
                                       : QStringLiteral("Approve once. Use whenever.");
}

QString helperExplanation() {
    return QStringLiteral("Dornave\u2019s memory helper clears cached RAM when you ask. An "
                          "administrator approves it once to avoid entering your password for "
                          "each cleanup.");
}

QString helperStatus(HelperState state) {
    const std::string_view title = toString(state);
    // A string_view need not end in a null byte, so its length is passed along.
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

QString helperStatusSymbol(HelperState state) {
    return state == HelperState::ready ? QStringLiteral("checkmark.circle")
                                       : QStringLiteral("lock.shield");
}

QString helperReassurance() {
    return QStringLiteral("The helper only clears cached memory. It cannot run arbitrary commands "
                          "or delete your files. You can turn it off in Settings.");
}

std::optional<QString> helperWarning(HelperState state) {
    if (state != HelperState::unavailable) {
        return std::nullopt;
    }
    return QStringLiteral(
        "Open Dornave installed system-wide by an administrator to enable this feature.");
}

SheetButtons sheetButtons(HelperState state, bool changing) {
    switch (state) {
    case HelperState::notEnabled:
        return {QStringLiteral("Not now"), QStringLiteral("Enable memory helper"), !changing};
    case HelperState::needsApproval:
        return {QStringLiteral("Not now"), QStringLiteral("Open the system approval"), !changing};
    case HelperState::ready:
        // Ready is the one state without a main button; there is nothing left to approve.
        return {QStringLiteral("Done"), std::nullopt, false};
    case HelperState::unavailable:
        break;
    }
    // Unavailable keeps the main button in view but disabled, whatever `changing` says.
    return {QStringLiteral("Not now"), QStringLiteral("Enable memory helper"), false};
}

PanelButtons panelButtons(HelperState state, bool changing) {
    // A helper still waiting for approval can be disabled too, though its first button reads "Set
    // up memory helper". While a change is running the button stays visible and is only greyed
    // out.
    const bool disable = state == HelperState::ready || state == HelperState::needsApproval;
    return {state == HelperState::ready ? QStringLiteral("View helper details")
                                        : QStringLiteral("Set up memory helper"),
            disable, disable && !changing};
}

QString helperAbout() {
    return QStringLiteral(
        "An administrator approves the helper once to clear cached RAM without "
        "repeated passwords. Only the fixed cache-clearing operation is available to the "
        "helper.");
}

std::optional<std::int64_t> thresholdValue(const QString& text) {
    const std::string bytes = text.toStdString();
    std::size_t start = 0;
    if (!bytes.empty() && (bytes[0] == '+' || bytes[0] == '-')) {
        start = 1;
    }
    // Refuses an empty text and a lone sign alike. Past this point there is at least one byte,
    // which the reads of bytes[0] below rely on.
    if (start == bytes.size()) {
        return std::nullopt;
    }
    // Checked byte by byte on UTF-8, so spaces, separators and digits of other scripts are
    // refused: "1 000" and "1.5" give none.
    for (std::size_t i = start; i < bytes.size(); ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') {
            return std::nullopt;
        }
    }
    // from_chars takes no "+", and refuses what lies outside 64 bits.
    const char* first = bytes.data() + (bytes[0] == '+' ? 1 : 0);
    std::int64_t value = 0;
    // A minus sign is left for from_chars to read, so "-5" gives -5 and "+5" gives 5.
    const auto [end, error] = std::from_chars(first, bytes.data() + bytes.size(), value);
    if (error != std::errc() || end != bytes.data() + bytes.size()) {
        return std::nullopt;
    }
    return value;
}

bool thresholdValid(const QString& text) {
    const std::optional<std::int64_t> value = thresholdValue(text);
    // Zero and negative numbers parse but fail here: "0" and "100001" are invalid, "1" and
    // "100000" are valid.
    return value && *value >= 1 && *value <= 100'000;
}

bool alertSwitchEnabled(bool on, bool changing, bool valid, bool notificationsAvailable) {
    if (changing) {
        return false;
    }
    // An alert that is on can be switched off even when its threshold is invalid or notifications
    // are unavailable; only switching on needs both.
    return on || (valid && notificationsAvailable);
}

bool applyEnabled(const QString& text, int storedGB, bool changing) {
    // The validity test must come first, since it guarantees the value read after it. Numbers are
    // compared, not texts: "+50" against a stored 50 leaves nothing to apply.
    return thresholdValid(text) && *thresholdValue(text) != storedGB && !changing;
}

std::optional<QString> alertStatus(bool enabled, std::optional<std::int64_t> freeBytes) {
    if (!enabled) {
        return std::nullopt;
    }
    if (!freeBytes) {
        return QStringLiteral("Checking startup disk\u2026");
    }
    return QString::fromStdString(Format::bytes(*freeBytes)) +
           QStringLiteral(" currently available");
}

QString alertAbout() {
    return QStringLiteral(
        "Checks the startup disk every minute while Dornave is running, including in the menu bar "
        "with its window closed. Quit Dornave to stop monitoring. One notification is sent when "
        "available space falls below your threshold; it resets after space recovers by 5 GB above "
        "that threshold. GB uses decimal units. Do Not Disturb and the system notification "
        "settings "
        "control how alerts appear.");
}

QString serverPath(const QString& programFolder) {
    const QString beside = programFolder + QStringLiteral("/DornaveMCP");
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    // A build tree keeps each program in a folder of its own.
    const QString built =
        QFileInfo(programFolder + QStringLiteral("/../mcp/DornaveMCP")).absoluteFilePath();
    if (QFileInfo(built).isExecutable()) {
        return built;
    }
    // With neither program found, the path beside the running one is still returned, so callers
    // get a path to show in any case.
    return beside;
}

QString codexConfig(const QString& serverPath) {
    std::string quoted;
    try {
        // Dumping the path as a JSON string adds the quotes and escapes any quote or backslash
        // within it.
        quoted = Json(serverPath.toStdString()).dump();
    } catch (const std::exception&) {
        quoted.clear();
    }
    return QStringLiteral("[mcp_servers.dornave]\ncommand = ") + QString::fromStdString(quoted) +
           QStringLiteral("\n");
}

QString jsonConfig(const QString& serverPath) {
    try {
        // Each pair of a name and a value becomes an object member: mcpServers holds dornave,
        // which holds command and an empty args list.
        const Json config = {
            {"mcpServers",
             {{"dornave", {{"command", serverPath.toStdString()}, {"args", Json::array()}}}}}};
        return QString::fromStdString(config.dump(2));
    } catch (const std::exception&) {
        return {};
    }
}

bool aiSwitchEnabled(bool demo, bool sharing, bool ownIdentifier) {
    if (demo) {
        return false;
    }
    // Sharing that is already on can be turned off without an identifier; only turning it on needs
    // one.
    return sharing || ownIdentifier;
}

QString aiStatusText(const std::optional<QString>& status) {
    return status.value_or(QStringLiteral("AI access is off"));
}

QString thresholdText(std::int64_t minimumMB) {
    // Only exactly 1000 is shown in GB: 500 gives "500 MB" and 2000 gives "2000 MB".
    return minimumMB == 1000 ? QStringLiteral("1 GB") : QStringLiteral("%1 MB").arg(minimumMB);
}

QString hiddenText(std::size_t count) {
    return count == 1 ? QStringLiteral("1 suggestion hidden")
                      : QStringLiteral("%1 suggestions hidden").arg(count);
}

QString footerText(const QString& version, bool moleInUse) {
    if (!moleInUse) {
        return QStringLiteral("Dornave ") + version;
    }
    return QStringLiteral("Dornave ") + version +
           QStringLiteral(" \u00B7 Storage analysis uses Mole\u2019s analyzer; Dornave is "
                          "independent of the Mole project.");
}

} // namespace dornave::ui::SettingsText
