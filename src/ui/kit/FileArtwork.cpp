#include "kit/FileArtwork.h"

#include "kit/Decorative.h"
#include "kit/Symbols.h"
#include "kit/Theme.h"

#include <QMimeDatabase>
#include <QPainter>

namespace dornave::ui {

FileArtwork::FileArtwork(const FileRecord& file, bool demo, int side, QWidget* parent)
    : QWidget(parent)
    , file_(file)
    , demo_(demo)
    , side_(side) {
    setFixedSize(side_, side_);
    markDecorative(this);
}

QIcon FileArtwork::icon(const FileRecord& file, bool demo) {
    if (demo) {
        return {};
    }
    // By name only: the type is never sniffed from the file's contents.
    static QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromLocal8Bit(file.url.native()),
                                                    QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}

void FileArtwork::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, side_, side_);
    if (const QIcon shown = icon(file_, demo_); !shown.isNull()) {
        shown.paint(&painter, frame.toRect());
        return;
    }
    const QString symbol =
        demo_ ? QString::fromUtf8(FileKinds::symbol(file_.kind).data(),
                                  static_cast<qsizetype>(FileKinds::symbol(file_.kind).size()))
              : QStringLiteral("doc");
    Symbols::paint(painter, Symbols::exists(symbol) ? symbol : QStringLiteral("doc"),
                   frame.adjusted(side_ * 0.15, side_ * 0.15, -side_ * 0.15, -side_ * 0.15),
                   Theme::secondary());
}

} // namespace dornave::ui
