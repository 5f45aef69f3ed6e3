#include "screens/files/FileInspector.h"

#include "base/EnumText.h"
#include "kit/ActionButton.h"
#include "kit/FileArtwork.h"
#include "kit/IconButton.h"
#include "kit/Label.h"
#include "kit/OutsideText.h"
#include "kit/Surfaces.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "model/FileKind.h"
#include "model/Format.h"
#include "model/SuggestionReason.h"
#include "screens/files/FileExplanationPanel.h"
#include "screens/files/FileListText.h"
#include "screens/files/WrappedText.h"
#include "screens/shared/Disclosure.h"
#include "store/AppStore.h"

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace dornave::ui {

namespace {

QLabel* label(const QString& name, int pixelSize, QFont::Weight weight, const QColor& color,
              QWidget* parent) {
    QLabel* shown = styledLabel({}, pixelSize, weight, color, parent);
    shown->setObjectName(name);
    return shown;
}

// One label and value line; the value is selectable, right-aligned.
QWidget* fact(const QString& caption, QLabel*& value, const QString& name, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 7, 0, 7);
    layout->setSpacing(16);
    layout->addWidget(styledLabel(caption, 12, QFont::Normal, Theme::secondary(), row), 0,
                      Qt::AlignLeft | Qt::AlignBaseline);
    layout->addStretch(1);
    value = label(name, 13, QFont::Medium, Theme::ink(), row);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(value, 0, Qt::AlignRight | Qt::AlignBaseline);
    return row;
}

} // namespace

