/*
 * Lays out the Settings screen: a header with three category tabs above one scrolling page of
 * cards. Choosing a tab calls setCategory, and rebuild then replaces the whole page. The cards
 * write user choices to the store, and the store's change signals call the refresh methods, which
 * bring the widgets up to date. Those methods find widgets by object name, and skip cards that the
 * current page doesn't have. The Scanning page's rules and Mole cards start empty and are filled
 * by their first refresh. After a layout change, orderTabs links the focus chain again.
 */
#include "screens/settings/SettingsView.h"

#include "kit/ActionButton.h"
#include "kit/Activation.h"
#include "kit/ControlMenu.h"
#include "kit/Label.h"
#include "kit/OutsideText.h"
#include "kit/ScreenTitle.h"
#include "kit/SectionTab.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "model/Format.h"
#include "platform/CommandLine.h"
#include "screens/settings/SettingsCards.h"
#include "screens/settings/SettingsParts.h"
#include "screens/settings/SettingsText.h"
#include "screens/shared/Disclosure.h"
#include "screens/shared/ElidedLabel.h"
#include "storage/MoleClient.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace dornave::ui {

namespace {

using settings::row;
using settings::wrapped;

constexpr int kMaximumWidth = 900;
constexpr const char* kMoleProject = "https://github.com/tw93/Mole";

// Whether scans use an installed Mole analyzer: the one the settings name, or
// one found in its usual places.
bool moleInUse(AppStore& store) {
    const std::string custom = store.settings().molePath();
    // An empty setting is passed on as no path rather than as an empty one, which is what makes
    // the client look in the usual places.
    return MoleClient::executable(custom.empty() ? std::nullopt : std::optional(custom))
        .has_value();
}

// A card: a Panel holding a column at `spacing`.
Panel* card(QVBoxLayout*& column, int spacing = 10) {
    // Hands back two things: the panel as the result and its column through the reference. The
    // panel has no parent until the caller adds it to a layout.
    auto* panel = new Panel;
    column = panel->contentLayout();
    column->setSpacing(spacing);
    return panel;
}

QLabel* cardTitle(const QString& text) {
    return styledLabel(text, 14, QFont::DemiBold, Theme::ink());
}

QString pathText(const std::string& path) {
    return QString::fromStdString(Format::path(std::filesystem::path(path)));
}

// The widgets Tab stops at, in the order their layouts show them.
void collectTabStops(const QLayout* layout, std::vector<QWidget*>& stops) {
    // Walks depth first, and a widget is added before what it contains, so the list follows
    // reading order. Spacers are neither widget nor layout and are passed over.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            // A widget with a focus proxy hands its focus on to another widget, so it is no stop
            // of its own.
            if ((widget->focusPolicy() & Qt::TabFocus) != 0 && widget->focusProxy() == nullptr) {
                stops.push_back(widget);
            }
            // A scroll area holds its content outside any layout, so the walk has to step into it
            // explicitly. Without this, nothing on the settings page would be collected, only the
            // header's tabs.
            auto* scroll = qobject_cast<QScrollArea*>(widget);
            QWidget* inside = scroll != nullptr ? scroll->widget() : widget;
            if (inside != nullptr && inside->layout() != nullptr) {
                collectTabStops(inside->layout(), stops);
            }
        } else if (QLayout* inner = item->layout()) {
            collectTabStops(inner, stops);
        }
    }
}

} // namespace

QString SettingsView::title(Category category) {
    switch (category) {
    case Category::scanning:
        return QStringLiteral("Scanning");
    case Category::system:
        return QStringLiteral("System");
    case Category::ai:
        // Leaves the switch for the return below, which also gives the function a result on every
        // path.
        break;
    }
    return QStringLiteral("AI & integrations");
}

SettingsView::FileChooser SettingsView::dialogChooser() {
    // The choice is a function handed to the constructor, so a caller can put another in place of
    // this dialog. It returns none when the user cancels, which the Choose button takes as no
    // change.
    return [](QWidget* parent) -> std::optional<QString> {
        const QString chosen = QFileDialog::getOpenFileName(
            parent,
            QStringLiteral("Select a trusted Mole (mo) executable. Dornave runs it to read disk "
                           "reports."));
        if (chosen.isEmpty()) {
            return std::nullopt;
        }
        return chosen;
    };
}

