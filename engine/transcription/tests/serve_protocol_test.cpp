// The job server's wire format: request lines (tables of accepted and
// refused lines), the reply lines byte for byte, the failure message rules,
// the exit reasons' written forms and the byte cut they share with imports.
#include "klovi/transcription/serve_protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "utf8_prefix.h"

namespace klovi::engine {
namespace {

using E = ServeProtocol::RequestError;
using Reason = ServeProtocol::ExitReason;
using Report = ServeProtocol::MemoryReport;

TEST(ServeProtocolTest, AcceptsTwoAbsolutePathsAsReceived) {
  struct Case {
    std::string line, audio, out;
  };
  // Paths are kept byte for byte: the last row keeps its "..", its trailing space and its
  // non-ASCII characters.
  const Case cases[] = {
      {"/a\t/b", "/a", "/b"},
      {"/rec/My Call.m4a\t/rec/My Call.json", "/rec/My Call.m4a", "/rec/My Call.json"},
      {"/x/../y/ \t/caf\xC3\xA9/\xE2\x9C\x93.json", "/x/../y/ ", "/caf\xC3\xA9/\xE2\x9C\x93.json"},
  };
  for (const Case& c : cases) {
    auto request = ServeProtocol::parse(c.line);
    ASSERT_TRUE(request.has_value()) << c.line;
    EXPECT_EQ(request->audioPath, c.audio);
    EXPECT_EQ(request->outPath, c.out);
  }
}

TEST(ServeProtocolTest, RefusesEachBadLineWithItsFirstFault) {
  struct Case {
    std::string name, line;
    E error;
  };
  // Several rows have two faults and fix which one is reported. The field count comes first, so
  // "a\t\tb" is three fields and not an empty one. The audio path is then checked before the
  // output, and within a field a control character wins over a path that is not absolute.
  const Case cases[] = {
      {"empty line", "", E::kNotTwoFields},
      {"no tab", "/a/b.m4a", E::kNotTwoFields},
      {"three fields", "/a\t/b\t/c", E::kNotTwoFields},
      {"empty pieces", "a\t\tb", E::kNotTwoFields},
      {"relative audio", "clip.m4a\t/out.json", E::kRelativePath},
      {"empty output", "/clip.m4a\t", E::kEmptyField},
      {"empty audio", "\t/out.json", E::kEmptyField},
      {"carriage return before the line feed", "/a\t/b\r", E::kControlCharacter},
      {"audio checked before output", "a\t/b\x01", E::kRelativePath},
      {"control byte before emptiness", "/a\t\x7F", E::kControlCharacter},
      {"byte 0xFF", "/a\xFF\t/b", E::kInvalidUtf8},
      {"cut character", "/a\t/b\xC3", E::kInvalidUtf8},
      {"U+0085", "/a\xC2\x85\t/b", E::kControlCharacter},
      {"U+2028", "/a\t/b\xE2\x80\xA8", E::kControlCharacter},
      {"U+2029", "/a\xE2\x80\xA9\t/b", E::kControlCharacter},
  };
  for (const Case& c : cases) {
    auto request = ServeProtocol::parse(c.line);
    ASSERT_FALSE(request.has_value()) << c.name;
    EXPECT_EQ(request.error(), c.error) << c.name << ": " << ServeProtocol::name(request.error());
  }
}

TEST(ServeProtocolTest, LineLengthLimitIsEightKibibytes) {
  const std::string out = "\t/out.json";
  // `out` has 10 bytes, so one slash and 8181 letters bring the line to 8192.
  std::string longest =
      "/" + std::string(ServeProtocol::kMaxRequestBytes - 1 - out.size(), 'a') + out;
  ASSERT_EQ(longest.size(), 8192u);
  EXPECT_TRUE(ServeProtocol::parse(longest).has_value());
  // Replacing the leading "/" with "/a" adds one byte, giving 8193, the shortest line that is too
  // long.
  auto over = ServeProtocol::parse("/a" + longest.substr(1));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), E::kTooLong);
}

TEST(ServeProtocolTest, ForbiddenScalarsAreControlsAndSeparators) {
  // A tab is forbidden inside a path; parse() has already used it up as the separator.
  EXPECT_TRUE(ServeProtocol::containsForbiddenScalar("a\tb"));
  EXPECT_TRUE(ServeProtocol::containsForbiddenScalar("\xC2\x9F"));       // U+009F
  EXPECT_TRUE(ServeProtocol::containsForbiddenScalar("\xE2\x80\xA8"));   // U+2028
  EXPECT_FALSE(ServeProtocol::containsForbiddenScalar("\xC2\xA0"));      // no-break space
  EXPECT_FALSE(ServeProtocol::containsForbiddenScalar("\xE2\x80\x8B"));  // format, not control
  // A byte that is not valid UTF-8 is no scalar at all, so it is not found here; parse() reports
  // it as kInvalidUtf8.
  EXPECT_FALSE(ServeProtocol::containsForbiddenScalar("\xFF"));
}

