/*
 * Builds three settings panels that show a model and send the user's actions back to it. Each
 * constructor creates its widgets, connects them and the model's signals, and ends with refresh(),
 * which reads the model afresh and sets texts, visibility and enabled states from it. Clicks call
 * the model and leave the display to the signal that follows, so a panel does not show a state the
 * model has not taken on. Showing a panel also asks for current data or puts the stored value
 * back, except when the window system itself caused the show event.
 */
#include "screens/settings/SettingsCards.h"

#include "base/Launcher.h"
#include "base/MemorySignals.h"
#include "kit/ActionButton.h"
#include "kit/Activation.h"
#include "kit/Label.h"
#include "kit/OutsideText.h"
#include "kit/Surfaces.h"
#include "kit/Switch.h"
#include "kit/Theme.h"
#include "screens/settings/SettingsParts.h"
#include "screens/settings/SettingsText.h"
#include "screens/shared/Disclosure.h"
#include "sheets/MemoryHelperSetupSheet.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

namespace dornave::ui {

namespace {

using settings::row;
using settings::wrapped;

// Puts a wrapped explanatory text behind a title that opens it; the label gets no parent here, as
// it is handed to the Disclosure as its content.
Disclosure* disclosure(const QString& title, const QString& text, QWidget* parent) {
    QLabel* content = wrapped(text, 12, Theme::secondary(), nullptr);
    return new Disclosure(title, content, parent);
}

} // namespace

// --- the memory helper's panel ---------------------------------------------------

MemoryHelperSettings::MemoryHelperSettings(AppStore& store, QWidget* parent)
    : QWidget(parent)
    , store_(store) {
    setObjectName(QStringLiteral("memoryHelperSettings"));
    QVBoxLayout* column = fillWithPanel(this, 10)->contentLayout();
    QHBoxLayout* header = row(column);
    header->addWidget(
        styledLabel(QStringLiteral("Memory cleanup"), 14, QFont::DemiBold, Theme::ink(), this), 0,
        Qt::AlignVCenter);
    header->addStretch(1);
    state_ = styledLabel({}, 12, QFont::Normal, Theme::secondary(), this);
    header->addWidget(state_, 0, Qt::AlignVCenter);
    column->addWidget(
        disclosure(QStringLiteral("About the memory helper"), SettingsText::helperAbout(), this));
    QHBoxLayout* buttons = row(column);
    // The title is left empty because it depends on the helper's state; refresh() sets it before
    // the constructor ends.
    setup_ = new ActionButton(QString(), ActionStyle{}, this);
    disable_ = new ActionButton(QStringLiteral("Disable helper"), ActionStyle{}, this);
    buttons->addWidget(setup_, 0, Qt::AlignVCenter);
    buttons->addWidget(disable_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    error_ = wrapped({}, 12, Theme::negative(), this);
    error_->setObjectName(QStringLiteral("helperPanelError"));
    column->addWidget(error_);

    // Only raises the controller's flag for the setup sheet; the panel does not open the sheet
    // itself.
    connect(setup_, &QAbstractButton::clicked, this,
            [this] { store_.memoryCleanup().helper().setShowSetup(true); });
    connect(disable_, &QAbstractButton::clicked, this,
            [this] { store_.runHelperCall(&MemoryHelperController::disable); });
    // Changes in the helper reach the panel through this signal, including those that follow the
    // calls started above and below.
    connect(&MemorySignals::of(store_), &MemorySignals::helperChanged, this,
            &MemoryHelperSettings::refresh);
    // MemoryHelperController::refresh asks the helper for its state, whereas the panel's own
    // refresh() only redraws what the controller already holds.
    onReturn(this, [this] { store_.runHelperCall(&MemoryHelperController::refresh); });
    // Has to come last: refresh() uses the labels and both buttons without checking them for null.
    refresh();
}

void MemoryHelperSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored; only a show made by the application asks the helper again.
    if (!event->spontaneous()) {
        store_.runHelperCall(&MemoryHelperController::refresh);
    }
}

// Redraws the whole panel from the controller. The button titles and states come from
// panelButtons(), which also gets isChanging(), so a call in progress can affect them.
void MemoryHelperSettings::refresh() {
    const MemoryHelperController& helper = store_.memoryCleanup().helper();
    const auto state = helper.state();
    state_->setText(SettingsText::helperStatus(state));
    const SettingsText::PanelButtons buttons =
        SettingsText::panelButtons(state, helper.isChanging());
    setup_->setText(buttons.first);
    disable_->setVisible(buttons.showDisable);
    disable_->setEnabled(buttons.disableEnabled);
    const auto error = helper.error();
    // Without an error the row is hidden and its text emptied, so an old message does not linger
    // in the label.
    error_->setVisible(error.has_value());
    setPlainText(error_, QString::fromStdString(error.value_or(std::string())));
}

// --- low-storage alerts ------------------------------------------------------------

StorageAlertSettings::StorageAlertSettings(StorageAlerts& alerts, QWidget* parent)
    : QWidget(parent)
    , alerts_(alerts) {
    setObjectName(QStringLiteral("storageAlertSettings"));
    QVBoxLayout* column = fillWithPanel(this, 10)->contentLayout();
    QHBoxLayout* title = row(column);
    title->addWidget(
        styledLabel(QStringLiteral("Low storage alerts"), 14, QFont::DemiBold, Theme::ink(), this),
        0, Qt::AlignVCenter);
    title->addStretch(1);
    switch_ = new Switch(QStringLiteral("Low storage alerts"), this);
    title->addWidget(switch_, 0, Qt::AlignVCenter);

    QHBoxLayout* threshold = row(column);
    threshold->addWidget(
        styledLabel(QStringLiteral("Startup disk below"), 13, QFont::Normal, Theme::ink(), this), 0,
        Qt::AlignVCenter);
    field_ = settings::bareField(QStringLiteral("GB"),
                                 QStringLiteral("Low storage threshold in GB"), 13, 8);
    field_->setObjectName(QStringLiteral("thresholdField"));
    // The bare field is placed in a surface that supplies its frame; the surface, not the field,
    // goes into the row and carries the fixed width.
    ControlSurface* surface = controlSurface(field_, false);
    surface->setParent(this);
    surface->setFixedWidth(72);
    threshold->addWidget(surface, 0, Qt::AlignVCenter);
    threshold->addWidget(
        styledLabel(QStringLiteral("GB"), 13, QFont::Normal, Theme::secondary(), this), 0,
        Qt::AlignVCenter);
    threshold->addStretch(1);
    apply_ = new ActionButton(QStringLiteral("Apply"), ActionStyle{}, this);
    threshold->addWidget(apply_, 0, Qt::AlignVCenter);

    // The five message labels from here to error_ are all created up front, and refresh() decides
    // which of them show. Their order here is their order on screen, whichever combination is
    // visible.
    unavailable_ = wrapped(QStringLiteral("Open the installed Dornave to enable the system "
                                          "notifications."),
                           12, Theme::secondary(), this);
    column->addWidget(unavailable_);
    invalid_ = wrapped(QStringLiteral("Enter a whole number from 1 to 100,000 GB."), 12,
                       Theme::warning(), this);
    column->addWidget(invalid_);
    status_ = styledLabel({}, 12, QFont::Normal, Theme::secondary(), this);
    status_->setObjectName(QStringLiteral("alertStatus"));
    column->addWidget(status_);
    // The desktop has no notification settings pane to open: the row says
    // where the permission lives instead of offering a button.
    permission_ = wrapped(QStringLiteral("Notifications need the system permission. Allow them "
                                         "for Dornave in your desktop\u2019s notification "
                                         "settings."),
                          12, Theme::warning(), this);
    column->addWidget(permission_);
    error_ = wrapped({}, 12, Theme::negative(), this);
    error_->setObjectName(QStringLiteral("alertError"));
    column->addWidget(error_);
    column->addWidget(
        disclosure(QStringLiteral("When alerts are sent"), SettingsText::alertAbout(), this));

    // Filled before textChanged is connected, so this does not run refresh(); the call at the end
    // of the constructor covers it.
    field_->setText(QString::number(alerts_.thresholdGB()));
    // Every edit is judged at once: the warning, the switch and the Apply button all depend on the
    // text as typed.
    connect(field_, &QLineEdit::textChanged, this, &StorageAlertSettings::refresh);
    connect(field_, &QLineEdit::returnPressed, this, &StorageAlertSettings::apply);
    connect(apply_, &QAbstractButton::clicked, this, &StorageAlertSettings::apply);
    connect(switch_, &QAbstractButton::clicked, this, &StorageAlertSettings::switched);
    // A loop over a braced list needs a single element type, so these two signals must keep the
    // same signature.
    for (auto signal : {&StorageAlerts::freeBytesChanged, &StorageAlerts::errorChanged}) {
        connect(&alerts_, signal, this, &StorageAlertSettings::refresh);
    }
    connect(&alerts_, &StorageAlerts::isEnabledChanged, this, &StorageAlertSettings::refresh);
    // A new threshold updates the Apply button but not the field: refresh() never writes to the
    // field, so it cannot overwrite what is being typed.
    connect(&alerts_, &StorageAlerts::thresholdGBChanged, this, &StorageAlertSettings::refresh);
    connect(&alerts_, &StorageAlerts::notificationsAllowedChanged, this,
            &StorageAlertSettings::refresh);
    connect(&alerts_, &StorageAlerts::isChangingChanged, this, &StorageAlertSettings::refresh);
    connect(&alerts_, &StorageAlerts::isLowChanged, this, &StorageAlertSettings::refresh);
    onReturn(this, [this] { alerts_.check(); });
    refresh();
}

// Puts the stored threshold back when the panel is opened again, dropping text that was typed but
// not applied. With 20 stored and 50 typed, reopening shows 20. A spontaneous show, such as
// restoring the window, keeps the typed text.
void StorageAlertSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        field_->setText(QString::number(alerts_.thresholdGB()));
    }
}