SettingsView::SettingsView(const ScreenContext& context, QWidget* parent, FileChooser chooseFile)
    : QWidget(parent)
    , store_(context.store)
    , launcher_(context.launcher)
    , readsModel_(context.intelligence != nullptr)
    , chooseFile_(std::move(chooseFile)) {
    setObjectName(QStringLiteral("screen.Settings"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 10, 16, 10);
    outer->addStretch(1);
    auto* holder = new QWidget(this);
    holder->setMaximumWidth(kMaximumWidth);
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The holder outweighs the two side stretches 100 to 1, so it takes nearly all the width until
    // it reaches its maximum of 900. Beyond that the rest is split evenly and the page stays
    // centred: with 1100 available, about 100 is left on each side.
    outer->addWidget(holder, 100);
    outer->addStretch(1);
    column_ = new QVBoxLayout(holder);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->addWidget(new ScreenTitle(QStringLiteral("Settings"),
                                      QStringLiteral("Scanning, system monitoring and AI tools"),
                                      holder),
                      0, Qt::AlignVCenter);
    header->addStretch(1);
    for (const Category category : {Category::scanning, Category::system, Category::ai}) {
        auto* tab = new SectionTab(title(category), holder);
        // The category is captured by value, as the loop variable is gone by the time a tab is
        // clicked.
        connect(tab, &QAbstractButton::clicked, this, [this, category] { setCategory(category); });
        header->addWidget(tab, 0, Qt::AlignVCenter);
        tabs_.emplace_back(category, tab);
    }
    column_->addLayout(header);

    // The rule list is laid out anew only when what it shows changes: a
    // new layout also closes its "Hidden suggestions" disclosure.
    connect(&store_.settings(), &Settings::minimumMBChanged, this, &SettingsView::refreshDiscovery);
    // Hidden suggestions show in two cards, so this signal has two listeners: the discovery card
    // has the count and the reset button, the rules card the list itself.
    connect(&store_.review(), &ReviewQueue::ignoredChanged, this, &SettingsView::refreshDiscovery);
    connect(&store_.review(), &ReviewQueue::ignoredChanged, this, &SettingsView::refreshRules);
    connect(&store_.review(), &ReviewQueue::rulesChanged, this, &SettingsView::refreshRules);
    // The buttons of the rules card are disabled while files are being trashed; laying the card
    // out again when that starts and ends is what switches them.
    connect(&store_.trashFlow(), &TrashFlow::isTrashingChanged, this, &SettingsView::refreshRules);
    connect(&store_.settings(), &Settings::molePathChanged, this, &SettingsView::refreshMole);
    connect(&store_.moleSetup(), &MoleSetup::isInstallingChanged, this, &SettingsView::refreshMole);
    connect(&store_.moleSetup(), &MoleSetup::errorChanged, this, &SettingsView::refreshMole);
    if (readsModel_) {
        store_.localModel().setIntelligence(context.intelligence);
    }
    connect(&store_.localModel(), &LocalModel::availabilityRead, this,
            [this](LocalModel::Request read, const ModelAvailability& availability) {
                // Only the reading asked for last counts. An answer to an earlier request, or to
                // one made by another user of the same model, carries a different number and is
                // dropped.
                if (read != intelligenceRead_) {
                    return;
                }
                // Zero means that no reading is awaited.
                intelligenceRead_ = 0;
                // A reading that failed says nothing against the model.
                const std::optional<std::string> reason =
                    availability.failed ? std::nullopt : availability.reason;
                // A given reason is shown as it stands; without one, or after a failed reading,
                // the text says the model is available. Until the first answer the text is unset
                // and its label stays hidden.
                intelligenceText_ =
                    reason ? QString::fromStdString(*reason)
                           : QStringLiteral("Available for on-device file explanations.");
                refreshDiscovery();
            });
    // An analyzer installed or removed meanwhile shows when the user comes
    // back, to the application or to Settings.
    onReturn(this, [this] {
        // Asked again on return, since the model's availability may have changed while the user
        // was elsewhere.
        readIntelligence();
        refreshMole();
    });
    readIntelligence();
    // Comes last because it needs the column and the tabs made above: it marks the selected tab
    // and adds the page to the column.
    rebuild();
}

SettingsView::~SettingsView() {
    // The model is reached through the store and not owned here, so a reading still under way is
    // called off when the screen goes.
    store_.localModel().cancel(intelligenceRead_);
}

SectionTab* SettingsView::tab(Category category) const {
    // The constructor makes one tab for each category, so null is returned only for a value
    // outside those three.
    for (const auto& [shown, tab] : tabs_) {
        if (shown == category) {
            return tab;
        }
    }
    return nullptr;
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring a minimised window shows its widgets spontaneously; only a show made by the
    // program itself, such as switching to this screen, looks for the analyzer again here.
    if (!event->spontaneous()) {
        refreshMole();
    }
}

void SettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window hides its widgets too, spontaneously; that is no
    // leaving.
    if (!event->spontaneous()) {
        // Leaving Settings puts it back to Scanning, so the next visit starts there. If another
        // category was open, this builds the page anew while hidden.
        setCategory(Category::scanning);
    }
}

