#pragma once

// The in-app preview of one file, in place of handing a scanned file to
// another program: a picture for images, the first 64 KiB for text, and
// otherwise the file's icon with its name, size and modification date. The
// file is opened without following a link and read only when it is a regular
// file, so a FIFO or a device never blocks the window.
//
// Only a picture's header is read here. The picture itself is decoded on a
// worker, at the size it is shown and under the thumbnails' allocation limit,
// while its facts show; a damaged picture, or one too large to decode within
// the limit, says so in a sentence.

#include <QDialog>
#include <QImage>

#include <filesystem>

class QLabel;

namespace dornave::ui {

class PreviewDialog : public QDialog {
    Q_OBJECT
public:
    // `loading`: a picture's facts while it is decoded.
    enum class Kind { loading, image, text, facts };

    static constexpr qint64 kTextLimit = 64 * 1024;
    static constexpr QSize kMaximumPicture{960, 640};
    static const QString kPictureFailed;

    explicit PreviewDialog(QWidget* parent = nullptr);

    // Shows `file`, replacing what was shown.
    void preview(const std::filesystem::path& file);
    const std::filesystem::path& file() const { return file_; }
    Kind kind() const { return kind_; }
    // The text shown (text previews), or the facts' lines.
    QString shownText() const;
    // The picture shown, in device pixels (image previews), else null.
    QImage shownPicture() const;

private:
    void clear();
    void showFacts(const QStringList& lines, Kind kind);
    void decodePicture(const QStringList& facts);

    std::filesystem::path file_;
    Kind kind_ = Kind::facts;
    QWidget* body_ = nullptr;
    // Counts the files shown, so a picture decoded for an earlier one is
    // dropped.
    int shown_ = 0;
};

} // namespace dornave::ui
