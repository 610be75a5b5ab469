// The job server's reply lines read from raw bytes: a table of lines with
// their events, lines that give nothing, and the bounds of the scanner.
#include "klovi/app/engine/engine_serve_line_scanner.h"

#include <gtest/gtest.h>

namespace klovi::app {
namespace {

using Ev = EngineServeEvent;
using Events = std::vector<EngineServeEvent>;
using Memory = EngineMemoryReport;

// Shorthand for an expected serving event. Memory defaults to absent, so a case that names none
// also asserts that the decoder reported none.
Ev serving(std::int32_t pid, std::string model, std::optional<Memory> memory = std::nullopt) {
  return Ev{Ev::Serving{pid, std::move(model), memory}};
}
// Shorthand for an expected result event. The trailing optionals default to absent, and since
// events are compared whole, a field the decoder fills by mistake fails the case.
Ev result(std::int64_t job, bool ok, std::optional<std::int64_t> ms,
          std::optional<std::string> errorClass = std::nullopt,
          std::optional<std::string> message = std::nullopt,
          std::optional<Memory> memory = std::nullopt) {
  return Ev{Ev::Result{job, ok, ms, std::move(errorClass), std::move(message), memory}};
}

TEST(EngineServeLineScannerTest, DecodesServingResultAndExitLines) {
  struct Case {
    std::string line;
    Ev expected;
  };
  // Memory is written {rss, footprint} and needs two usable figures: an rss of 0 or a footprint
  // sent as the string "20" drops the whole report but keeps the event. A pid outside 32 bits is
  // clamped, so 5000000000 becomes 2147483647. Unknown keys are ignored. In a message, a line
  // feed, a tab, U+200D and U+2028 each turn into one space, while a model name keeps its tab and
  // outer spaces.
  const std::vector<Case> cases = {
      {R"({"model":"m","pid":123,"stage":"serving"})", serving(123, "m")},
      {R"({"footprint_kb":20,"model":"m","pid":1,"rss_kb":10,"stage":"serving"})",
       serving(1, "m", Memory{10, 20})},
      {R"({"footprint_kb":20,"model":"m","pid":1,"rss_kb":0,"stage":"serving"})", serving(1, "m")},
      {R"({"footprint_kb":"20","model":"m","pid":1,"rss_kb":5,"stage":"serving"})",
       serving(1, "m")},
      {R"({"model":" odd\tname ","pid":5000000000,"stage":"serving"})",
       serving(2147483647, " odd\tname ")},
      {R"({"model":"m","pid":-5000000000,"stage":"serving","new_key":[1]})",
       serving(-2147483647 - 1, "m")},
      {R"({"job":1,"ms":850,"ok":true,"stage":"result"})", result(1, true, 850)},
      {R"({"job":2,"ok":false,"stage":"result","error_class":"lock-busy","message":"x"})",
       result(2, false, std::nullopt, "lock-busy", "x")},
      {R"({"footprint_kb":7,"job":3,"ms":"fast","ok":false,"rss_kb":6,"stage":"result"})",
       result(3, false, std::nullopt, std::nullopt, std::nullopt, Memory{6, 7})},
      {R"({"job":4,"message":"a\nb\tc\u200dd\u2028e","ok":false,"stage":"result"})",
       result(4, false, std::nullopt, std::nullopt, "a b c d e")},
      {R"({"jobs":3,"reason":"max-jobs","stage":"exit"})", Ev{Ev::Exit{"max-jobs", 3}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EngineServeLineScanner::decode(c.line), c.expected) << c.line;
  }
}

// A successful result needs its ms, although the table above accepts a failed one without it.
// Numbers and booleans sent as strings don't count, and the stage is matched with its case, so
// "Exit" is unknown.
TEST(EngineServeLineScannerTest, LinesMissingWhatTheyNeedGiveNothing) {
  for (std::string line :
       {"", "not json", "[1,2]", "3", R"({"stage":"progress"})", R"({"pid":1,"model":"m"})",
        R"({"model":"m","stage":"serving"})", R"({"pid":1,"stage":"serving"})",
        R"({"job":1,"ok":true,"stage":"result"})", R"({"job":"1","ok":false,"stage":"result"})",
        R"({"job":1,"ok":"false","stage":"result"})", R"({"reason":"idle","stage":"exit"})",
        R"({"jobs":1,"reason":7,"stage":"exit"})", R"({"jobs":1,"reason":"eof","stage":"Exit"})"}) {
    EXPECT_EQ(EngineServeLineScanner::decode(line), std::nullopt) << line;
  }
}

TEST(EngineServeLineScannerTest, TextsAreCutAndTidied) {
  // 500 characters go in and 300 come out: an over-long message is shortened, and the event itself
  // survives.
  std::string message(500, 'm');
  auto event = EngineServeLineScanner::decode(R"({"job":1,"message":")" + message +
                                              R"(","ok":false,"stage":"result"})");
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<Ev::Result>(event->value).message, std::string(300, 'm'));
  // An exit reason has a tighter bound than a message: 40 characters are cut to 32.
  auto exit = EngineServeLineScanner::decode(R"({"jobs":0,"reason":")" + std::string(40, 'r') +
                                             R"(","stage":"exit"})");
  ASSERT_TRUE(exit);
  EXPECT_EQ(std::get<Ev::Exit>(exit->value).reason, std::string(32, 'r'));
  // The limit counts visible characters, not bytes or code points. The e with its two combining
  // accents takes five bytes yet counts as one, so it stays whole and only the x is cut.
  EXPECT_EQ(EngineServeLineScanner::tame("e\u0301\u0301x", 1), "e\u0301\u0301");
}

