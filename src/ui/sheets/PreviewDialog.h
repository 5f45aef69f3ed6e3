#pragma once

// The in-app preview of one file, in place of handing a scanned file to
// another program: a picture for images (decoded with an allocation limit,
// scaled to fit), the first 64 KiB for text, and otherwise the file's icon
// with its name, size and modification date. The file is opened without
// following a link and read only when it is a regular file, so a FIFO or a
// device never blocks the window.

#include <QDialog>

#include <filesystem>

class QLabel;

namespace dornave::ui {

class PreviewDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { image, text, facts };

    static constexpr qint64 kTextLimit = 64 * 1024;
    static constexpr int kAllocationLimitMB = 256;
    static constexpr QSize kMaximumPicture{960, 640};

    explicit PreviewDialog(QWidget* parent = nullptr);

    // Shows `file`, replacing what was shown.
    void preview(const std::filesystem::path& file);
    const std::filesystem::path& file() const { return file_; }
    Kind kind() const { return kind_; }
    // The text shown (text previews), or the facts' lines.
    QString shownText() const;

private:
    void clear();

    std::filesystem::path file_;
    Kind kind_ = Kind::facts;
    QWidget* body_ = nullptr;
};

} // namespace dornave::ui
