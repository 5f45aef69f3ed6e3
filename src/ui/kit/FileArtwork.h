#pragma once

// The picture of one file: a thumbnail of its contents where one is wanted
// and can be made, else the icon the desktop's theme gives its type, and in
// preview mode (sample data) a plain symbol for its kind. Hidden from
// accessibility: the row or card that shows it names the file.
//
// Thumbnails are asked for only at 48 px and up, never in preview mode, and
// only of regular files reached without a link; they are decoded on a worker
// with an allocation limit, and a result that comes back after the widget
// moved on to another path is dropped.

#include <QIcon> // first: moc needs QtCore set up before the standard headers
#include <QImage>
#include <QWidget>

#include "model/FileRecord.h"

#include <filesystem>

namespace dornave::ui {

class FileArtwork : public QWidget {
    Q_OBJECT
public:
    // The smallest side that asks for a thumbnail.
    static constexpr int kThumbnailSide = 48;
    // The most a thumbnail's decoder may allocate at once, in MiB.
    static constexpr int kAllocationLimitMB = 128;

    FileArtwork(const FileRecord& file, bool demo, int side, QWidget* parent = nullptr);

    const FileRecord& file() const { return file_; }
    int side() const { return side_; }
    bool demo() const { return demo_; }

    // Shows another file: its icon at once, its own thumbnail when it comes.
    void setFile(const FileRecord& file);

    // The thumbnail shown, or a null image while the icon shows.
    const QImage& thumbnail() const { return thumbnail_; }
    // How many thumbnails this widget has asked for.
    int thumbnailRequests() const { return requests_; }
    // The symbol drawn when neither a thumbnail nor a theme icon is shown.
    QString symbol() const;

    // The icon alone, for painted rows that hold no widget per file: the
    // theme's icon for the file's type (by name only; the contents are never
    // read), else, as always in preview mode, the symbol of the file's kind.
    static QIcon icon(const FileRecord& file, bool demo);

    // The thumbnail of `file` fitted into `pixels` × `pixels` (never
    // enlarged), or a null image: not a regular file, a link, unreadable, or
    // more to decode than kAllocationLimitMB. Safe on any thread.
    static QImage loadThumbnail(const std::filesystem::path& file, int pixels);
    // The same for any box: the picture read at the size that fits `box`
    // (never enlarged), the decoder held to kAllocationLimitMB. Safe on any
    // thread; slow for a big picture, so never on the GUI thread.
    static QImage loadPicture(const std::filesystem::path& file, QSize box);

    QSize sizeHint() const override { return {side_, side_}; }

signals:
    // The thumbnail arrived or was cleared.
    void thumbnailChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void requestThumbnail();

    FileRecord file_;
    bool demo_;
    int side_;
    QImage thumbnail_;
    int requests_ = 0;
};

} // namespace dornave::ui
