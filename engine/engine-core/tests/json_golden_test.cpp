// The exact bytes of the engine's JSON output on a fixed corpus (transcript
// documents, progress and serve lines, the warm-up marker, usage and
// staging-ledger lines) and the answers of its readers: the application and
// the scripts read these files, so none of them may change.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "klovi/engine/usage_line.h"
#include "klovi/model_hub/staging_ledger.h"
#include "klovi/testing/json_corpus.h"
#include "klovi/transcription/progress_event.h"
#include "klovi/transcription/serve_protocol.h"
#include "klovi/transcription/transcript.h"
#include "warmup_marker.h"

namespace klovi::engine {
namespace {

namespace corpus = klovi::testing::json_corpus;

// The bytes of a transcript file.
std::string written(const JSONValue& document) {
  auto bytes = writeDocument(document);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("<failed>");
}

// Decodes and writes again from the segments and the language alone, so the top-level "text" is
// rebuilt from the segments and other top-level keys are lost.
std::string reencoded(std::string_view transcript) {
  auto decoded = Transcript::decode(transcript);
  EXPECT_TRUE(decoded.has_value()) << transcript;
  // EXPECT_TRUE above does not stop the function, so this return keeps a failed decode from being
  // dereferenced.
  if (!decoded) return "<failed>";
  return written(transcriptDocument(decoded->segments, decoded->language));
}

TEST(EngineJsonGolden, WarmupMarkerWritesTextsByTheDocumentRules) {
  for (const corpus::Written& c : corpus::kEngineDocument) {
    // The written form already includes its surrounding quotes, which is why none are added here.
    // The marker ends with a newline.
    EXPECT_EQ(warmupMarkerText(c.text),
              R"({"engine_build":"dev","model":)" + std::string(c.written) + "}\n")
        << c.written;
  }
}

TEST(EngineJsonGolden, TranscriptDocumentFromSpeechSegments) {
  // The numbers after the text are no_speech_prob, compression_ratio and avg_logprob, in that
  // order. The floats are widened to double before printing, so 0.1f comes out as
  // 0.10000000149011612.
  SondrelSegmentFields first{0.1f, 2.5f, std::string(corpus::kInvalidUtf8), 0.25f, 1.5f, -0.3f};
  SondrelSegmentFields second{1e-5f, 100000.0f, "a/b", 0, 0, 0};
  // JSON has no infinity, so this start must be written as null while the rest of the segment
  // stays intact.
  SondrelSegmentFields third{std::numeric_limits<float>::infinity(), 3, "x", 0, 0, 0};
  const std::vector<Segment> segments = {Segment::fromFields(first), Segment::fromFields(second),
                                         Segment::fromFields(third)};
  // Keys come out sorted, not in field order. Invalid UTF-8 passes through byte for byte, slashes
  // are escaped, and the top-level text joins the three segment texts with single spaces.
  EXPECT_EQ(written(transcriptDocument(segments, std::string("en"))),
            "{\"language\":\"en\",\"segments\":[{\"avg_logprob\":-0.30000001192092896,"
            "\"compression_ratio\":1.5,\"end\":2.5,\"no_speech_prob\":0.25,\"start\":"
            "0.10000000149011612,\"text\":\"bad\xFF|\xC3|\xE2\x82|\xF0\x9F\x98|\xC0\xAF|"
            "\xED\xA0\x80|end\"},{\"avg_logprob\":0,\"compression_ratio\":0,\"end\":100000,"
            "\"no_speech_prob\":0,\"start\":9.999999747378752e-06,\"text\":\"a\\/b\"},"
            "{\"avg_logprob\":0,\"compression_ratio\":0,\"end\":3,\"no_speech_prob\":0,"
            "\"start\":null,\"text\":\"x\"}],\"text\":\"bad\xFF|\xC3|\xE2\x82|\xF0\x9F\x98|"
            "\xC0\xAF|\xED\xA0\x80|end a\\/b x\"}");
}

TEST(EngineJsonGolden, TranscriptDocumentKeepsEveryKeyAndNumberForm) {
  // Unknown keys inside a segment survive, nested ones too, while the top-level "extra"
  // disappears. 1e16 is written out in full, 1.5e300 gains a plus sign and -0.0 loses its minus.
  // The trailing U+2028 stays in the segment's text but is missing from the joined text.
  EXPECT_EQ(reencoded(R"({"segments":[{"start":0.0001,"end":1e15,"text":"a\/b\u2028",
      "speaker":"me","z":[1,2.5,{"q":"\"\\"}],"n":null,"t":true,"big":1e16,"x":123456789.125,
      "neg":-0.0,"huge":1.5e300,"tiny":5e-324}],"language":null,"extra":1})"),
            "{\"language\":null,\"segments\":[{\"big\":10000000000000000,\"end\":"
            "1000000000000000,\"huge\":1.5e+300,\"n\":null,\"neg\":0,\"speaker\":\"me\","
            "\"start\":0.0001,\"t\":true,\"text\":\"a\\/b\xE2\x80\xA8\",\"tiny\":5e-324,"
            "\"x\":123456789.125,\"z\":[1,2.5,{\"q\":\"\\\"\\\\\"}]}],\"text\":\"a\\/b\"}");
}

