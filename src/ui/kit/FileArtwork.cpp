/*
 * Shows a file as a thumbnail or, until one is there, as an icon from the theme or a drawn symbol.
 * requestThumbnail() has a worker thread read and scale the picture; the result comes back to the
 * widget's thread, is checked against the path now shown, and is then kept for paintEvent(). In
 * demo mode neither the file nor the icon theme is asked: the file's kind alone picks a symbol.
 * thumbnailChanged() is emitted both when a picture arrives and when one is dropped.
 */
#include "kit/FileArtwork.h"

#include "kit/Decorative.h"
#include "kit/RegularFile.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"

#include <QFile>
#include <QFutureWatcher>
#include <QIconEngine>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace dornave::ui {

namespace {

QString kindSymbol(FileKind kind) {
    const std::string_view name = FileKinds::symbol(kind);
    // A string_view need not end in a null, so its length is passed along.
    const QString symbol = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return Symbols::exists(symbol) ? symbol : QStringLiteral("doc");
}

// A symbol drawn as an icon: tinted in the default text colour, inset a
// little as the theme's icons are, on a transparent ground at every size.
class SymbolIconEngine final : public QIconEngine {
public:
    explicit SymbolIconEngine(QString symbol)
        : symbol_(std::move(symbol)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode /*mode*/,
               QIcon::State /*state*/) override {
        // In a 50 px rect the inset is 6 px on each side, leaving 38 for the symbol.
        const qreal inset = rect.width() * 0.12;
        Symbols::paint(*painter, symbol_, QRectF(rect).adjusted(inset, inset, -inset, -inset),
                       Theme::ink());
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        // Size 32 at scale 2 gives a 64 px pixmap that is still painted in 32 logical units,
        // because the ratio is set before the painter opens.
        QPixmap picture(size * scale);
        picture.fill(Qt::transparent);
        picture.setDevicePixelRatio(scale);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return picture;
    }
    QIconEngine* clone() const override { return new SymbolIconEngine(symbol_); }
    QString key() const override { return QStringLiteral("dornave.symbol"); }
    QString iconName() override { return symbol_; }

private:
    QString symbol_;
};

QIcon themeIcon(const FileRecord& file) {
    // By name only: the type is never sniffed from the file's contents.
    static QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromLocal8Bit(file.url.native()),
                                                    QMimeDatabase::MatchExtension);
    // Tries the type's own icon, then its generic one: for a PNG, image-png and then
    // image-x-generic. The result is null if the theme has neither.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}

} // namespace

FileArtwork::FileArtwork(const FileRecord& file, bool demo, int side, QWidget* parent)
    : QWidget(parent)
    , file_(file)
    , demo_(demo)
    , side_(side) {
    setFixedSize(side_, side_);
    markDecorative(this);
    requestThumbnail();
}

void FileArtwork::setFile(const FileRecord& file) {
    // Compared before file_ is overwritten. With the same path the current picture stays and is
    // not read again.
    const bool samePath = file.url == file_.url;
    file_ = file;
    if (samePath) {
        update();
        return;
    }
    // The old picture never stands for the new file, not even for a moment.
    if (!thumbnail_.isNull()) {
        thumbnail_ = {};
        emit thumbnailChanged();
    }
    update();
    requestThumbnail();
}

// Names the symbol icon() would draw, or is empty when the theme has an icon; the two must choose
// alike. A thumbnail on show makes no difference here.
QString FileArtwork::symbol() const {
    if (demo_) {
        return kindSymbol(file_.kind);
    }
    return themeIcon(file_).isNull() ? kindSymbol(file_.kind) : QString();
}

QIcon FileArtwork::icon(const FileRecord& file, bool demo) {
    if (demo) {
        return QIcon(new SymbolIconEngine(kindSymbol(file.kind)));
    }
    if (QIcon icon = themeIcon(file); !icon.isNull()) {
        return icon;
    }
    // A theme without the type's icon (or no theme at all, as under a bare
    // window manager) still tells the kinds apart, as preview mode does.
    return QIcon(new SymbolIconEngine(kindSymbol(file.kind)));
}

QImage FileArtwork::loadThumbnail(const std::filesystem::path& file, int pixels) {
    return loadPicture(file, QSize(pixels, pixels));
}

// Returns a picture that fits in `box` with its proportions kept, or a null image on any failure.
// Smaller pictures are not enlarged.
QImage FileArtwork::loadPicture(const std::filesystem::path& file, QSize box) {
    if (box.width() <= 0 || box.height() <= 0) {
        return {};
    }
    struct stat info {};
    // Declared before the reader, which holds only a bare pointer to it, so the device is
    // destroyed last.
    const std::unique_ptr<QFile> device = openRegularDevice(file, info);
    if (!device) {
        return {};
    }
    QImageReader reader(device.get());
    // A picture that would need more memory than this fails to read and ends as a null image.
    reader.setAllocationLimit(kAllocationLimitMB);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        return {};
    }
    QSize size = reader.size();
    // Decoders that can scale while reading never hold the whole picture.
    if (size.isValid() && (size.width() > box.width() || size.height() > box.height())) {
        size.scale(box, Qt::KeepAspectRatio);
        // 4000 x 3000 in a 128 px square becomes 128 x 96. A 5000 x 10 strip would come out as 128
        // x 0, so each side is kept to at least 1.
        reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // Catches decoders that report no size, and pictures turned by setAutoTransform() after
    // scaling: 4000 x 3000 in a 200 x 100 box is read as 133 x 100, turned to 100 x 133, and
    // reduced here to 75 x 100.
    if (image.width() > box.width() || image.height() > box.height()) {
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

void FileArtwork::requestThumbnail() {
    if (demo_ || side_ < kThumbnailSide) {
        return;
    }
    ++requests_;
    // The worker gets copies of path and size and never touches the widget, which may change or go
    // away meanwhile.
    const std::filesystem::path path = file_.url.path();
    const qreal ratio = devicePixelRatioF();
    const int pixels = qRound(side_ * ratio);
    // As a child of the widget the watcher dies with it, and the answer is then simply not
    // delivered.
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path, ratio] {
        watcher->deleteLater();
        // A late answer for a path this widget no longer shows is dropped.
        if (path != file_.url) {
            return;
        }
        QImage image = watcher->result();
        // A file that gives no picture keeps its icon.
        if (image.isNull()) {
            return;
        }
        // The ratio of the request, not the present one: 64 px at 1.5 was loaded as 96 pixels, and
        // the two must match to give 64 again.
        image.setDevicePixelRatio(ratio);
        thumbnail_ = std::move(image);
        update();
        emit thumbnailChanged();
    });
    // Set after connecting, so that a quick finish is not missed. QImage, unlike QPixmap, may be
    // used outside the GUI thread.
    watcher->setFuture(QtConcurrent::run(&FileArtwork::loadThumbnail, path, pixels));
}

void FileArtwork::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, side_, side_);
    if (!thumbnail_.isNull()) {
        // Back to logical pixels: a 96 x 72 image at ratio 1.5 counts as 64 x 48.
        const QSizeF size = QSizeF(thumbnail_.size()) / thumbnail_.devicePixelRatio();
        painter.drawImage(fitted(size, frame), thumbnail_);
        return;
    }
    icon(file_, demo_).paint(&painter, frame.toRect());
}

} // namespace dornave::ui
