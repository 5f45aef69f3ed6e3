#pragma once

// The panel that fills the Overview while a scan discovers files: which
// location is scanned, the store's progress line and latest path, a way to
// what was found so far, and the glasses with wandering pupils over a stream
// of file symbols. The animation is computed from the time since the panel
// was made alone, at most 30 frames a second, and stands still (its timer
// stopped) under reduce motion, while paused or while the window is not
// active. It never touches the scan.

#include "brand/GlassesMark.h"

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;

namespace dornave::ui {

class ActionButton;
class ElidedLabel;

namespace overview {
class RowButton;
} // namespace overview

// The drifting file symbols, drawn for one animation time.
class FileStream : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 100;
    static constexpr int kGlyphSize = 38;

    explicit FileStream(QWidget* parent = nullptr);
    double elapsed() const { return elapsed_; }
    void setElapsed(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The 32 images, made once for a device pixel ratio.
    const std::vector<QPixmap>& images(qreal devicePixelRatio);
    double elapsed_ = 0;
    qreal imagesRatio_ = 0;
    std::vector<QPixmap> images_;
};

class ScanProgressView : public QWidget {
    Q_OBJECT
public:
    // Seconds on a clock that only moves forward; tests give their own.
    using Clock = std::function<double()>;
    static constexpr int kFrameMilliseconds = 34; // at most 30 frames a second

    explicit ScanProgressView(QWidget* parent = nullptr, Clock clock = {});

    void setFolder(const QString& folder);
    void setProgress(const QString& progress);
    void setCurrentPath(const std::optional<std::filesystem::path>& path);
    void setFound(std::int64_t found);

    bool isPaused() const { return paused_; }
    void setPaused(bool paused);
    // Whether frames are being drawn now.
    bool isAnimating() const { return timer_.isActive(); }
    double began() const { return began_; }
    // The animation time the last frame showed.
    double animationTime() const;

    GlassesEyes* eyes() const { return eyes_; }
    FileStream* stream() const { return stream_; }
    ElidedLabel* titleLabel() const { return title_; }
    QLabel* progressLabel() const { return progress_; }
    ElidedLabel* pathLabel() const { return path_; }
    ActionButton* browseButton() const { return browse_; }
    // Absent under reduce motion.
    overview::RowButton* pauseToggle() const { return pause_; }

signals:
    void browseRequested();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateRunning();
    void updatePauseToggle();
    void showTime(double t);
    void frame();

    Clock clock_;
    double began_;
    bool paused_ = false;
    QTimer timer_;
    GlassesEyes* eyes_;
    FileStream* stream_;
    ElidedLabel* title_;
    QLabel* progress_;
    ElidedLabel* path_;
    ActionButton* browse_;
    overview::RowButton* pause_;
    QLabel* pauseText_ = nullptr;
    QWidget* pauseSymbol_ = nullptr;
};

} // namespace dornave::ui