// Combines the model's state with the text in the field, which is why both model signals and edits
// lead here. It must not change the field, whose textChanged signal would call it again.
void StorageAlertSettings::refresh() {
    const QString text = field_->text();
    const bool valid = SettingsText::thresholdValid(text);
    const bool available = alerts_.notificationsAvailable();
    // Setting the check state from code does not emit clicked, so switched() is not run by a
    // refresh.
    switch_->setChecked(alerts_.isEnabled());
    switch_->setEnabled(SettingsText::alertSwitchEnabled(alerts_.isEnabled(), alerts_.isChanging(),
                                                         valid, available));
    // Apply is judged on the text against the stored threshold as well as on a change in progress.
    apply_->setEnabled(
        SettingsText::applyEnabled(text, alerts_.thresholdGB(), alerts_.isChanging()));
    unavailable_->setVisible(!available);
    invalid_->setVisible(!valid);
    // There may be no status to tell; the row is then hidden and its text emptied.
    const auto status = SettingsText::alertStatus(alerts_.isEnabled(), alerts_.freeBytes());
    status_->setVisible(status.has_value());
    setPlainText(status_, status.value_or(QString()));
    // Only the text colour is replaced in a copy of the label's palette, so its other colours
    // stay. The colour is set on every refresh and so returns to normal when storage is no longer
    // low.
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, alerts_.isLow() ? Theme::warning() : Theme::secondary());
    status_->setPalette(palette);
    // The hint matters only once alerts are on, so a missing permission is not mentioned while
    // they are off.
    permission_->setVisible(alerts_.isEnabled() && !alerts_.notificationsAllowed());
    error_->setVisible(alerts_.error().has_value());
    setPlainText(error_, alerts_.error().value_or(QString()));
}

