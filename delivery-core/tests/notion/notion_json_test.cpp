/*
 * Checks the exact text the JSON writer produces, then how a page body is judged from that text's
 * size and from request limits. The writer cases all pass through one helper that serialises into
 * two sinks, while the page body cases build values just at or past a boundary and look at the
 * result's kind, body and details.
 */
#include "klovi/delivery/notion/notion_json.h"

#include <gtest/gtest.h>

#include <string>

#include "klovi/delivery/notion/notion_page_body.h"

namespace klovi::delivery {
namespace {

using J = NotionJSON;

// Writes the value twice so that each case also proves the counted size equals the length of the
// real output. A mismatch fails the test but the text is still returned for comparison.
std::string written(const NotionJSON& value) {
  ByteBufferSink buffer;
  NotionJSONWriter::write(value, buffer);
  ByteCountingSink counter;
  NotionJSONWriter::write(value, counter);
  EXPECT_EQ(counter.count(), buffer.bytes().size());
  return buffer.bytes();
}

TEST(NotionJSONWriter, WritesCompactlyInBuildOrder) {
  // Object keys keep their build order and a repeated key is written again, not merged. The string
  // holding a NUL is given its length, 12, because construction from a bare literal would stop at
  // the NUL. Byte 0x7f goes out raw, unlike 0x1b.
  const struct {
    NotionJSON value;
    std::string text;
  } cases[] = {
      {J::object({{"b", J::integer(1)}, {"a", J::boolean(false)}, {"b", J::integer(-5)}}),
       R"({"b":1,"a":false,"b":-5})"},
      {J::string(""), "\"\""},
      {J::array({}), "[]"},
      {J::object({}), "{}"},
      {J::integer(0), "0"},
      {J::integer(INT64_MIN), "-9223372036854775808"},
      {J::boolean(true), "true"},
      {J::array({J::string("a/b"), J::array({J::object({{"k", J::array({})}})})}),
       R"(["a/b",[{"k":[]}]])"},
      {J::string("tab\tline\nquote\"back\\slash"), R"("tab\tline\nquote\"back\\slash")"},
      {J::string(std::string("nul\0esc\x1b\b\f\r\x7f", 12)), R"("nul\u0000esc\u001b\b\f\r)"
                                                             "\x7f\""},
      {J::string("caf\u00e9 \u2014 \U0001F600 \u2028"), "\"caf\u00e9 \u2014 \U0001F600 \u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.value), c.text);
}

// The total must be at least 8, since the unsigned subtraction would wrap. Each x needs no escape,
// so 500000 takes 499992 of them.
NotionJSON paddedTo(std::size_t total) {
  // {"p":"xxx..."} is 8 bytes around the content.
  return J::object({{"p", J::string(std::string(total - 8, 'x'))}});
}

TEST(NotionPageBody, SizeIsCheckedBeforeAnythingIsWritten) {
  const NotionPageBody fits = NotionPageBody::check(paddedTo(500000));
  EXPECT_EQ(fits.kind, NotionPageBody::Kind::ready);
  EXPECT_EQ(fits.body.size(), 500000u);
  // The limit is inclusive: one byte more is refused, with the full size reported and no body.
  const NotionPageBody over = NotionPageBody::check(paddedTo(500001));
  EXPECT_EQ(over.kind, NotionPageBody::Kind::tooLarge);
  EXPECT_EQ(over.bytes, 500001u);
  EXPECT_TRUE(over.body.empty());
}

TEST(NotionPageBody, ABodyBreakingALimitIsNeverReady) {
  J::Array children;
  for (int i = 0; i < 101; ++i) {
    // Each block is 49 bytes, so the whole body is 5064 bytes and the size limit cannot be what
    // rejects it.
    children.push_back(J::object({{"type", J::string("paragraph")},
                                  {"paragraph", J::object({{"rich_text", J::array({})}})}}));
  }
  const NotionPageBody result =
      NotionPageBody::check(J::object({{"children", J::array(children)}}));
  EXPECT_EQ(result.kind, NotionPageBody::Kind::exceedsLimits);
  // Comparing whole vectors also rules out a second violation.
  EXPECT_EQ(result.violations, std::vector<NotionRequestLimits::Violation>{
                                   NotionRequestLimits::Violation::arrayItems("children", 101)});
  EXPECT_TRUE(result.body.empty());
}

}  // namespace
}  // namespace klovi::delivery