TEST(EngineJsonGolden, ProgressAndServeLines) {
  const ProgressEvent error{
      ProgressEvent::Error{"load/failed", std::string(corpus::kControls), true}};
  EXPECT_EQ(error.jsonLine(),
            "{\"display_message\":\"\\u0000\\u0001\\u0007\\b\\t \\u000b\\f\\r\\u001b\\u001f\x7f"
            "\",\"error_class\":\"load\\/failed\",\"retryable\":true,\"stage\":\"error\"}");
  const ProgressEvent download{ProgressEvent::Download{std::string(corpus::kSlashes), 42}};
  EXPECT_EQ(download.jsonLine(),
            R"({"model":"a\/b <\/script> https:\/\/x.y\/z","pct":42,"stage":"download"})");
  // Seconds become whole milliseconds by rounding: 0.0015 s is 1.5 ms and gives 2, and 2.4994 s
  // gives 2499. The absent third timing leaves no key at all.
  const ProgressEvent timings{ProgressEvent::Timings{0.0015, 2.4994, std::nullopt}};
  EXPECT_EQ(timings.jsonLine(), R"({"encoder_ms":2499,"prewarm_ms":2,"stage":"timings"})");
  // Unlike transcript documents, this line replaces invalid UTF-8 with U+FFFD. A sequence cut
  // short, such as E2 82, gives one replacement, C0 AF gives two and ED A0 80 three. The newline
  // added to the message shows up as a space.
  EXPECT_EQ(ServeProtocol::resultLine(
                7,
                ServeProtocol::Outcome::failure(std::string(corpus::kInvalidUtf8),
                                                std::string(corpus::kQuotes) + "\n/x"),
                12, std::nullopt),
            "{\"error_class\":\"bad\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|"
            "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|end\",\"job\":7,"
            "\"message\":\"He said \\\"go\\\" \\\\ and left \\/x\",\"ms\":12,\"ok\":false,"
            "\"stage\":\"result\"}");
  EXPECT_EQ(ServeProtocol::exitLine(ServeProtocol::ExitReason::kLockBusy, 3),
            R"({"jobs":3,"reason":"lock-busy","stage":"exit"})");
}

TEST(EngineJsonGolden, UsageLinesWriteTextsByTheLedgerRules) {
  for (const corpus::Written& c : corpus::kLedgerLine) {
    UsageLineOptions options;
    options.target = std::string(c.text);
    // A slash in the marker shows that ledger lines leave slashes unescaped, unlike the engine's
    // documents.
    options.marker = "m/1";
    // An empty target is left out of the line.
    const std::string target = c.text.empty() ? "" : ",\"target\":" + std::string(c.written);
    // Ledger keys keep a fixed order instead of being sorted: the target sits between "summary"
    // and "audio", and "event" closes the line. Counts and durations are still written for a
    // retry, as 0 and 0.0.
    EXPECT_EQ(retryEventLine(1700000000, std::string("/rec/a.m4a"), options),
              "{\"ts\":1700000000,\"dur_sec\":0.0,\"words\":0,\"words_me\":0,\"words_others\":0,"
              "\"talk_sec_me\":0.0,\"talk_sec_others\":0.0,\"segments\":0,\"has_speakers\":false,"
              "\"status\":\"ok\",\"summary\":\"ok\"" +
                  target + ",\"audio\":\"/rec/a.m4a\",\"marker\":\"m/1\",\"event\":\"retry\"}")
        << c.written;
  }
}

TEST(EngineJsonGolden, StagingLedgerLinesWriteTextsByTheLedgerRules) {
  for (const corpus::Written& c : corpus::kLedgerLine) {
    // The half second in the last field pins the rounding: 1700000000.5 is written as the whole
    // number 1700000001.
    const ModelDownloadStaging::Record record{std::string(c.text), 1024, 4711, 1700000000.5};
    EXPECT_EQ(record.jsonLine(), R"({"v":1,"path":)" + std::string(c.written) +
                                     R"(,"bytes":1024,"pid":4711,"recorded_at":1700000001})")
        << c.written;
  }
}