void SettingsView::setCategory(Category category) {
    // Clicking the tab already selected changes nothing, which keeps the page's scroll position
    // and its open disclosures.
    if (category_ != category) {
        category_ = category;
        rebuild();
    }
}

void SettingsView::rebuild() {
    for (const auto& [shown, tab] : tabs_) {
        tab->setSelected(shown == category_);
    }
    // A fresh page per category: it opens at its top, disclosures collapsed.
    if (page_ != nullptr) {
        column_->removeWidget(page_);
        // The old page is deleted once control is back in the event loop. Its cards exist until
        // then, so the refresh at the end of this method may still reach them.
        page_->deleteLater();
    }
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(1, 0, 1, 10);
    stack->setSpacing(12);
    switch (category_) {
    case Category::scanning:
        stack->addWidget(discoveryCard());
        // Both followed cards are added as empty panels to fix their place in the page;
        // refreshScanning below gives them their content.
        stack->addWidget(followedCard(QStringLiteral("rulesCard"), rules_));
        stack->addWidget(followedCard(QStringLiteral("moleCard"), mole_));
        stack->addWidget(protectionsCard());
        break;
    case Category::system:
        stack->addWidget(new MemoryHelperSettings(store_, content));
        stack->addWidget(new StorageAlertSettings(store_.storageAlerts(), content));
        break;
    case Category::ai:
        stack->addWidget(intelligenceCard());
        stack->addWidget(new McpSettingsView(store_, launcher_, content));
        break;
    }
    stack->addWidget(footer());
    // Takes up the spare height, so that a short page keeps its cards together at the top instead
    // of spreading them out.
    stack->addStretch(1);
    page_ = new QScrollArea;
    page_->setObjectName(QStringLiteral("settingsPage"));
    // The page scrolls by wheel and bar; Tab moves between its controls.
    page_->setFocusPolicy(Qt::NoFocus);
    // Makes the content follow the page's width. The wrapped texts depend on it, as there is no
    // horizontal bar to reach anything wider.
    page_->setWidgetResizable(true);
    page_->setFrameShape(QFrame::NoFrame);
    page_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_->setWidget(content);
    page_->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns the content's background fill on; set earlier, this
    // would be undone and the content would paint over what lies behind the page.
    content->setAutoFillBackground(false);
    column_->addWidget(page_, 1);
    // Runs once the page is in the column, so that the tab order set afterwards finds the cards'
    // controls along with the header's.
    refreshScanning();
    orderTabs();
}

// Parts laid out anew are created after the rest, and the focus chain is
// creation order: Tab is set to follow the page top to bottom instead.
void SettingsView::orderTabs() {
    std::vector<QWidget*> stops;
    collectTabStops(column_, stops);
    // Links neighbours in pairs: stops A, B and C give A to B, then B to C. With fewer than two
    // stops there is nothing to link.
    for (std::size_t i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(stops[i - 1], stops[i]);
    }
}

