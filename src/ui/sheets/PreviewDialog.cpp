/*
 * Shows one file at a time in a dialog whose single body widget is replaced on each call.
 * preview() opens the file, then tries it as a picture, then as UTF-8 text, and falls back to
 * plain facts. A picture shows its facts first while a worker decodes it, and the result replaces
 * them on the window's thread. body_ and kind_ are set together, and the counter shown_ ties a
 * decoded picture to the call that asked for it.
 */
#include "sheets/PreviewDialog.h"

#include "kit/FileArtwork.h"
#include "kit/OutsideText.h"
#include "kit/RegularFile.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "model/Format.h"

#include <QDateTime>
#include <QFile>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

#include <memory>

namespace dornave::ui {

namespace {

QString fromPath(const std::filesystem::path& path) {
    // For display only: bytes that do not decode are replaced, so the file is opened through its
    // path and not through this text.
    return QString::fromLocal8Bit(path.native());
}

} // namespace

PreviewDialog::PreviewDialog(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("preview"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    // Ties the dialog's smallest and largest size to the layout's, so the window adapts when one
    // body replaces another.
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);
}

// Deletes the body at once and resets the pointer, so a second call does nothing. kind_ keeps its
// old value until the next body is set.
void PreviewDialog::clear() {
    if (body_ != nullptr) {
        layout()->removeWidget(body_);
        delete body_;
        body_ = nullptr;
    }
}

const QString PreviewDialog::kPictureFailed =
    QStringLiteral("This picture can\u2019t be shown. It may be damaged, or too large to open.");

void PreviewDialog::preview(const std::filesystem::path& file) {
    clear();
    // Makes results still on their way stale. If file A started decoding as number 1 and B is
    // opened as number 2, A's result finds 1 != 2 and is dropped.
    ++shown_;
    file_ = file;
    setPlainWindowTitle(this, fromPath(file.filename()));
    struct stat info {};
    const std::unique_ptr<QFile> device = openRegularDevice(file, info);
    if (device == nullptr) {
        showFacts({fromPath(file.filename()), QStringLiteral("This item can\u2019t be previewed.")},
                  Kind::facts);
        return;
    }
    const QStringList facts{
        fromPath(file.filename()), QString::fromStdString(Format::bytes(info.st_size)),
        QLocale().toString(QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec).date(),
                           QLocale::ShortFormat)};
    {
        // The header only: which decoder, never the picture.
        QImageReader reader(device.get());
        // The reader only borrows the device. The worker is given the path instead, so the device
        // may close when this method returns.
        if (reader.canRead()) {
            showFacts(facts, Kind::loading);
            decodePicture(facts);
            return;
        }
    }
    // Looking for a picture header may have moved the read position, so the text is read from the
    // start again.
    if (device->seek(0)) {
        const QByteArray head = device->read(kTextLimit);
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The decoder does its work when the result is turned into a QString, so hasError() is
        // meaningful only after this line.
        const QString text = decoder.decode(head);
        // A cut in the middle of a character is no reason to call it binary.
        if (!head.isEmpty() && !head.contains('\0') &&
            (!decoder.hasError() || head.size() == kTextLimit)) {
            auto* view = new QPlainTextEdit(this);
            view->setReadOnly(true);
            view->setPlainText(text);
            view->setMinimumSize(640, 420);
            body_ = view;
            kind_ = Kind::text;
            layout()->addWidget(body_);
            return;
        }
    }
    // Reached by an empty file, by one with a zero byte in the part read, by invalid UTF-8 shorter
    // than the limit, and when the seek fails.
    showFacts(facts, Kind::facts);
}

void PreviewDialog::decodePicture(const QStringList& facts) {
    const int shown = shown_;
    const qreal ratio = devicePixelRatioF();
    // The box is in device pixels: at a ratio of 2, 960 by 640 becomes 1920 by 1280.
    const QSize box(qRound(kMaximumPicture.width() * ratio),
                    qRound(kMaximumPicture.height() * ratio));
    // The watcher is a child of the dialog, so deleting the dialog also drops the callback. It is
    // connected before setFuture(), so even a very quick result is reported.
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, shown, ratio, facts] {
        // Deleted later because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        if (shown != shown_) {
            return;
        }
        QImage image = watcher->result();
        clear();
        if (image.isNull()) {
            showFacts(QStringList(facts) << kPictureFailed, Kind::facts);
            return;
        }
        auto* picture = plainLabel(this);
        picture->setObjectName(QStringLiteral("picture"));
        QPixmap pixmap = QPixmap::fromImage(image);
        // Without the ratio, a picture 1920 pixels wide would take 1920 logical pixels on a screen
        // with ratio 2 instead of 960.
        pixmap.setDevicePixelRatio(ratio);
        picture->setPixmap(pixmap);
        body_ = picture;
        kind_ = Kind::image;
        layout()->addWidget(body_);
    });
    // QtConcurrent::run copies its arguments, so a later preview() can change file_ while the
    // worker runs.
    watcher->setFuture(QtConcurrent::run(&FileArtwork::loadPicture, file_, box));
}

// Does not remove the old body: callers run clear() first, or two bodies would share the layout.
// The label's object name is how shownText() finds it.
void PreviewDialog::showFacts(const QStringList& lines, Kind kind) {
    auto* facts = new QWidget(this);
    auto* row = new QHBoxLayout(facts);
    row->setSpacing(14);
    auto* icon = new SymbolView(QStringLiteral("doc"), Theme::secondary(), facts);
    icon->setFixedSize(48, 48);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = plainLabel(lines.join(QLatin1Char('\n')), facts);
    text->setObjectName(QStringLiteral("facts"));
    text->setFont(systemFont(13));
    row->addWidget(text, 1);
    body_ = facts;
    kind_ = kind;
    layout()->addWidget(body_);
}

QImage PreviewDialog::shownPicture() const {
    if (auto* picture = qobject_cast<QLabel*>(body_); picture && kind_ == Kind::image) {
        return picture->pixmap().toImage();
    }
    return {};
}

// A picture body is neither a text view nor holds a "facts" label, so it gives an empty string.
QString PreviewDialog::shownText() const {
    if (auto* view = qobject_cast<QPlainTextEdit*>(body_)) {
        return view->toPlainText();
    }
    if (auto* facts =
            body_ != nullptr ? body_->findChild<QLabel*>(QStringLiteral("facts")) : nullptr) {
        return facts->text();
    }
    return {};
}

} // namespace dornave::ui
