// The lines of a month file read as their bytes come, a piece at a time,
// by the rules of month_file.h: every bullet with the day heading in force
// above it, and the day in force at the end. A line is judged from its
// first bytes as they pass; of a bullet only its text is held, and only
// while a piece boundary cuts it, and any other line is passed over however
// long it is, so a file of any size is read in the memory of its pieces and
// its longest cut bullet text.
//
// Threading: one scanner is not for use from two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "klovi/voice/quick_notes/month_file.h"

namespace klovi::voice::internal {

class MonthFileScanner {
 public:
  // One bullet: `day` is the day heading in force above it ("" when none),
  // `time` "HH:MM" with the hour padded, `text` the rest of the line as
  // written; `offset` and `length` place the line (its line feed left out)
  // among the bytes added. The views last only for the call.
  using OnBullet =
      std::function<void(std::string_view day, std::string_view time, std::string_view text,
                         std::uint64_t offset, std::size_t length)>;

  explicit MonthFileScanner(OnBullet onBullet);

  // The next bytes of the file; calls OnBullet for each bullet line they end.
  void add(std::string_view piece);
  // Ends the last line (one no line feed ended) and gives the day heading
  // in force after it, "" when none. The scanner takes no more bytes.
  std::string finish();

  // The kind of one whole line (no line feed in it), as the scanner takes it.
  static MonthFile::Line classify(std::string_view line);

  // Where a line stands after the bytes of it seen so far.
  enum class Step : std::uint8_t {
    start,     // nothing yet
    lead,      // one to three blanks: a heading may follow
    blank,     // white space only, where no heading can follow any more
    hash,      // "#"
    hashes,    // "##"
    headGap,   // "##" and blanks or tabs
    date,      // within the date
    dateTail,  // a whole date, then only blanks or tabs
    dash,      // "-"
    gap,       // "-" and white space
    hour,      // one digit of the hour
    hours,     // two digits
    colon,     // the hour's colon
    minute,    // one digit of the minutes
    minutes,   // two digits
    textGap,   // the minutes and white space
    text,      // within a bullet's text
    other,     // none of the kinds above
  };

  // The line's state, one byte at a time.
  struct LineState {
    Step step = Step::start;
    int count = 0;  // the lead's blanks, the date's bytes, the gap's run
    int hour = 0;
    char date[10] = {};
    char minutes[2] = {};
    char lastSpace = ' ';  // the last byte of the run after the minutes

    // Takes the byte `c` (not a line feed).
    void take(char c);
    // "HH:MM" of a bullet.
    void time(char out[5]) const;
    // The text of a bullet line that ended in the run after its minutes
    // (the text is then that run's last byte); none for a run of one.
    bool endsInTextGap() const { return step == Step::textGap && count >= 2; }
  };

 private:
  // The line ended at `feed` of `piece` (its line feed, or the piece's end).
  void endLine(std::string_view piece, std::size_t feed);

  OnBullet onBullet_;
  LineState line_;
  std::string day_;
  std::uint64_t base_ = 0;       // where the current piece starts
  std::uint64_t lineStart_ = 0;  // where the current line starts
  std::string held_;             // a bullet's text that began in an earlier piece
  std::size_t textStart_ = 0;    // where the text begins in the current piece
  bool textInPiece_ = false;     // the text began in the current piece
};

}  // namespace klovi::voice::internal
