// How the Quick notes window writes a note's day and time: in the zone the
// application runs in, in the user's locale (its order and punctuation;
// only the words come from the locale's own formats).
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "klovi/platform/calendar.h"
#include "klovi/platform/time_zone.h"

namespace klovi::gui::quick_notes::note_dates {

// The wall-clock reading of `at` in `zone`; invalid when the calendar
// fails.
QDateTime wallClock(platform::Instant at, const platform::TimeZone& zone);
// The locale's long date, its month abbreviated, with or without the
// weekday (abbreviated) and the year: "Mon, Dec 14", "Dec 14, 2026".
// Main thread (the patterns are kept, one per locale and form).
QString abbreviatedDate(const QDate& date, const QLocale& locale, bool weekday, bool year);
// The locale's short time: "3:05 PM".
QString shortTime(const QTime& time, const QLocale& locale);

}  // namespace klovi::gui::quick_notes::note_dates
