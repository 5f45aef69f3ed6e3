#pragma once

// Dates as the screens show them. Qt's locale knows a long and a short date,
// but not the abbreviated one between them ("Dec 19, 2026"), so it is
// derived here from the locale's long form.

#include "base/Date.h"

#include <QLocale>
#include <QString>

namespace dornave::ui {

// The locale's long date format without the weekday and with month names
// shortened: "MMM d, yyyy" for en_US, "d. MMM yyyy" for de_DE.
QString abbreviatedDateFormat(const QLocale& locale);

// The locale's short time format without seconds: "h:mm AP" for en_US,
// "HH:mm" for the C locale (whose own has seconds).
QString shortTimeFormat(const QLocale& locale);
// The time of `date` in that form, in local time.
QString shortTime(const Date& date, const QLocale& locale = QLocale());

// The abbreviated date and the short time above of `date`, in local time:
// "Dec 19, 2026, 11:02 AM" for en_US. Every screen that shows a date with
// its time shows it so.
QString abbreviatedDateTime(const Date& date, const QLocale& locale = QLocale());
// The date alone in that form.
QString abbreviatedDate(const Date& date, const QLocale& locale = QLocale());

} // namespace dornave::ui