// Stores the typed threshold, or does nothing if the text is not valid. The check is repeated here
// because Return in the field and the switch both lead to this method without passing through the
// Apply button.
void StorageAlertSettings::apply() {
    if (const auto value = SettingsText::thresholdValue(field_->text());
        value && SettingsText::thresholdValid(field_->text())) {
        alerts_.setThreshold(*value);
    }
}

// Runs after a click, when the button has already flipped itself; `on` is the state the user asked
// for. The display is put back to the model's value, and isEnabledChanged moves it once the model
// has changed.
void StorageAlertSettings::switched(bool on) {
    // The switch shows the model, never its own click.
    switch_->setChecked(alerts_.isEnabled());
    // The typed threshold is stored before alerts are switched on, so they start with the number
    // on screen. With 20 stored and 50 typed, switching on sets 50 and then enables. Switching off
    // leaves a typed number unapplied.
    if (on) {
        apply();
    }
    alerts_.setEnabled(on);
}

// --- AI tools (MCP) -----------------------------------------------------------------

McpSettingsView::McpSettingsView(AppStore& store, std::shared_ptr<Launcher> launcher,
                                 QWidget* parent)
    : QWidget(parent)
    , store_(store)
    , launcher_(std::move(launcher)) {
    setObjectName(QStringLiteral("mcpSettings"));
    QVBoxLayout* column = fillWithPanel(this, 10)->contentLayout();
    QHBoxLayout* header = row(column);
    header->addWidget(
        styledLabel(QStringLiteral("AI tools (MCP)"), 14, QFont::DemiBold, Theme::ink(), this), 0,
        Qt::AlignVCenter);
    header->addStretch(1);
    switch_ = new Switch(QStringLiteral("Share scan metadata with AI tools"), this);
    header->addWidget(switch_, 0, Qt::AlignVCenter);
    column->addWidget(wrapped(
        QStringLiteral("Share names, locations, sizes, dates and review reasons with clients you "
                       "connect. Clients may send this metadata to their AI provider. No chat/file "
                       "contents, commands or removal access."),
        12, Theme::secondary(), this));
    status_ = wrapped({}, 11, Theme::secondary(), this);
    status_->setObjectName(QStringLiteral("aiStatus"));
    // Selectable, so that the status can be copied out of the panel.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(status_);
    QHBoxLayout* buttons = row(column);
    codex_ = new ActionButton(QStringLiteral("Copy Codex config"), ActionStyle{}, this);
    json_ = new ActionButton(QStringLiteral("Copy MCP JSON"), ActionStyle{}, this);
    buttons->addWidget(codex_);
    buttons->addWidget(json_);
    buttons->addStretch(1);

    // A local despite its trailing underscore; calling it `connect` would hide QObject::connect,
    // which is used further down.
    auto* connect_ = new QWidget;
    auto* connectColumn = new QVBoxLayout(connect_);
    connectColumn->setContentsMargins(0, 0, 0, 0);
    connectColumn->setSpacing(8);
    connectColumn->addWidget(wrapped(
        QStringLiteral("Install Dornave system-wide, enable sharing above, and refresh your "
                       "scans. Add this entry to your Codex MCP configuration, or use the JSON "
                       "configuration in another local MCP client. Restart the client after "
                       "setup. Sharing uses a capped, private metadata snapshot; timestamps and "
                       "partial results are included. Turn sharing off to revoke future reads. "
                       "Data already read by a client cannot be recalled."),
        12, Theme::secondary(), connect_));
    codexText_ = styledLabel({}, 11, QFont::Normal, Theme::ink(), connect_);
    codexText_->setObjectName(QStringLiteral("codexConfig"));
    // The fixed-pitch font replaces the one styledLabel() set, its size included, so the 11 px are
    // set again on a copy of it.
    codexText_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QFont mono = codexText_->font();
    mono.setPixelSize(11);
    codexText_->setFont(mono);
    codexText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connectColumn->addWidget(codexText_);
    auto* link =
        new ActionButton(QStringLiteral("Official Codex MCP setup"), ActionStyle{}, connect_);
    connectColumn->addWidget(link, 0, Qt::AlignLeft);
    column->addWidget(new Disclosure(QStringLiteral("Connect an AI tool"), connect_, this));

    // The switch first returns to the stored setting, and refresh() moves it when the setting
    // reports a change. If the setting stays as it was, the switch stays with it.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        switch_->setChecked(store_.settings().aiAccessEnabled());
        store_.settings().setAIAccessEnabled(on);
    });
    // Captured by value in the two handlers below, since this local is gone when the constructor
    // returns.
    const auto copy = [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    // The server's path is worked out at the time of the click, and the text goes to the clipboard
    // just as codexConfig() gives it.
    connect(codex_, &QAbstractButton::clicked, this,
            [this, copy] { copy(SettingsText::codexConfig(serverPath())); });
    connect(json_, &QAbstractButton::clicked, this,
            [this, copy] { copy(SettingsText::jsonConfig(serverPath())); });
    connect(link, &QAbstractButton::clicked, this, [this] {
        // The launcher may be null, in which case the link does nothing.
        if (launcher_) {
            launcher_->openUrl(QUrl(QStringLiteral("https://developers.openai.com/codex/mcp")));
        }
    });
    connect(&store_.settings(), &Settings::aiAccessEnabledChanged, this, &McpSettingsView::refresh);
    connect(&store_.settings(), &Settings::aiStatusChanged, this, &McpSettingsView::refresh);
    refresh();
}

