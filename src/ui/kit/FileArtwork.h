#pragma once

// The picture of one file: the icon the desktop's theme gives its type, or
// in preview mode (sample data) a plain symbol for its kind. Hidden from
// accessibility: the row or card that shows it names the file.

// Qt first: moc reads the standard headers only after QtCore has set them up.
#include <QIcon>
#include <QWidget>

#include "model/FileRecord.h"

namespace dornave::ui {

class FileArtwork : public QWidget {
    Q_OBJECT
public:
    FileArtwork(const FileRecord& file, bool demo, int side, QWidget* parent = nullptr);

    const FileRecord& file() const { return file_; }
    int side() const { return side_; }

    // The icon alone, for painted rows that hold no widget per file.
    static QIcon icon(const FileRecord& file, bool demo);

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FileRecord file_;
    bool demo_;
    int side_;
};

} // namespace dornave::ui
