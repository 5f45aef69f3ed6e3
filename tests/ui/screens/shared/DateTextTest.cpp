// One date rule for every screen that shows a date with its time: the
// abbreviated date and the short time, hours and minutes alone, whatever
// the locale's own short time holds (the C locale's has seconds).

#include "screens/shared/DateText.h"

#include "screens/activity/ActivityRules.h"
#include "screens/files/FileListText.h"
#include "screens/overview/OverviewValues.h"
#include "screens/whatgrew/ChangesRules.h"

#include <QRegularExpression>

#include <optional>

#include <gtest/gtest.h>

namespace dornave::ui {
namespace {

// A time of day with seconds, "22:45:49" or "10:45:49 PM".
const QRegularExpression kSeconds(QStringLiteral("\\d:\\d\\d[:.]\\d\\d"));

TEST(DateText, EveryScreenShowsHoursAndMinutesWithoutSeconds) {
    const Date date = Date::fromUnixSeconds(1'766'000'000.4);
    struct Case {
        const char* name;
        QLocale locale;
        std::optional<QString> format;
    } cases[] = {
        {"C: its short time has seconds", QLocale::c(), QStringLiteral("HH:mm")},
        {"en_US", QLocale(QLocale::English, QLocale::UnitedStates), std::nullopt},
        {"de_DE", QLocale(QLocale::German, QLocale::Germany), QStringLiteral("HH:mm")},
    };
    const QLocale before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QLocale::setDefault(c.locale);
        EXPECT_FALSE(shortTimeFormat(c.locale).contains(QStringLiteral("ss")));
        if (c.format) {
            EXPECT_EQ(shortTimeFormat(c.locale), *c.format);
        }
        const QString shown = abbreviatedDateTime(date);
        EXPECT_FALSE(kSeconds.match(shown).hasMatch()) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(shortTime(date))) << shown.toStdString();
        // Activity's cards, the "Saved …" line, What grew and the Overview.
        TrashReceipt moved = TrashReceipt::make("/x/a.iso", "/t/files/a.iso", 1, std::nullopt);
        moved.date = date;
        EXPECT_EQ(activity::statusLine(moved, true), QStringLiteral("In Trash \u00b7 ") + shown);
        EXPECT_EQ(files::dateTimeText(date), shown);
        SavedScan older;
        older.snapshot.date = date;
        EXPECT_EQ(changes::period(older, older, QLocale()),
                  shown + QStringLiteral(" \u2192 ") + shown);
        EXPECT_EQ(overview::dateText(date), shown);
    }
    QLocale::setDefault(before);
}

} // namespace
} // namespace dornave::ui
