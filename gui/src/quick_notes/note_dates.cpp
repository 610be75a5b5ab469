#include "quick_notes/note_dates.h"

#include <QRegularExpression>
#include <map>
#include <tuple>

namespace klovi::gui::quick_notes::note_dates {

QDateTime wallClock(platform::Instant at, const platform::TimeZone& zone) {
  const auto c = platform::dateComponents(at, zone);
  if (!c) return {};
  // A reading, not a moment: held as UTC, which Qt takes as it is. A local
  // date and time would have Qt ask the C library for the system zone's
  // offset (a look at the zone file each time), for each row drawn.
  return QDateTime(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute, c->second), Qt::UTC);
}

namespace {

// Qt has no medium style: the long one, its names shortened and its
// unwanted fields cut out with the punctuation that joined them.
QString abbreviatedPattern(const QLocale& locale, bool weekday, bool year) {
  static const QRegularExpression month(QStringLiteral("M{4}"));
  static const QRegularExpression day(QStringLiteral("d{4}"));
  static const QRegularExpression dayName(QStringLiteral("ddd[^dMy]*"));
  static const QRegularExpression years(QStringLiteral("[^dMy']*y+"));
  QString pattern = locale.dateFormat(QLocale::LongFormat);
  pattern.replace(month, QStringLiteral("MMM"));
  pattern.replace(day, QStringLiteral("ddd"));
  if (!weekday) pattern.remove(dayName);
  if (!year) pattern.remove(years);
  pattern = pattern.trimmed();
  while (!pattern.isEmpty() &&
         (pattern.back() == QLatin1Char(',') || pattern.back() == QLatin1Char(' ')))
    pattern.chop(1);
  return pattern;
}

}  // namespace

QString abbreviatedDate(const QDate& date, const QLocale& locale, bool weekday, bool year) {
  // Worked out once per locale and form: every row of the rail and every
  // meta line asks.
  static std::map<std::tuple<QString, bool, bool>, QString> patterns;
  const auto key = std::make_tuple(locale.name(), weekday, year);
  auto found = patterns.find(key);
  if (found == patterns.end())
    found = patterns.emplace(key, abbreviatedPattern(locale, weekday, year)).first;
  return locale.toString(date, found->second);
}

QString shortTime(const QTime& time, const QLocale& locale) {
  return locale.toString(time, QLocale::ShortFormat);
}

}  // namespace klovi::gui::quick_notes::note_dates
