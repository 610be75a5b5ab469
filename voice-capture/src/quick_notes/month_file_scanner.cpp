/*
 * Recognizes day headings and bullets one byte at a time, so a line may be cut at any point
 * between two pieces. add() feeds LineState::take() until the line's kind is settled, then skips
 * to the line feed, where endLine() updates the day in force or reports a bullet. The line's
 * state, held text and offsets carry over from one add() to the next, so pieces must come in file
 * order, with finish() once at the end. classify() runs the same machine over a single line.
 */
#include "quick_notes/month_file_scanner.h"

#include <cstring>
#include <utility>

namespace klovi::voice::internal {
namespace {

using Step = MonthFileScanner::Step;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
// ASCII white space, as the patterns' \s is taken for ASCII input.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

// The two patterns as one machine: "^ {0,3}##[ \t]+(\d{4}-\d{2}-\d{2})[ \t]*$"
// for a day heading, "^-\s+(\d{1,2}):(\d{2})\s+(.+)$" for a bullet; a line
// of white space only is blank whatever it begins with.
void MonthFileScanner::LineState::take(char c) {
  switch (step) {
    case Step::start:
      if (c == ' ') {
        step = Step::lead;
        count = 1;
      } else if (c == '#') {
        step = Step::hash;
      } else if (c == '-') {
        step = Step::dash;
      } else {
        step = isSpace(c) ? Step::blank : Step::other;
      }
      return;
    case Step::lead:
      // A fourth blank falls through to the blank step, from which "#" leads to other, so a
      // heading indented by four is none. A "-" after any indent is no bullet either.
      if (c == ' ' && count < 3) {
        ++count;
      } else if (c == '#') {
        step = Step::hash;
      } else {
        step = isSpace(c) ? Step::blank : Step::other;
      }
      return;
    case Step::blank:
      if (!isSpace(c)) step = Step::other;
      return;
    case Step::hash:
      step = c == '#' ? Step::hashes : Step::other;
      return;
    case Step::hashes:
      step = isBlankOrTab(c) ? Step::headGap : Step::other;
      return;
    case Step::headGap:
      // The first byte that is not a gap is already the date's first, so it falls through to be
      // judged there.
      if (isBlankOrTab(c)) return;
      count = 0;
      step = Step::date;
      [[fallthrough]];
    case Step::date:
      // Offsets 4 and 7 must hold the dashes. The step changes once count reaches 10, so the array
      // is never overrun. Only the shape is checked, not the calendar.
      if ((count == 4 || count == 7) ? c != '-' : !isDigit(c)) {
        step = Step::other;
        return;
      }
      date[count++] = c;
      if (count == 10) step = Step::dateTail;
      return;
    case Step::dateTail:
      if (!isBlankOrTab(c)) step = Step::other;
      return;
    case Step::dash:
      step = isSpace(c) ? Step::gap : Step::other;
      return;
    case Step::gap:
      if (isSpace(c)) return;
      if (!isDigit(c)) {
        step = Step::other;
        return;
      }
      hour = c - '0';
      step = Step::hour;
      return;
    case Step::hour:
      if (isDigit(c)) {
        // At most two digits get here, so the hour stays below 100 and time() can write it in two
        // places: 9 becomes "09".
        hour = hour * 10 + (c - '0');
        step = Step::hours;
      } else {
        step = c == ':' ? Step::colon : Step::other;
      }
      return;
    case Step::hours:
      step = c == ':' ? Step::colon : Step::other;
      return;
    case Step::colon:
    case Step::minute:
      if (!isDigit(c)) {
        step = Step::other;
        return;
      }
      minutes[step == Step::colon ? 0 : 1] = c;
      step = step == Step::colon ? Step::minute : Step::minutes;
      return;
    case Step::minutes:
      if (!isSpace(c)) {
        step = Step::other;
        return;
      }
      // The text pattern needs at least one byte, and white space will do. If the line ends after
      // "- 9:05" and two blanks, the first is the gap and the second the text; after one blank
      // there is no text. Hence the count and the last byte.
      count = 1;
      lastSpace = c;
      step = Step::textGap;
      return;
    case Step::textGap:
      if (isSpace(c)) {
        ++count;
        lastSpace = c;
      } else {
        step = Step::text;
      }
      return;
    case Step::text:
    case Step::other:
      return;
  }
}

void MonthFileScanner::LineState::time(char out[5]) const {
  out[0] = static_cast<char>('0' + hour / 10);
  out[1] = static_cast<char>('0' + hour % 10);
  out[2] = ':';
  out[3] = minutes[0];
  out[4] = minutes[1];
}

MonthFileScanner::MonthFileScanner(OnBullet onBullet) : onBullet_(std::move(onBullet)) {}

MonthFile::Line MonthFileScanner::classify(std::string_view line) {
  LineState state;
  std::size_t textStart = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    state.take(line[i]);
    // No later byte can change the kind now, and the text is the rest of the line from here.
    if (state.step == Step::text) {
      textStart = i;
      break;
    }
  }
  char time[5];
  state.time(time);
  switch (state.step) {
    case Step::start:
    case Step::lead:
    case Step::blank:
      return MonthFile::Blank{};
    case Step::dateTail:
      return MonthFile::DayHeading{std::string(state.date, 10)};
    case Step::text:
      return MonthFile::BulletLine{std::string(time, 5), std::string(line.substr(textStart))};
    case Step::textGap:
      if (state.endsInTextGap()) {
        return MonthFile::BulletLine{std::string(time, 5), std::string(1, state.lastSpace)};
      }
      return MonthFile::Other{};
    default:
      return MonthFile::Other{};
  }
}

void MonthFileScanner::add(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size()) {
    // Only the line feed matters from here on, so the bytes between are not looked at singly.
    if (line_.step == Step::text || line_.step == Step::other) {
      // The kind is known: straight on to the line's end.
      const auto* feed =
          static_cast<const char*>(std::memchr(piece.data() + i, '\n', piece.size() - i));
      if (feed == nullptr) break;
      i = static_cast<std::size_t>(feed - piece.data());
      endLine(piece, i);
      ++i;
      continue;
    }
    const char c = piece[i];
    // Line feeds must be caught here: take() would count one as white space and run two lines
    // together.
    if (c == '\n') {
      endLine(piece, i);
    } else {
      line_.take(c);
      if (line_.step == Step::text) {
        textStart_ = i;
        textInPiece_ = true;
      }
    }
    ++i;
  }
  // The piece ends inside a bullet's text. If the text began here, only its part is kept;
  // otherwise the whole piece belongs to it. Clearing the flag tells endLine() to go on from the
  // held part.
  if (line_.step == Step::text) {
    held_.append(textInPiece_ ? piece.substr(textStart_) : piece);
    textInPiece_ = false;
  }
  base_ += piece.size();
}

