#include "screens/shared/DateText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace dornave::ui {

QString abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The weekday with whatever separates it from the rest ("dddd, ").
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

namespace {

QDateTime localTime(const Date& date) {
    const double seconds = date.unixSeconds();
    // A stored date far outside any calendar is shown as the epoch rather
    // than overflowing the conversion.
    const qint64 milliseconds = std::isfinite(seconds) && std::abs(seconds) < 1e14
                                    ? static_cast<qint64>(std::llround(seconds * 1000.0))
                                    : 0;
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
}

} // namespace

QString abbreviatedDate(const Date& date, const QLocale& locale) {
    return locale.toString(localTime(date).date(), abbreviatedDateFormat(locale));
}

QString shortTimeFormat(const QLocale& locale) {
    // Some locales' short time has seconds (the C locale's "HH:mm:ss"):
    // every screen shows hours and minutes alone.
    static const QRegularExpression seconds(QStringLiteral("[:.]ss"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds).trimmed();
}

QString shortTime(const Date& date, const QLocale& locale) {
    return locale.toString(localTime(date).time(), shortTimeFormat(locale));
}

QString abbreviatedDateTime(const Date& date, const QLocale& locale) {
    return abbreviatedDate(date, locale) + QStringLiteral(", ") + shortTime(date, locale);
}

} // namespace dornave::ui
