// gui::quick_notes::QuickNoteDestinationTexts: the sentences the Quick notes
// tab's read-only destination cards show about where each capture lands in
// an Apple Notes or a Notion destination, and the word the file settings use
// for where a vault or folder profile keeps its notes. Names and titles come
// from destinations.json and are cleaned for one line: line breaks become
// spaces, blanks at either end go, and at most 80 characters are kept.
//
// Threading: pure functions; any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "klovi/app/destinations/meeting_destination_summary.h"
#include "klovi/platform/time_zone.h"

namespace klovi::gui::quick_notes::QuickNoteDestinationTexts {

using Instant = std::chrono::system_clock::time_point;

// The text split at its line breaks and joined with single spaces, trimmed
// of blanks, cut to its first 80 characters (Unicode scalars).
std::string displayLine(std::string_view text);

// Where an Apple Notes capture lands: the day's note ("Quick notes — " and
// the date of `now` in `timeZone`) when the profile appends periodically,
// else the chosen note by title; then the folder and account, or the
// display name, as the place.
std::string appleNotesDetail(const klovi::app::MeetingDestinationSummary& summary, Instant now,
                             const platform::TimeZone& timeZone);

// Where a Notion capture lands: the pinned page by title, or the day's or
// ISO week's page; then the parent page as the place.
std::string notionDetail(const klovi::app::MeetingDestinationSummary& summary, Instant now,
                         const platform::TimeZone& timeZone);

}  // namespace klovi::gui::quick_notes::QuickNoteDestinationTexts