QWidget* SettingsView::discoveryCard() {
    QVBoxLayout* column = nullptr;
    Panel* panel = card(column);
    // This name and those of the menu, the count and the button below are how widgets are found
    // again. The last three must match the strings in refreshDiscovery, which passes over a widget
    // it can't find.
    panel->setObjectName(QStringLiteral("discoveryCard"));
    discovery_ = panel;
    column->addWidget(cardTitle(QStringLiteral("File discovery")));
    QHBoxLayout* threshold = row(column);
    threshold->addWidget(
        styledLabel(QStringLiteral("Show large files from"), 13, QFont::Normal, Theme::ink()), 0,
        Qt::AlignVCenter);
    threshold->addStretch(1);
    auto* menu = new ControlMenu(QStringLiteral("Large file threshold"), panel);
    menu->setObjectName(QStringLiteral("thresholdMenu"));
    menu->setFixedWidth(115);
    // The values are megabytes in decimal units, so 1 GB is 1000, the same rule thresholdText
    // follows.
    menu->setChoices({{QStringLiteral("50 MB"), 50},
                      {QStringLiteral("100 MB"), 100},
                      {QStringLiteral("500 MB"), 500},
                      {QStringLiteral("1 GB"), 1000}},
                     QVariant::fromValue<qlonglong>(store_.settings().minimumMB()));
    // The choice goes only to the setting. The menu's own text changes when minimumMBChanged comes
    // back through refreshDiscovery, so it shows what the setting holds.
    connect(menu, &ControlMenu::chosen, this,
            [this](const QVariant& value) { store_.settings().setMinimumMB(value.toLongLong()); });
    threshold->addWidget(menu, 0, Qt::AlignVCenter);
    column->addWidget(new Disclosure(
        QStringLiteral("Scan criteria"),
        wrapped(QStringLiteral("Applies to your next scan. Downloads modified 90+ days ago and "
                               "installers modified 30+ days ago are also considered when over "
                               "1 MB."),
                12, Theme::secondary(), nullptr),
        panel));
    QHBoxLayout* hidden = row(column);
    QLabel* count = styledLabel({}, 13, QFont::Normal, Theme::ink());
    count->setObjectName(QStringLiteral("hiddenCount"));
    hidden->addWidget(count, 0, Qt::AlignVCenter);
    hidden->addStretch(1);
    auto* reset = new ActionButton(QStringLiteral("Reset hidden"), ActionStyle{}, panel);
    reset->setObjectName(QStringLiteral("resetHidden"));
    connect(reset, &QAbstractButton::clicked, this, [this] {
        // The list is emptied before it is saved; saving takes no argument and works on the list
        // as it then stands.
        store_.review().setIgnored({});
        store_.review().saveIgnored();
    });
    hidden->addWidget(reset, 0, Qt::AlignVCenter);
    return panel;
}

// The rules and analyzer cards are filled, and refilled, by refreshScanning.
QWidget* SettingsView::followedCard(const QString& name, QPointer<QWidget>& held) {
    QVBoxLayout* column = nullptr;
    Panel* panel = card(column);
    panel->setObjectName(name);
    // `held` is a member passed by reference. Being a QPointer, it turns null by itself when the
    // page is deleted, and the refresh methods test it before touching the card.
    held = panel;
    return panel;
}

QWidget* SettingsView::protectionsCard() {
    QVBoxLayout* column = nullptr;
    Panel* panel = card(column);
    // Fixed text only: nothing here follows the store, so the card is not remembered for a
    // refresh.
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(wrapped(
        QStringLiteral(
            "Dornave never runs automatic cleanup or empties Trash. Storage scans and file removal "
            "don\u2019t request administrator privileges. The normal file browser only moves "
            "explicitly reviewed regular files; system folders, your Library, hidden paths and "
            "symbolic links are protected. Developer & AI uses separate, narrowly scoped checks "
            "for recognized build output, caches and temporary folders. Recognized Claude "
            "transcripts/obsolete versions, indexed Codex/OpenCode sessions, safe managed "
            "worktrees and unloaded Ollama models have separate cleanup checks. Owner-tool "
            "removal first records a private recovery copy in Trash; shared-store and Git "
            "recovery is manual. Unknown formats remain inspection-only. Keep and exclusion rules "
            "apply to both."),
        13, Theme::secondary(), content));
    // The desktop has no privacy pane to open; the sentence says what holds.
    stack->addWidget(wrapped(
        QStringLiteral("Full-drive scans include all readable files and run until finished or "
                       "stopped. Folder scans stop at 120 seconds or 500,000 entries. Unreadable "
                       "locations are reported; the system permissions still apply."),
        12, Theme::secondary(), content));
    column->addWidget(
        new Disclosure(QStringLiteral("Removal and scan protections"), content, panel));
    return panel;
}

