// Split progress: the piece lines found in the resplit script's error output
// however it is chunked (overlong lines dropped, an unfinished last line
// never counted), and the progress and failure captions of a history row.
#include "klovi/app/history/split_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/app/history/split_progress_scanner.h"

namespace klovi::app {
namespace {

// Feeds byte chunks to the scanner and compares the piece numbers it returns. The scanner keeps
// the bytes of an unfinished line between calls, so a line cut across two chunks is still read as
// one. The caption tests then turn a piece count and a total into the text for a running or a
// stopped split. The helper passes the chunk's size twice, in the span and as the count of bytes
// to take from it.
std::vector<int> feed(SplitProgressScanner& scanner, std::string_view chunk) {
  return scanner.feed(std::span(chunk.data(), chunk.size()),
                      static_cast<std::ptrdiff_t>(chunk.size()));
}

TEST(SplitProgressScannerTest, PieceLines) {
  struct Case {
    std::string line;
    std::optional<int> piece;
  };
  // The number in the line counts from 0 and the piece from 1, so bucket 2 gives 3. Up to six
  // digits are read: 999999 gives 1000000 and seven digits give nothing. Invalid UTF-8 inside the
  // brackets or after the colon does not matter, but between the bracket and the word it breaks
  // the match.
  const std::vector<Case> cases = {
      {"[resplit] bucket 0: range 00:00-11:39 segments=12 dest=new", 1},
      {"[resplit] bucket 2: range 30:00-end segments=4 dest=profile", 3},
      {"[resplit all day.m4a] bucket 4: range 1:00-2:00", 5},
      {"[resplit] bucket 999999: range x", 1000000},
      {"[resplit] bucket 1234567: range x", std::nullopt},
      {"[resplit] bucket 2/3: range x", std::nullopt},
      {"[resplit] bucket : range x", std::nullopt},
      {"[resplit] bucket 2 : range x", std::nullopt},
      {"[resplit] bucket 4 has no segments; skipping", std::nullopt},
      {" [resplit] bucket 2: range x", std::nullopt},
      {"[import] bucket 2: range x", std::nullopt},
      {"[resplit]bucket 2: range x", std::nullopt},
      {"[resplit] \xff bucket 2: range \xfe", std::nullopt},
      {"[resplit \xff] bucket 2: range \xfe", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitProgressScanner::piece(c.line), c.piece);
    SplitProgressScanner scanner;
    const std::vector<int> expected = c.piece ? std::vector<int>{*c.piece} : std::vector<int>{};
    EXPECT_EQ(feed(scanner, c.line + "\n"), expected);
  }
}

TEST(SplitProgressScannerTest, ALineCountsOnlyWhenItsLineFeedArrives) {
  SplitProgressScanner scanner;
  EXPECT_TRUE(feed(scanner, "[resplit] bu").empty());
  EXPECT_EQ(scanner.bufferedBytes(), 12u);
  EXPECT_EQ(feed(scanner, "cket 2: range 0:00-1:00\n[resplit] bucket 3: range x\n"),
            (std::vector<int>{3, 4}));
  EXPECT_EQ(scanner.bufferedBytes(), 0u);
  EXPECT_TRUE(feed(scanner, "[resplit] bucket 4: range x").empty());
  EXPECT_EQ(scanner.bufferedBytes(), 27u);
}

TEST(SplitProgressScannerTest, OverlongLinesAreDroppedWhole) {
  SplitProgressScanner scanner;
  const std::string piece = "[resplit] bucket 1: range x";
  std::string padded = piece + std::string(SplitProgressScanner::kLineCap - piece.size(), ' ');
  EXPECT_EQ(feed(scanner, padded + "\n"), (std::vector<int>{2}));

  // The piece line sits at the very end of 5000 bytes, so a scanner that threw away the start and
  // kept the rest would report it. The buffer stops at the cap, and the overflow mark stays until
  // the line feed.
  const std::string overlong = std::string(5000 - piece.size(), 'x') + piece;
  EXPECT_TRUE(feed(scanner, overlong).empty());
  EXPECT_TRUE(scanner.overflowed());
  EXPECT_EQ(scanner.bufferedBytes(), SplitProgressScanner::kLineCap);
  EXPECT_TRUE(feed(scanner, "\n").empty());
  EXPECT_FALSE(scanner.overflowed());

  // One byte over the cap, even in the piece line's own prefix.
  EXPECT_TRUE(feed(scanner, padded + " \n").empty());
  EXPECT_EQ(feed(scanner, piece + "\n"), (std::vector<int>{2}));
}

TEST(SplitProgressScannerTest, CountsBeyondTheChunkAndNegativeCountsAreIgnored) {
  SplitProgressScanner scanner;
  const std::string two = "[resplit] bucket 0: range x\n[resplit] bucket 1: range x\n";
  // The first line is 28 bytes with its line feed, so the second is not looked at. A count of -1,
  // which is what POSIX read returns on an error, adds nothing, and a count above the span's size
  // is cut down to it.
  EXPECT_EQ(scanner.feed(std::span(two.data(), two.size()), 28), (std::vector<int>{1}));
  EXPECT_TRUE(scanner.feed(std::span(two.data(), two.size()), -1).empty());
  EXPECT_EQ(scanner.bufferedBytes(), 0u);
  EXPECT_EQ(scanner.feed(std::span(two.data(), two.size()), 1 << 20), (std::vector<int>{1, 2}));
}

TEST(SplitProgressTest, Captions) {
  EXPECT_EQ((SplitProgress{0, 2}).caption(), "Splitting into 2\u2026");
  EXPECT_EQ((SplitProgress{2, 3}).caption(), "Summarizing 2 of 3\u2026");
  EXPECT_EQ((SplitProgress{5, 3}).caption(), "Summarizing 3 of 3\u2026");
}

TEST(SplitFailureTest, CaptionsAndTheLog) {
  struct Case {
    SplitFailure failure;
    std::optional<std::string> caption;
    bool opensLog;
  };
  // Four pieces done against a total of 3 raise the total shown to 4, so the text does not read 4
  // of 3. With no piece done the wording changes, and a split that worked has no caption.
  const std::vector<Case> cases = {
      {{SplitOutcome::failed(4, false), 3},
       "the split stopped after 4 of 4 pieces, and the original is unchanged",
       false},
      {{SplitOutcome::failed(2, true), 3},
       "the split stopped after 2 of 3 pieces, and the original is unchanged",
       true},
      {{SplitOutcome::failed(0, true), 3},
       "the split didn't complete, so your note is unchanged",
       true},
      {{SplitOutcome::split(3), 3}, std::nullopt, false},
      {{SplitOutcome::unavailable(), 2},
       "couldn't start: this recording's files are gone, its note is busy, or it has been split "
       "already",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure.caption(), c.caption);
    EXPECT_EQ(c.failure.opensLog(), c.opensLog);
  }
}

}  // namespace
}  // namespace klovi::app
