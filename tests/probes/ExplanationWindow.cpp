// A window of the test's own that holds what the file inspector will show of
// one picture: its artwork at 48 px (with the thumbnail) and the explanation
// panel, answered by a stand-in for the local model. The window test starts
// it under Xvfb and looks at it; it prints "answered" once the explanation
// is on screen.
//
//   dornave_explanation_window <folder> [idle|running|unavailable]
//
// The picture is written into <folder>. Without a state the window presses
// the button itself and shows the answer; "idle" leaves the panel untouched,
// "running" holds the explanation, "unavailable" has no model installed.

#include "kit/ActionButton.h"
#include "kit/FileArtwork.h"
#include "kit/Motion.h"
#include "kit/Theme.h"
#include "screens/files/FileExplanationPanel.h"
#include "support/CleanPaths.h"
#include "support/FakeFileIntelligence.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace {

// A sunset of our own: sky, sun and sea, so the thumbnail is recognisable.
std::filesystem::path writePicture(const std::filesystem::path& folder) {
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 520);
    sky.setColorAt(0, QColor(0x2b, 0x4c, 0x9b));
    sky.setColorAt(1, QColor(0xff, 0x9a, 0x3c));
    painter.fillRect(0, 0, 1200, 520, sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xff, 0xd2, 0x3f));
    painter.drawEllipse(QPointF(600, 520), 170, 170);
    painter.fillRect(0, 520, 1200, 280, QColor(0x1d, 0x3a, 0x5f));
    painter.end();
    const std::filesystem::path path = folder / "Sunset over the bay.png";
    image.save(QString::fromStdString(path.string()), "PNG");
    return path;
}

QLabel* label(const QString& text, int size, QFont::Weight weight, const QColor& color,
              QWidget* parent) {
    auto* shown = new QLabel(text, parent);
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    shown->setFont(dornave::ui::systemFont(size, weight));
    QPalette palette = shown->palette();
    palette.setColor(QPalette::WindowText, color);
    shown->setPalette(palette);
    return shown;
}

} // namespace

int main(int argc, char* argv[]) {
    using namespace dornave;
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: dornave_explanation_window <folder> [idle|running|unavailable]\n");
        return 2;
    }
    const QString state = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    ui::Motion::readEnvironment();
    ui::applyLook(application);
    const std::filesystem::path picture = writePicture(argv[1]);
    const FileRecord file{.url = cleanPath(picture),
                          .bytes = 2'400'000,
                          .allocatedBytes = 2'404'352,
                          .modified = Date::now().addingSeconds(-12 * 86'400.0),
                          .kind = FileKind::image,
                          .identity = {}};

    auto intelligence = std::make_shared<testing::FakeFileIntelligence>();
    intelligence->answerWith(
        {"A PNG image is a lossless picture, often a screenshot, an exported photo or artwork "
         "saved for sharing or editing.",
         "Open it and compare it with the photos you keep elsewhere; keep it if this is the only "
         "copy of the picture."});

    if (state == QLatin1String("unavailable")) {
        intelligence->setReason(std::string(FileExplanations::kModelNotReadySentence));
    } else if (state == QLatin1String("running")) {
        intelligence->hold();
    }

    // Before the window: the panel's last words go to the model.
    LocalModel model(intelligence);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Dornave"));
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, ui::Theme::surface());
    window.setPalette(palette);
    window.setFixedWidth(320);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new ui::FileArtwork(file, false, 48, &window));
    header->addWidget(
        label(QStringLiteral("Image"), 12, QFont::Normal, ui::Theme::secondary(), &window), 1);
    column->addLayout(header);
    column->addWidget(
        label(QString::fromStdString(file.name()), 16, QFont::DemiBold, ui::Theme::ink(), &window));
    column->addWidget(
        label(QStringLiteral("File explanation"), 12, QFont::Normal, ui::Theme::ink(), &window));
    auto* panel = new ui::FileExplanationPanel(file, model, &window);
    column->addWidget(panel);

    // As tall as the wrapped texts need at the inspector's width.
    const auto fit = [&] { window.setFixedHeight(window.heightForWidth(window.width())); };
    bool pressed = false;
    QObject::connect(panel, &ui::FileExplanationPanel::stateChanged, &window, [&] {
        fit();
        if (!pressed && panel->availabilityKnown() && panel->button()->isEnabled() &&
            state != QLatin1String("idle")) {
            pressed = true;
            panel->button()->click();
        }
        if (panel->explanation()) {
            // Let the window paint the answer before saying so.
            QTimer::singleShot(300, [] {
                std::printf("answered\n");
                std::fflush(stdout);
            });
        }
    });
    fit();
    window.show();
    const int status = application.exec();
    intelligence->release();
    return status;
}