QWidget* SettingsView::intelligenceCard() {
    QVBoxLayout* column = nullptr;
    Panel* panel = card(column);
    panel->setObjectName(QStringLiteral("intelligenceCard"));
    column->addWidget(cardTitle(QStringLiteral("On-device model")));
    // Starts empty; refreshDiscovery fills it, or hides it while no reading has come in.
    intelligenceLabel_ = wrapped({}, 13, Theme::secondary(), panel);
    intelligenceLabel_->setObjectName(QStringLiteral("intelligenceStatus"));
    column->addWidget(intelligenceLabel_);
    column->addWidget(new Disclosure(
        QStringLiteral("How file explanations work"),
        wrapped(QStringLiteral("Select a file and choose Explain file in its details. Only its "
                               "name, type, size, age and parent folder name are used. File "
                               "contents aren\u2019t read and explanations aren\u2019t saved."),
                12, Theme::secondary(), nullptr),
        panel));
    // Puts a reading that arrived earlier into the new label, so that coming back to this category
    // doesn't need a new one.
    refreshScanning();
    return panel;
}

QWidget* SettingsView::footer() {
    QLabel* label = wrapped(SettingsText::footerText(
                                QString::fromLatin1(platform::programVersion()), moleInUse(store_)),
                            12, Theme::secondary(), nullptr);
    // refreshMole finds the footer by this name and rewrites its text when the analyzer comes or
    // goes.
    label->setObjectName(QStringLiteral("settingsFooter"));
    return label;
}

void SettingsView::readIntelligence() {
    // Without an intelligence in the screen's context nothing is asked, so the status text stays
    // unset and its label hidden.
    if (!readsModel_) {
        return;
    }
    // The earlier request is called off before its number is overwritten, as afterwards nothing
    // here could name it. At most one reading is awaited at a time.
    store_.localModel().cancel(intelligenceRead_);
    intelligenceRead_ = store_.localModel().readAvailability();
}

void SettingsView::refreshScanning() {
    // Can be called for any category: each of the three checks for its own card first.
    refreshDiscovery();
    refreshRules();
    refreshMole();
}

void SettingsView::refreshDiscovery() {
    if (intelligenceLabel_) {
        setPlainText(intelligenceLabel_, intelligenceText_.value_or(QString()));
        // Hidden rather than left blank, so that no gap shows in the card while the text is unset.
        intelligenceLabel_->setVisible(intelligenceText_.has_value());
    }
    if (discovery_) {
        if (auto* menu = discovery_->findChild<ControlMenu*>(QStringLiteral("thresholdMenu"))) {
            menu->setCurrent(QVariant::fromValue<qlonglong>(store_.settings().minimumMB()));
            // The text is set apart from the selected choice, so an amount the menu doesn't offer
            // still reads correctly: a stored 250 is given as "250 MB".
            menu->setValue(SettingsText::thresholdText(store_.settings().minimumMB()));
        }
        if (auto* count = discovery_->findChild<QLabel*>(QStringLiteral("hiddenCount"))) {
            count->setText(SettingsText::hiddenText(store_.review().ignored().size()));
        }
        if (auto* reset = discovery_->findChild<ActionButton*>(QStringLiteral("resetHidden"))) {
            reset->setEnabled(!store_.review().ignored().empty());
        }
    }
}