TEST(EngineJsonGolden, TranscriptReaderAnswers) {
  // An empty failure means the text must decode, and its location is then not looked at. Null or
  // absent members are accepted, whereas a wrong type is reported with its place, "segments[1]"
  // being the second element. A wrong type at the root has an empty location. The 30-digit integer
  // is malformed, but 18446744073709551615, the largest unsigned 64-bit value, is not.
  const struct {
    std::string_view text;
    std::optional<JSONError::Kind> failure;
    std::string_view location;
  } cases[] = {
      {R"({"segments":[{"text":"a","text":"b"}]})", std::nullopt, ""},
      {R"({"segments":null,"language":null,"text":null})", std::nullopt, ""},
      {R"({})", std::nullopt, ""},
      {R"({"segments":[{"start":123456789012345678901234567890}]})", JSONError::Kind::kMalformed,
       ""},
      {R"({"segments":[{"start":18446744073709551615}]})", std::nullopt, ""},
      {"{\"segments\":[],\"text\":\"\xFF\"}", JSONError::Kind::kMalformed, ""},
      {R"({"segments":[] } x)", JSONError::Kind::kMalformed, ""},
      {"", JSONError::Kind::kMalformed, ""},
      {"[]", JSONError::Kind::kTypeMismatch, ""},
      {R"({"segments":{}})", JSONError::Kind::kTypeMismatch, "segments"},
      {R"({"segments":[{},3]})", JSONError::Kind::kTypeMismatch, "segments[1]"},
      {R"({"segments":[],"language":5})", JSONError::Kind::kTypeMismatch, "language"},
      {R"({"segments":[],"text":[]})", JSONError::Kind::kTypeMismatch, "text"},
  };
  for (const auto& c : cases) {
    auto decoded = Transcript::decode(c.text);
    if (!c.failure) {
      EXPECT_TRUE(decoded.has_value()) << c.text;
      continue;
    }
    // ASSERT ends the test here because error() may only be read from a failed result.
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().kind, *c.failure) << c.text;
    EXPECT_EQ(decoded.error().location, c.location) << c.text;
  }
  // A repeated key keeps the last, and an integer beyond the signed range
  // but within 64 bits reads as a double.
  EXPECT_EQ(reencoded(R"({"segments":[{"text":"a","text":"b","s":18446744073709551615}]})"),
            R"({"language":null,"segments":[{"s":1.8446744073709552e+19,"text":"b"}],"text":"b"})");
  auto malformed = Transcript::decode("{\"segments\":[}");
  ASSERT_FALSE(malformed.has_value());
  // The whole message is compared, so its wording is as fixed as the output bytes.
  EXPECT_EQ(malformed.error().description(),
            "The JSON document has an improper structure: missing or superfluous commas, braces, "
            "missing keys, etc.");
}

TEST(EngineJsonGolden, StagingLedgerReaderAnswers) {
  using ModelDownloadStaging::Record;
  // An empty record means the line must be rejected. Here the first of two "path" keys wins, while
  // the transcript reader keeps the last. 9.0 and 3e0 count as integers but 3.5 does not, and a
  // pid of 2147483648 is one past the signed 32-bit range. Unknown keys are ignored, yet a number
  // too long to read rejects the line even under an unknown key.
  const struct {
    std::string_view line;
    std::optional<Record> record;
  } cases[] = {
      {R"({"v":1,"path":"/a\/b","bytes":3,"pid":9,"recorded_at":1.5})", Record{"/a/b", 3, 9, 1.5}},
      {R"( {"recorded_at":2,"pid":9.0,"bytes":3e0,"path":"/p","v":1.0,"x":[]} )",
       Record{"/p", 3, 9, 2}},
      {R"({"v":1,"path":"/p","path":"/q","bytes":3,"pid":9,"recorded_at":2})",
       Record{"/p", 3, 9, 2}},
      {R"({"v":1,"path":"/p","bytes":3,"pid":9,"recorded_at":2,"n":123456789012345678901234567890})",
       std::nullopt},
      {R"({"v":2,"path":"/p","bytes":3,"pid":9,"recorded_at":2})", std::nullopt},
      {R"({"v":1,"path":"","bytes":3,"pid":9,"recorded_at":2})", std::nullopt},
      {R"({"v":1,"path":"/p","bytes":-1,"pid":9,"recorded_at":2})", std::nullopt},
      {R"({"v":1,"path":"/p","bytes":3.5,"pid":9,"recorded_at":2})", std::nullopt},
      {R"({"v":1,"path":"/p","bytes":3,"pid":2147483648,"recorded_at":2})", std::nullopt},
      {R"({"v":1,"path":"/p","bytes":3,"pid":9,"recorded_at":0})", std::nullopt},
      {R"({"v":1,"path":"/p","bytes":3,"pid":9,"recorded_at":"2"})", std::nullopt},
      {R"({"v":1,"path":"/p","bytes":3,"pid":9})", std::nullopt},
      {R"([1])", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing the optionals covers both outcomes: a rejected line must equal nullopt, and an
  // accepted one must match in its record.
  for (const auto& c : cases) EXPECT_EQ(Record::fromJsonLine(c.line), c.record) << c.line;
}

}  // namespace
}  // namespace klovi::engine