std::string MonthFileScanner::finish() {
  // An empty piece ends the line at base_, the end of all bytes added. After a final line feed the
  // state is still start, so this reports nothing and leaves the day as it was.
  endLine({}, 0);
  return std::move(day_);
}

void MonthFileScanner::endLine(std::string_view piece, std::size_t feed) {
  std::string_view text;
  bool bullet = false;
  switch (line_.step) {
    // Blank lines leave the day in force, so they may stand between a heading and its bullets.
    case Step::start:
    case Step::lead:
    case Step::blank:
      break;
    case Step::dateTail:
      day_.assign(line_.date, 10);
      break;
    case Step::text:
      if (textInPiece_) {
        // A text that lies within one piece is passed as a view, without a copy.
        text = piece.substr(textStart_, feed - textStart_);
      } else {
        held_.append(piece.substr(0, feed));
        text = held_;
      }
      bullet = true;
      break;
    case Step::textGap:
      if (line_.endsInTextGap()) {
        text = std::string_view(&line_.lastSpace, 1);
        bullet = true;
        break;
      }
      day_.clear();
      break;
    default:
      // Any other line ends the day's section: bullets after it have no day until the next
      // heading.
      day_.clear();
      break;
  }
  // Offsets count from the first byte added. For "- 9:05 mi" followed by "lk\n", base_ is 9 and
  // feed 2, so the end is 11 and the length 11, with the text joined as "milk".
  const std::uint64_t end = base_ + feed;
  if (bullet) {
    char time[5];
    line_.time(time);
    onBullet_(day_, std::string_view(time, 5), text, lineStart_,
              static_cast<std::size_t>(end - lineStart_));
  }
  // The reset must follow the callback, since the text may point into held_ or at line_.lastSpace.
  line_ = LineState{};
  held_.clear();
  textInPiece_ = false;
  lineStart_ = end + 1;
}

}  // namespace klovi::voice::internal