// Compares the whole desktop file name, case included and without a ".desktop" ending. A run that
// sets another name, or none, does not count as the application, and refresh() passes that on to
// the switch's enabled state.
bool McpSettingsView::ownIdentifier() {
    return QGuiApplication::desktopFileName() == QLatin1String("org.dornave.app");
}

// Derived from the directory of the running executable, so the shown and copied configurations
// follow the place this copy runs from.
QString McpSettingsView::serverPath() const {
    return SettingsText::serverPath(QCoreApplication::applicationDirPath());
}

// Opening the panel publishes the inventory; a resulting change of status comes back through
// aiStatusChanged. Restoring the window does not publish again.
void McpSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        store_.settings().publishAIInventory();
    }
}

void McpSettingsView::refresh() {
    switch_->setChecked(store_.settings().aiAccessEnabled());
    // The switch's availability depends on demo data, the current setting and the application's
    // identity together.
    switch_->setEnabled(SettingsText::aiSwitchEnabled(
        store_.data().isDemo(), store_.settings().aiAccessEnabled(), ownIdentifier()));
    status_->setText(SettingsText::aiStatusText(store_.settings().aiStatus()));
    // Trimmed for display only, so that no blank line shows at the end of the label.
    codexText_->setText(SettingsText::codexConfig(serverPath()).trimmed());
}

} // namespace dornave::ui
