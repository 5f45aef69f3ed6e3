#pragma once

// The application's reduce-motion setting and the kit's one animation curve.
// The desktop offers no portable reduce-motion switch, so the setting is an
// application flag: DORNAVE_REDUCE_MOTION=1 in the environment turns it on at
// start, and tests set it directly. Widgets read it whenever they draw or
// animate, and animated views follow its changes.

#include <QEasingCurve>
#include <QObject>

namespace dornave::ui {

class Motion final : public QObject {
    Q_OBJECT
public:
    static Motion& instance();

    static bool reduced();
    static void setReduced(bool reduced);
    // Reads DORNAVE_REDUCE_MOTION ("1", "true" or "yes" turn it on).
    static void readEnvironment();

    // The kit's press and selection animations: 0.12 s, ease-out.
    static constexpr int kPressMilliseconds = 120;
    static QEasingCurve easeOut();

    // Seconds on the steady clock: the default clock of the drawn animations,
    // which tests replace with their own.
    static double steadySeconds();
    // Whether an event of `type` can change if a drawn animation should run:
    // the widget shown or hidden, its window activated, deactivated,
    // minimised or restored.
    static bool mayChangeRunning(int type);

signals:
    void reducedChanged(bool reduced);

private:
    Motion() = default;
    bool reduced_ = false;
};

} // namespace dornave::ui
