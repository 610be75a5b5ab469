// The transcript reader: a table of transcripts and the text each gives,
// and the inputs that must fail.
#include "klovi/voice/engines/engine_transcript_json.h"

#include <gtest/gtest.h>

#include <vector>

namespace klovi::voice {
namespace {

using EngineTranscriptJSON::flattenedText;
using EngineTranscriptJSON::ParseError;

// Segments are sorted by start with ties left in file order, trimmed, and joined by one space. A
// start that is not a number counts as none and goes last: with starts true, "0", null and 9, the
// segment at 9 comes first and the others follow as written. The top-level text is used only when
// the segments yield nothing.
TEST(EngineTranscriptJSONTest, SegmentsJoinInTimeOrder) {
  struct Case {
    // Shown when a case fails, since the JSON alone does not say which rule it covers.
    std::string name;
    std::string json;
    std::string text;
  };
  for (
      const Case& c : std::vector<Case>{
          {"by start",
           R"({"segments":[{"start":2.0,"text":"C"},{"start":0.5,"text":"A"},{"start":1,"text":"B"}]})",
           "A B C"},
          {"equal starts keep file order",
           R"({"segments":[{"start":1,"text":"first"},{"start":1,"text":"second"}]})",
           "first second"},
          {"no start goes last",
           R"({"segments":[{"text":"late"},{"start":3,"text":"early"},{"text":"later"}]})",
           "early late later"},
          {"start true, string or null is no start",
           R"({"segments":[{"start":true,"text":"b"},{"start":"0","text":"c"},{"start":null,"text":"d"},{"start":9,"text":"a"}]})",
           "a b c d"},
          {"trimmed and blank left out",
           R"({"segments":[{"start":0,"text":"  one\n"},{"start":1,"text":" \t "},{"start":2,"text":"two "}]})",
           "one two"},
          {"non-objects and non-text skipped",
           R"({"segments":[3,{"start":0,"text":5},{"start":1,"text":"kept"}]})", "kept"},
          {"top-level text when no segments", R"({"text":"  whole text \n"})", "whole text"},
          {"top-level text when segments empty", R"({"segments":[],"text":"whole"})", "whole"},
          {"top-level text when segments blank", R"({"segments":[{"text":"  "}],"text":"whole"})",
           "whole"},
          {"segments of another type", R"({"segments":{"text":"x"},"text":"whole"})", "whole"},
          {"nothing at all", R"({"segments":[]})", ""},
          {"text not a string", R"({"text":7})", ""},
      }) {
    using Result = std::expected<std::string, ParseError>;
    // The expected text is wrapped so that a parse error also fails the comparison. An empty
    // transcript is a success with empty text, not an error.
    EXPECT_EQ(flattenedText(c.json), Result(c.text)) << c.name;
  }
}

// The input must be complete JSON with an object outermost. An array, a bare string, null, cut-off
// text and empty input are all malformed, whereas wrong types inside the object are merely
// skipped, as the table above shows.
TEST(EngineTranscriptJSONTest, OnlyTheOuterShapeFails) {
  for (const std::string& bad :
       {std::string(R"([{"text":"a"}])"), std::string(R"({"segments":[{"text":"cut)"),
        std::string(""), std::string("\"text\""), std::string("null")}) {
    EXPECT_EQ(flattenedText(bad), std::unexpected(ParseError::malformed)) << bad;
  }
}

}  // namespace
}  // namespace klovi::voice