TEST(ServeProtocolTest, ExitReasonsRoundTripByTheirExactWords) {
  const std::pair<Reason, const char*> words[] = {
      {Reason::kEof, "eof"},
      {Reason::kIdle, "idle"},
      {Reason::kLockBusy, "lock-busy"},
      {Reason::kLockContended, "lock-contended"},
      {Reason::kMaxJobs, "max-jobs"},
      {Reason::kIoError, "io-error"},
      {Reason::kBadRequest, "bad-request"},
  };
  for (const auto& [reason, word] : words) {
    EXPECT_EQ(ServeProtocol::rawValue(reason), word);
    EXPECT_EQ(ServeProtocol::exitReason(word), reason);
  }
  // The words match only in their exact case, and anything else gives no reason instead of a
  // default one.
  EXPECT_EQ(ServeProtocol::exitReason("EOF"), std::nullopt);
  EXPECT_EQ(ServeProtocol::exitReason("Lock-Contended"), std::nullopt);
  EXPECT_EQ(ServeProtocol::exitReason(""), std::nullopt);
}

TEST(ServeProtocolTest, ReplyLinesHaveSortedKeysAndNoSpaces) {
  // The resident size comes first in the report, but "footprint_kb" comes first in the line
  // because keys are sorted. Without a report both keys are left out, and without a duration "ms"
  // is left out, rather than written as null. A slash in a string is written as "\/".
  const Report memory{2048, 1536};
  EXPECT_EQ(ServeProtocol::servingLine(42, "tiny/v1", memory),
            R"({"footprint_kb":1536,"model":"tiny\/v1","pid":42,"rss_kb":2048,"stage":"serving"})");
  EXPECT_EQ(ServeProtocol::servingLine(42, "tiny", std::nullopt),
            R"({"model":"tiny","pid":42,"stage":"serving"})");
  EXPECT_EQ(ServeProtocol::resultLine(1, ServeProtocol::Outcome::success(), 840, Report{1, 1}),
            R"({"footprint_kb":1,"job":1,"ms":840,"ok":true,"rss_kb":1,"stage":"result"})");
  EXPECT_EQ(
      ServeProtocol::resultLine(3, ServeProtocol::Outcome::failure("transcribe", "no audio"), 12,
                                std::nullopt),
      R"({"error_class":"transcribe","job":3,"message":"no audio","ms":12,"ok":false,"stage":"result"})");
  EXPECT_EQ(
      ServeProtocol::resultLine(1, ServeProtocol::Outcome::failure("lock-busy", "held"),
                                std::nullopt, Report{5, 4}),
      R"({"error_class":"lock-busy","footprint_kb":4,"job":1,"message":"held","ok":false,"rss_kb":5,"stage":"result"})");
  EXPECT_EQ(ServeProtocol::exitLine(Reason::kMaxJobs, 2),
            R"({"jobs":2,"reason":"max-jobs","stage":"exit"})");
  EXPECT_EQ(ServeProtocol::exitLine(Reason::kEof, 0),
            R"({"jobs":0,"reason":"eof","stage":"exit"})");
}

TEST(ServeProtocolTest, FailureMessagesAreCutToOneLineOfThreeHundredBytes) {
  EXPECT_EQ(ServeProtocol::wireMessage(std::string(400, 'x')), std::string(300, 'x'));
  // Only the line feed becomes a space. A carriage return stays in the message, and the last check
  // below shows it escaped by the JSON writer, so the reply still takes one line.
  EXPECT_EQ(ServeProtocol::wireMessage("first\nsecond\r"), "first second\r");
  // The 300th byte is the first of a two-byte character.
  EXPECT_EQ(ServeProtocol::wireMessage(std::string(299, 'x') + "\xC3\xA9 tail"),
            std::string(299, 'x') + "\xEF\xBF\xBD");
  const std::string line = ServeProtocol::resultLine(
      1, ServeProtocol::Outcome::failure("transcribe", "a\nb\rc"), 1, std::nullopt);
  EXPECT_NE(line.find(R"("message":"a b\rc")"), std::string::npos) << line;
}

TEST(ServeProtocolTest, Utf8PrefixCutsOnBytes) {
  EXPECT_EQ(utf8Prefix("abc", 2), "ab");
  EXPECT_EQ(utf8Prefix("abc", 3), "abc");
  EXPECT_EQ(utf8Prefix("abc", 10), "abc");
  EXPECT_EQ(utf8Prefix("abc", 0), "");
  // The cut may split a character and leave an incomplete one, so a caller that needs valid UTF-8
  // has to repair the end, as the result of wireMessage() shows.
  EXPECT_EQ(utf8Prefix("\xC3\xA9", 1), "\xC3");
}

TEST(ServeProtocolTest, MemoryReportReadsThisProcess) {
  auto report = ServeProtocol::MemoryReport::current();
  ASSERT_TRUE(report.has_value());
  // The real figures change from run to run, so the test can only ask that they are above zero.
  EXPECT_GT(report->rssKB, 0);
  EXPECT_GT(report->footprintKB, 0);
}

}  // namespace
}  // namespace klovi::engine