TEST(EngineServeLineScannerTest, FeedsCompleteLinesAcrossChunks) {
  EngineServeLineScanner scanner;
  const std::string line = R"({"model":"m","pid":9,"stage":"serving"})"
                           "\n";
  // The scanner keeps the unfinished line between calls, so the first two pieces give no event and
  // the third, which brings the line feed, gives the whole one.
  EXPECT_EQ(scanner.feed(line.substr(0, 10)), Events{});
  EXPECT_EQ(scanner.feed(line.substr(10, 10)), Events{});
  EXPECT_EQ(scanner.feed(line.substr(20)), Events{serving(9, "m")});

  // One chunk may hold several lines; their events come back in the order of the lines.
  EXPECT_EQ(scanner.feed(R"({"job":1,"ms":5,"ok":true,"stage":"result"})"
                         "\n"
                         R"({"jobs":1,"reason":"eof","stage":"exit"})"
                         "\n"),
            (Events{result(1, true, 5), Ev{Ev::Exit{"eof", 1}}}));
  // The last line never gets its line feed.
  EXPECT_EQ(scanner.feed(R"({"jobs":1,"reason":"eof","stage":"exit"})"), Events{});
}

TEST(EngineServeLineScannerTest, OverLongLinesAreSkippedAndScanningResumes) {
  EngineServeLineScanner scanner;
  const std::string good = R"({"job":1,"ms":5,"ok":true,"stage":"result"})";
  // The 5000 bytes are dropped up to their line feed, and the good line behind them in the same
  // chunk still decodes.
  EXPECT_EQ(scanner.feed(std::string(5000, 'z') + "\n" + good + "\n"), Events{result(1, true, 5)});
  std::string padded = good;
  // Trailing spaces are valid JSON white space, so the line can be stretched to exactly 4096 bytes
  // without changing its meaning. That length is still accepted.
  padded.append(4096 - padded.size(), ' ');
  EXPECT_EQ(scanner.feed(padded + "\n"), Events{result(1, true, 5)});
  // One more space makes 4097 bytes, which is over the bound, so the same content gives nothing.
  EXPECT_EQ(scanner.feed(padded + " \n"), Events{});

  const std::string text = good + "\n";
  // With 0 as the third argument the line gives no event and leaves nothing behind: the same bytes
  // fed again with 1000 give exactly one result.
  EXPECT_EQ(scanner.feed(text.data(), text.size(), 0), Events{});
  EXPECT_EQ(scanner.feed(text.data(), text.size(), 1000), Events{result(1, true, 5)});
}

}  // namespace
}  // namespace klovi::app
