// The ui suite's tests need a QApplication on the offscreen platform, with
// the look of the program, the en_US locale and one fixed font family, so
// that pixels and text measures do not depend on the machine. gmock_main
// supplies main(), so a global test environment creates it before the first
// test, in a home folder of its own (fontconfig and Qt may write caches).

#include "kit/Motion.h"
#include "kit/Theme.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr const char* kFontFamily = "DejaVu Sans";

class UiApplication final : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<dornave::testing::TempHome>();
        // A screen with room for the window at its default size, so that the
        // size a window opens at shows; beside it, smaller screens for the
        // tests of a window on a small desktop (windows open on the first).
        const auto screens =
            home_->write("offscreen-screens.json",
                         R"({"screens": [{"name": "Offscreen", "x": 0, "y": 0, "width": 2560,)"
                         R"( "height": 1600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
                         R"( {"name": "Laptop", "x": 2560, "y": 0, "width": 1280, "height": 720,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
                         R"( {"name": "Minimum", "x": 3840, "y": 0, "width": 980, "height": 680,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
                         R"( {"name": "Scaled", "x": 4820, "y": 0, "width": 800, "height": 500,)"
                         R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        home_->setEnv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.string());
        home_->setEnv("QT_SCALE_FACTOR", "1");
        home_->setEnv("DORNAVE_REDUCE_MOTION", std::nullopt);
        home_->setEnv("XDG_RUNTIME_DIR", home_->mkdir("runtime").string());
        // Nothing reaches the session bus of the user running the tests (a
        // tray item would be exported there).
        home_->setEnv("DBUS_SESSION_BUS_ADDRESS",
                      "unix:path=" + (home_->path() / "no-bus").string());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        static int argc = 1;
        static char name[] = "dornave_ui_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        dornave::ui::applyLook(*application_);
        QApplication::setFont(QFont(QString::fromLatin1(kFontFamily)));
        dornave::ui::Motion::setReduced(false);
        const QString family = QFontInfo(QApplication::font()).family();
        if (family != QLatin1String(kFontFamily)) {
            ADD_FAILURE() << "the ui tests need the font family " << kFontFamily
                          << " (fonts-dejavu-core), got " << family.toStdString();
        }
    }
    void TearDown() override {
        application_.reset();
        home_.reset();
    }

private:
    std::unique_ptr<dornave::testing::TempHome> home_;
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new UiApplication);

} // namespace