void SettingsView::refreshRules() {
    // Null unless a Scanning page exists; rule changes made meanwhile are picked up when one is
    // built.
    if (rules_) {
        // The rule lists are short: they are laid out anew on every change,
        // in a body of their own. The old body may hold the button whose
        // click led here, so it goes once that click is done.
        QVBoxLayout* outer = static_cast<Panel*>(rules_.data())->contentLayout();
        if (auto* old = rules_->findChild<QWidget*>(QStringLiteral("rulesBody"),
                                                    Qt::FindDirectChildrenOnly)) {
            // The old body remains a child of the panel until it is deleted. Without its name, a
            // second refresh before then finds only the new body and doesn't remove the old one
            // twice.
            old->setObjectName(QString());
            old->hide();
            outer->removeWidget(old);
            old->deleteLater();
        }
        auto* body = new QWidget(rules_);
        body->setObjectName(QStringLiteral("rulesBody"));
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        outer->addWidget(body);
        // Read once for the whole layout. The buttons don't follow it by themselves;
        // isTrashingChanged brings a new layout with the new value.
        const bool busy = store_.trashFlow().isTrashing();
        column->addWidget(cardTitle(QStringLiteral("Keep and exclusion rules")));
        column->addWidget(new Disclosure(
            QStringLiteral("How rules work"),
            wrapped(QStringLiteral("Keep rules block removal. Exclusions skip folders during your "
                                   "next scan and use the native folder inventory. Rules apply to "
                                   "the selected path and everything inside it."),
                    12, Theme::secondary(), nullptr),
            body));
        QHBoxLayout* buttons = row(column);
        auto* keep = new ActionButton(QStringLiteral("Keep\u2026"), ActionStyle{}, body);
        auto* exclude = new ActionButton(QStringLiteral("Exclude\u2026"), ActionStyle{}, body);
        keep->setEnabled(!busy);
        exclude->setEnabled(!busy);
        // The argument tells the two kinds of rule apart: false for Keep, true for Exclude.
        connect(keep, &QAbstractButton::clicked, this,
                [this] { store_.review().chooseRule(false); });
        connect(exclude, &QAbstractButton::clicked, this,
                [this] { store_.review().chooseRule(true); });
        buttons->addWidget(keep);
        buttons->addWidget(exclude);
        buttons->addStretch(1);

        // `kind` does three jobs: it is the row's label, it picks the button's wording and it
        // decides which list a click changes. It must be exactly "Keep", "Exclude" or "Hidden";
        // anything else would be handled as an exclusion.
        const auto ruleRow = [this, busy](QVBoxLayout* into, const QString& kind,
                                          const std::string& path, QWidget* parent) {
            QHBoxLayout* line = row(into);
            QLabel* label = styledLabel(kind, 12, QFont::DemiBold, Theme::ink(), parent);
            // One width for every kind, so that the paths start at the same place in each row.
            label->setFixedWidth(55);
            line->addWidget(label, 0, Qt::AlignVCenter);
            auto* shown =
                new ElidedLabel(pathText(path), 12, QFont::Normal, Theme::secondary(), parent);
            // The path in the row may be cut short, so the tooltip carries it in full, and so does
            // the button's accessible name below, which also tells the many Remove buttons apart.
            setPlainToolTip(shown, QString::fromStdString(path));
            shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
            line->addWidget(shown, 1, Qt::AlignVCenter);
            const bool hidden = kind == QLatin1String("Hidden");
            auto* button =
                new ActionButton(hidden ? QStringLiteral("Unhide") : QStringLiteral("Remove"),
                                 ActionStyle{}, parent);
            button->setEnabled(!busy);
            button->setAccessibleName(
                (hidden ? QStringLiteral("Unhide ") : QStringLiteral("Remove ")) +
                QString::fromStdString(path));
            // `kind` and `path` are copied into the handler. It runs long after this call, and the
            // set the path came from may have changed by then.
            connect(button, &QAbstractButton::clicked, this, [this, kind, path] {
                if (kind == QLatin1String("Hidden")) {
                    store_.review().unhide(path);
                    return;
                }
                // The rules are changed in a copy and put back as a whole, so keep and exclude
                // rules travel together and the other list is unchanged. Erasing a path that is
                // already gone does nothing.
                FileRules rules = store_.review().rules();
                if (kind == QLatin1String("Keep")) {
                    rules.kept.erase(path);
                    store_.review().setRules(std::move(rules));
                } else {
                    rules.excluded.erase(path);
                    store_.review().setRules(std::move(rules));
                    // Only an exclusion needs a notice: removing it shows no files until the next
                    // scan, while a Keep rule concerns removal.
                    store_.messages().setNotice(
                        QStringLiteral("Exclusion removed. Scan again to include this folder."));
                }
            });
            line->addWidget(button, 0, Qt::AlignVCenter);
        };
        // std::set keeps its paths in ascending byte order already.
        for (const std::string& path : store_.review().rules().kept) {
            ruleRow(column, QStringLiteral("Keep"), path, body);
        }
        for (const std::string& path : store_.review().rules().excluded) {
            ruleRow(column, QStringLiteral("Exclude"), path, body);
        }
        // The group is left out when nothing is hidden, so it never reads "Hidden suggestions
        // (0)".
        if (!store_.review().ignored().empty()) {
            auto* hidden = new QWidget;
            auto* hiddenColumn = new QVBoxLayout(hidden);
            hiddenColumn->setContentsMargins(0, 0, 0, 0);
            hiddenColumn->setSpacing(8);
            for (const std::string& path : store_.review().ignored()) {
                ruleRow(hiddenColumn, QStringLiteral("Hidden"), path, hidden);
            }
            auto* group = new Disclosure(
                QStringLiteral("Hidden suggestions (%1)").arg(store_.review().ignored().size()),
                hidden, body);
            group->setObjectName(QStringLiteral("hiddenSuggestions"));
            column->addWidget(group);
        }
    }
    orderTabs();
}

