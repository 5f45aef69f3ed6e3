#pragma once

// What the Settings screen and its cards show, as functions of the store's
// and the models' values: the memory helper's sheet and panel per state, the
// low-storage card's threshold rules, the AI tools section's switch rule and
// client configurations, and the Scanning cards' texts.

#include "MemoryHelperController.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace dornave::ui::SettingsText {

using HelperState = MemoryHelperController::State;

// --- the memory helper --------------------------------------------------------
QString helperTitle(HelperState state);
QString helperExplanation();
QString helperStatus(HelperState state);
// "checkmark.circle" when ready, else "lock.shield".
QString helperStatusSymbol(HelperState state);
QString helperReassurance();
std::optional<QString> helperWarning(HelperState state);

struct SheetButtons {
    QString dismiss;
    // None when the state has no main button.
    std::optional<QString> main;
    bool mainEnabled = false;
};
SheetButtons sheetButtons(HelperState state, bool changing);

struct PanelButtons {
    QString first;
    bool showDisable = false;
    bool disableEnabled = false;
};
PanelButtons panelButtons(HelperState state, bool changing);
QString helperAbout();

// --- low-storage alerts -------------------------------------------------------
// A whole decimal number, an optional sign and digits only, within 64 bits.
std::optional<std::int64_t> thresholdValue(const QString& text);
bool thresholdValid(const QString& text);
bool alertSwitchEnabled(bool on, bool changing, bool thresholdValid, bool notificationsAvailable);
bool applyEnabled(const QString& text, int storedGB, bool changing);
// "Checking startup disk…" or "{free} currently available"; none while off.
std::optional<QString> alertStatus(bool enabled, std::optional<std::int64_t> freeBytes);
QString alertAbout();

// --- AI tools (MCP) -----------------------------------------------------------
// `DornaveMCP` beside the running program, or where a build tree puts it.
QString serverPath(const QString& programFolder);
QString codexConfig(const QString& serverPath);
QString jsonConfig(const QString& serverPath);
bool aiSwitchEnabled(bool demo, bool sharing, bool ownIdentifier);
QString aiStatusText(const std::optional<QString>& status);

// --- Scanning -------------------------------------------------------------------
// "1 GB" for 1000, else "{n} MB".
QString thresholdText(std::int64_t minimumMB);
QString hiddenText(std::size_t count);
// Names Mole's analyzer only while an installed one is in use.
QString footerText(const QString& version, bool moleInUse);

} // namespace dornave::ui::SettingsText
