#include "quick_notes/note_dates.h"

#include <QRegularExpression>

namespace klovi::gui::quick_notes::note_dates {

QDateTime wallClock(platform::Instant at, const platform::TimeZone& zone) {
  const auto c = platform::dateComponents(at, zone);
  if (!c) return {};
  return QDateTime(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute, c->second));
}

QString abbreviatedDate(const QDate& date, const QLocale& locale, bool weekday, bool year) {
  QString pattern = locale.dateFormat(QLocale::LongFormat);
  // Qt has no medium style: the long one, its names shortened and its
  // unwanted fields cut out with the punctuation that joined them.
  pattern.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
  pattern.replace(QRegularExpression(QStringLiteral("d{4}")), QStringLiteral("ddd"));
  if (!weekday) {
    pattern.remove(QRegularExpression(QStringLiteral("ddd[^dMy]*")));
  }
  if (!year) {
    pattern.remove(QRegularExpression(QStringLiteral("[^dMy']*y+")));
  }
  pattern = pattern.trimmed();
  while (!pattern.isEmpty() &&
         (pattern.back() == QLatin1Char(',') || pattern.back() == QLatin1Char(' ')))
    pattern.chop(1);
  return locale.toString(date, pattern);
}

QString shortTime(const QTime& time, const QLocale& locale) {
  return locale.toString(time, QLocale::ShortFormat);
}

}  // namespace klovi::gui::quick_notes::note_dates