void SettingsView::refreshMole() {
    // Stands outside the test for the card below because every category's page has a footer, while
    // only Scanning has the Mole card.
    if (auto* footer = findChild<QLabel*>(QStringLiteral("settingsFooter"))) {
        footer->setText(SettingsText::footerText(QString::fromLatin1(platform::programVersion()),
                                                 moleInUse(store_)));
    }
    if (mole_) {
        QVBoxLayout* column = static_cast<Panel*>(mole_.data())->contentLayout();
        // Keep the path field (and its focus) across refreshes: only the
        // texts around it change.
        auto* field = mole_->findChild<QLineEdit*>(QStringLiteral("molePath"));
        // A missing path field means that the card is still empty. The first refresh builds
        // everything once, with the changing texts left blank; this and later calls then fill them
        // in further down.
        if (field == nullptr) {
            QHBoxLayout* header = row(column);
            header->addWidget(cardTitle(QStringLiteral("Mole engine")), 0, Qt::AlignVCenter);
            header->addStretch(1);
            auto* symbol =
                new SymbolView(QStringLiteral("exclamationmark.circle"), Theme::secondary(), mole_);
            symbol->setObjectName(QStringLiteral("moleSymbol"));
            symbol->setFixedSize(13, 13);
            header->addWidget(symbol, 0, Qt::AlignVCenter);
            QLabel* state = styledLabel({}, 12, QFont::Normal, Theme::secondary(), mole_);
            state->setObjectName(QStringLiteral("moleState"));
            header->addWidget(state, 0, Qt::AlignVCenter);
            QLabel* error = wrapped({}, 12, Theme::negative(), mole_);
            error->setObjectName(QStringLiteral("moleError"));
            column->addWidget(error);
            QLabel* noDownload = wrapped(
                QStringLiteral("This build of Dornave doesn\u2019t download Mole\u2019s analyzer. "
                               "Install Mole, then choose its mo program below, or leave the "
                               "path empty to use one in /usr/local/bin, /usr/bin or "
                               "~/.local/bin."),
                12, Theme::secondary(), mole_);
            noDownload->setObjectName(QStringLiteral("moleNoDownload"));
            column->addWidget(noDownload);
            auto* install = new ActionButton(QString(), ActionStyle{.primary = true}, mole_);
            install->setObjectName(QStringLiteral("moleInstall"));
            // The same call serves both captions of the button, "Install Mole" and "View setup
            // progress". The path is read at the click, not when the card is built.
            connect(install, &QAbstractButton::clicked, this,
                    [this] { store_.moleSetup().start(store_.settings().molePath()); });
            column->addWidget(install, 0, Qt::AlignLeft);
            QHBoxLayout* pathRow = row(column);
            field = settings::bareField(QStringLiteral("Optional path to mo"),
                                        QStringLiteral("Mole executable path"), 12, 10);
            field->setObjectName(QStringLiteral("molePath"));
            field->setText(QString::fromStdString(store_.settings().molePath()));
            // textEdited reports typing only, not setText. The field can therefore be filled by
            // the code without writing back to the setting.
            connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
                store_.settings().setMolePath(text.toStdString());
            });
            ControlSurface* surface = controlSurface(field, false);
            surface->setParent(mole_);
            pathRow->addWidget(surface, 1, Qt::AlignVCenter);
            auto* choose = new ActionButton(QStringLiteral("Choose\u2026"), ActionStyle{}, mole_);
            connect(choose, &QAbstractButton::clicked, this, [this, field] {
                // No chooser, or a cancelled choice, gives none and leaves both the field and the
                // setting as they were.
                if (const std::optional<QString> chosen =
                        chooseFile_ ? chooseFile_(this) : std::nullopt) {
                    field->setText(*chosen);
                    // Setting the field's text doesn't raise textEdited, so the setting has to be
                    // written here as well. With the field changed first, the refresh that follows
                    // finds both equal and leaves the field alone.
                    store_.settings().setMolePath(chosen->toStdString());
                }
            });
            pathRow->addWidget(choose, 0, Qt::AlignVCenter);
            auto* detected = new ElidedLabel({}, 12, QFont::Normal, Theme::secondary(), mole_);
            detected->setObjectName(QStringLiteral("moleDetected"));
            detected->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(detected);
            auto* about = new QWidget;
            auto* aboutColumn = new QVBoxLayout(about);
            aboutColumn->setContentsMargins(0, 0, 0, 0);
            aboutColumn->setSpacing(8);
            aboutColumn->addWidget(wrapped(
                QStringLiteral("Dornave installs Mole\u2019s storage analyzer automatically when "
                               "needed. An existing installation is used if available. File "
                               "discovery still works when Mole is unavailable."),
                12, Theme::secondary(), about));
            auto* link = new ActionButton(QStringLiteral("Mole project"), ActionStyle{}, about);
            connect(link, &QAbstractButton::clicked, this, [this] {
                // The launcher can be null, in which case the button does nothing.
                if (launcher_) {
                    launcher_->openUrl(QUrl(QString::fromLatin1(kMoleProject)));
                }
            });
            aboutColumn->addWidget(link, 0, Qt::AlignLeft);
            column->addWidget(
                new Disclosure(QStringLiteral("About the scan engine"), about, mole_));
        } else if (field->text().toStdString() != store_.settings().molePath()) {
            // Reached only when the path was changed elsewhere. While the user types, field and
            // setting already agree; setting the text then would throw the cursor to the end after
            // each key.
            field->setText(QString::fromStdString(store_.settings().molePath()));
        }
        // Asked anew on every refresh: an engine installed, removed or typed
        // in shows at once.
        const std::string custom = store_.settings().molePath();
        // Looks the analyzer up as moleInUse does, so card and footer agree, but keeps the path
        // for the "Detected" line.
        const std::optional<std::filesystem::path> found =
            MoleClient::executable(custom.empty() ? std::nullopt : std::optional(custom));
        auto* state = mole_->findChild<QLabel*>(QStringLiteral("moleState"));
        auto* symbol = mole_->findChild<SymbolView*>(QStringLiteral("moleSymbol"));
        state->setText(found ? QStringLiteral("Available") : QStringLiteral("Not installed"));
        symbol->setSymbol(found ? QStringLiteral("checkmark.circle")
                                : QStringLiteral("exclamationmark.circle"));
        // A build that pins no engine has nothing to install: it says so
        // plainly, with no button that could only fail.
        const bool installable = store_.moleSetup().installable();
        auto* error = mole_->findChild<QLabel*>(QStringLiteral("moleError"));
        // A setup error is shown only where setup is possible at all; otherwise the note about
        // installing Mole by hand takes its place.
        error->setVisible(installable && store_.moleSetup().error().has_value());
        setPlainText(error, wrappingPathsWhole(store_.moleSetup().errorText()));
        // At most one of this note and the install button shows. With an analyzer found, both are
        // hidden; with none, `installable` picks the button and its absence picks the note.
        mole_->findChild<QLabel*>(QStringLiteral("moleNoDownload"))
            ->setVisible(!found && !installable);
        auto* install = mole_->findChild<ActionButton*>(QStringLiteral("moleInstall"));
        install->setVisible(!found && installable);
        install->setText(store_.moleSetup().isInstalling() ? QStringLiteral("View setup progress")
                                                           : QStringLiteral("Install Mole"));
        auto* detected = mole_->findChild<ElidedLabel*>(QStringLiteral("moleDetected"));
        const QString where = found ? QString::fromStdString(found->native()) : QString();
        detected->setFullText(QStringLiteral("Detected: ") +
                              (found ? where : QStringLiteral("none")));
        // The label may shorten a long path, so the tooltip repeats it in full, without the
        // "Detected: " in front.
        setPlainToolTip(detected, found ? where : QStringLiteral("No executable detected"));
    }
    // The first refresh creates the path field and the buttons, so the focus chain is linked again
    // to take them in at their place on the page.
    orderTabs();
}

} // namespace dornave::ui