FileInspector::FileInspector(AppStore& store, QWidget* parent)
    : QScrollArea(parent)
    , store_(store) {
    setObjectName(QStringLiteral("inspector"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMinimumWidth(300);
    setMaximumWidth(340);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("inspectorContent"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    addHeader(column);
    addFacts(column);
    addActions(column);
    addAbout(column);
    addExplanation(column);
    column->addStretch(1);

    setWidget(content_);
    content_->setAutoFillBackground(false);
    hide();
    refresh();
}

// The header: artwork, kind and reason or protection, the close control.
void FileInspector::addHeader(QVBoxLayout* column) {
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    artworkSlot_ = new QWidget(content_);
    artworkSlot_->setFixedSize(48, 48);
    new QHBoxLayout(artworkSlot_);
    artworkSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    header->addWidget(artworkSlot_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    kind_ = label(QStringLiteral("kind"), 12, QFont::Normal, Theme::secondary(), content_);
    lines->addWidget(kind_);
    reason_ = label(QStringLiteral("reason"), 11, QFont::Normal, Theme::secondary(), content_);
    lines->addWidget(reason_);
    protected_ = new QWidget(content_);
    auto* lockRow = new QHBoxLayout(protected_);
    lockRow->setContentsMargins(0, 0, 0, 0);
    lockRow->setSpacing(4);
    auto* lock = new SymbolView(QStringLiteral("lock"), Theme::warning(), protected_);
    lock->setFixedSize(11, 11);
    lockRow->addWidget(lock);
    auto* lockText =
        label(QStringLiteral("protected"), 11, QFont::Medium, Theme::warning(), protected_);
    lockText->setText(QStringLiteral("Protected"));
    lockRow->addWidget(lockText);
    lockRow->addStretch(1);
    lines->addWidget(protected_);
    header->addLayout(lines, 1);
    close_ = new IconButton(QStringLiteral("xmark"), 12, content_);
    close_->setObjectName(QStringLiteral("closeDetails"));
    iconHitArea(close_, 32);
    close_->setGlyphColor(Theme::secondary());
    close_->setAccessibleName(QStringLiteral("Close file details"));
    close_->setToolTip(QStringLiteral("Close file details"));
    connect(close_, &QAbstractButton::clicked, this, &FileInspector::closeRequested);
    header->addWidget(close_, 0, Qt::AlignTop);
    column->addLayout(header);
}

// The name, its sizes and date, and its folder.
void FileInspector::addFacts(QVBoxLayout* column) {
    auto* name = new WrappedText(16, QFont::DemiBold, Theme::ink(), 2, content_);
    name->setObjectName(QStringLiteral("name"));
    name_ = name;
    column->addWidget(name_);
    auto* nameNote = new WrappedText(12, QFont::Normal, Theme::secondary(), 0, content_);
    nameNote->setObjectName(QStringLiteral("nameNote"));
    nameNote_ = nameNote;
    column->addWidget(nameNote_);

    auto* facts = new QVBoxLayout;
    facts->setSpacing(0);
    facts->addWidget(fact(QStringLiteral("Size"), size_, QStringLiteral("size"), content_));
    facts->addWidget(ruleLine(content_));
    facts->addWidget(fact(QStringLiteral("On disk"), onDisk_, QStringLiteral("onDisk"), content_));
    facts->addWidget(ruleLine(content_));
    facts->addWidget(
        fact(QStringLiteral("Modified"), modified_, QStringLiteral("modified"), content_));
    column->addLayout(facts);

    auto* place = new QVBoxLayout;
    place->setSpacing(5);
    place->addWidget(
        styledLabel(QStringLiteral("Location"), 11, QFont::Medium, Theme::secondary(), content_));
    auto* location = new WrappedText(12, QFont::Normal, Theme::ink(), 0, content_);
    location->setObjectName(QStringLiteral("location"));
    location_ = location;
    place->addWidget(location_);
    column->addLayout(place);
}

void FileInspector::addActions(QVBoxLayout* column) {
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    preview_ = new ActionButton(QStringLiteral("Preview"), {}, content_);
    preview_->setObjectName(QStringLiteral("inspectorPreview"));
    preview_->setSymbol(QStringLiteral("eye"));
    preview_->setToolTip(QStringLiteral("Preview (Ctrl+Y)"));
    connect(preview_, &QAbstractButton::clicked, this, &FileInspector::previewFocused);
    actions->addWidget(preview_);
    reveal_ = new ActionButton(QStringLiteral("Show in File Manager"), {}, content_);
    reveal_->setObjectName(QStringLiteral("inspectorReveal"));
    reveal_->setSymbol(QStringLiteral("folder"));
    connect(reveal_, &QAbstractButton::clicked, this, [this] {
        if (const auto file = store_.lists().focusedFile()) {
            store_.inspection().revealInFileManager(file->url);
        }
    });
    actions->addWidget(reveal_);
    actions->addStretch(1);
    column->addLayout(actions);
    column->addWidget(ruleLine(content_));
}

// "About this file": what to do with it, the kept copy, the note on sizes.
void FileInspector::addAbout(QVBoxLayout* column) {
    auto* aboutContent = new QWidget;
    auto* aboutColumn = new QVBoxLayout(aboutContent);
    aboutColumn->setContentsMargins(0, 6, 0, 0);
    aboutColumn->setSpacing(8);
    const auto wrapping = [&](const QString& objectName) {
        QLabel* text = label(objectName, 12, QFont::Normal, Theme::secondary(), aboutContent);
        text->setWordWrap(true);
        aboutColumn->addWidget(text);
        return text;
    };
    guidance_ = wrapping(QStringLiteral("guidance"));
    // A path: it may hold no space to break at.
    keptCopy_ = new WrappedText(12, QFont::Normal, Theme::secondary(), 0, aboutContent);
    keptCopy_->setObjectName(QStringLiteral("keptCopy"));
    aboutColumn->addWidget(keptCopy_);
    wrapping(QStringLiteral("sizesNote"))
        ->setText(QStringLiteral(
            "Logical and on-disk sizes aren\u2019t guaranteed savings for shared blocks on "
            "copy-on-write file systems (Btrfs, XFS) or cloud files."));
    about_ = new Disclosure(QStringLiteral("About this file"), aboutContent, content_);
    about_->setObjectName(QStringLiteral("aboutThisFile"));
    column->addWidget(about_);
}

void FileInspector::addExplanation(QVBoxLayout* column) {
    panelSlot_ = new QWidget;
    auto* panelColumn = new QVBoxLayout(panelSlot_);
    panelColumn->setContentsMargins(0, 8, 0, 0);
    explanation_ = new Disclosure(QStringLiteral("File explanation"), panelSlot_, content_);
    explanation_->setObjectName(QStringLiteral("fileExplanation"));
    column->addWidget(explanation_);
}

QString FileInspector::text(const QString& name) const {
    if (const auto* shown = content_->findChild<WrappedText*>(name)) {
        return shown->fullText();
    }
    if (const auto* shown = content_->findChild<QLabel*>(name)) {
        return shown->isHidden() ? QString() : shown->text();
    }
    return {};
}

void FileInspector::previewFocused() {
    if (const auto file = store_.lists().focusedFile()) {
        store_.inspection().preview(file->url);
    }
}

void FileInspector::setShown(bool shown) {
    if (shown_ == shown) {
        return;
    }
    shown_ = shown;
    if (!shown) {
        drop();
    }
    setVisible(shown);
    refresh();
}

void FileInspector::drop() {
    shownPath_.reset();
    delete panel_;
    panel_ = nullptr;
    // A thumbnail on its way is dropped with the widget that asked for it.
    delete artwork_;
    artwork_ = nullptr;
}

void FileInspector::refresh() {
    const std::optional<FileRecord> file =
        shown_ ? store_.lists().focusedFile() : std::optional<FileRecord>();
    content_->setVisible(file.has_value());
    if (!file) {
        drop();
        return;
    }
    const bool removable = store_.trashFlow().canTrash(*file);
    const Date now = Date::now();
    const auto reason = SuggestionReasons::reason(*file, now);

    if (artwork_ == nullptr) {
        artwork_ = new FileArtwork(*file, store_.data().isDemo(), 48, artworkSlot_);
        artworkSlot_->layout()->addWidget(artwork_);
    } else if (!(artwork_->file() == *file)) {
        artwork_->setFile(*file);
    }
    kind_->setText(QString::fromUtf8(FileKinds::title(file->kind)));
    setPlainText(reason_, reason ? QString::fromUtf8(enumText(*reason)) : QString());
    reason_->setVisible(removable && reason.has_value());
    protected_->setVisible(!removable);

    name_->setFullText(oneLine(QString::fromStdString(file->name())));
    const bool notText = files::nameIsNotText(*file);
    nameNote_->setFullText(notText ? files::nameNotTextNote() : QString());
    nameNote_->setVisible(notText);
    size_->setText(files::sizeText(file->bytes));
    onDisk_->setText(files::sizeText(file->allocatedBytes.value_or(file->bytes)));
    modified_->setText(files::dateText(file->modified));
    location_->setFullText(oneLine(QString::fromStdString(Format::path(file->url))));

    guidance_->setText(files::guidance(*file, removable, now));
    std::optional<std::filesystem::path> keptCopy;
    for (const ReviewItem& item : store_.review().reviewItems()) {
        if (item.file.url == file->url) {
            if (item.retainedCopy) {
                keptCopy = item.retainedCopy->url;
            }
            break;
        }
    }
    keptCopy_->setFullText(keptCopy ? oneLine(files::keptCopyText(*keptCopy)) : QString());
    keptCopy_->setVisible(keptCopy.has_value());

    // A new path gets a new panel: whatever the old one was doing stops.
    if (shownPath_ != file->id()) {
        shownPath_ = file->id();
        delete panel_;
        panel_ = new FileExplanationPanel(*file, store_.localModel(), panelSlot_);
        panel_->setObjectName(QStringLiteral("explanationPanel"));
        panelSlot_->layout()->addWidget(panel_);
    }
}

} // namespace dornave::ui
