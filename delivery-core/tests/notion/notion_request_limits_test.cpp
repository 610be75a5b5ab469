/*
 * Checks the scan that measures a request body against Notion's limits before it is sent. Small
 * helpers paste JSON text together from the inside out, a run in a paragraph, paragraphs in a
 * children array, and that array in a body, and check hands the text to violations. The result is
 * an ordered list: the body's size comes first, then what the scan meets on its way, then the
 * block total. Tests compare whole lists, so an extra or misplaced violation fails them as well.
 */
#include "klovi/delivery/notion/notion_request_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::delivery {
namespace {

using V = NotionRequestLimits::Violation;
using Violations = std::vector<V>;

// The content is pasted in raw, so a caller can pass an escape such as \\n and have the scan meet
// it as an escape.
std::string run(const std::string& content) {
  return R"({"type":"text","text":{"content":")" + content + "\"}}";
}

// Nested blocks go inside the "paragraph" object, next to rich_text; an empty string leaves the
// children key out altogether.
std::string paragraph(const std::string& content = "x", const std::string& children = "") {
  return R"({"type":"paragraph","paragraph":{"rich_text":[)" + run(content) + "]" +
         (children.empty() ? "" : ",\"children\":[" + children + "]") + "}}";
}

std::string repeated(const std::string& item, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + item;
  return out;
}

std::string body(const std::string& children) { return "{\"children\":[" + children + "]}"; }

Violations check(const std::string& text) { return NotionRequestLimits::violations(text); }

TEST(NotionRequestLimits, WhatIsNotOneJSONObject) {
  // Besides broken syntax, the list holds a raw control character and three kinds of bad UTF-8: an
  // overlong form (C0 AF), an encoded surrogate (ED A0 80) and a four-byte character cut after
  // three. Each gives notJSON and nothing else.
  for (const std::string text :
       {"", "   ", "[]", "{}x", "{\"a\":}", "{\"a\":tru}", "{\"a\":01}", "{\"a\":1.}",
        "{\"a\":\"\\x\"}", "{\"a\":\"\x01\"}", "{\"a\":\"\xC0\xAF\"}", "{\"a\":\"\xED\xA0\x80\"}",
        "{\"a\":\"\xF0\x9F\x98\"}", "{\"a\":\"open}", "{\"a\":[1,]}", "{\"a\" 1}"}) {
    EXPECT_EQ(check(text), Violations{V::notJSON()}) << text;
  }
  for (const std::string text : {" {} ", "{\"a\":[true,false,null,-0.5e+3,\"\\u00e9\\/\"]}"}) {
    EXPECT_EQ(check(text), Violations{}) << text;
  }
}

TEST(NotionRequestLimits, SizeIsReportedBeforeEverythingElse) {
  // The 8 is the wrapping: six characters before the text and two after it.
  const std::string big = "{\"a\":\"" + std::string(600000 - 8, 'x') + "\"}";
  ASSERT_EQ(big.size(), 600000u);
  EXPECT_EQ(check(big), Violations{V::bodyBytes(600000)});
  std::string broken = big;
  // The closing brace becomes a bracket. Both faults are reported, so an oversized body is still
  // scanned to its end.
  broken.back() = ']';
  EXPECT_EQ(check(broken), (Violations{V::bodyBytes(600000), V::notJSON()}));
}

TEST(NotionRequestLimits, ArraysAndBlocksAreCounted) {
  EXPECT_EQ(check(body(repeated(paragraph(), 101))), Violations{V::arrayItems("children", 101)});
  const std::string toggle = R"({"type":"toggle","toggle":{"rich_text":[],"children":[)" +
                             repeated(paragraph(), 9) + "]}}";
  // Each toggle counts as itself plus 9 paragraphs, so 100 of them make exactly the 1000 blocks
  // allowed.
  EXPECT_EQ(check(body(repeated(toggle, 100))), Violations{});
  const std::string fuller = R"({"type":"toggle","toggle":{"rich_text":[],"children":[)" +
                             repeated(paragraph(), 10) + "]}}";
  // 11 blocks in the fuller toggle and 99 times 10 in the others make 1001, while no single array
  // passes 100 items.
  EXPECT_EQ(check(body(fuller + "," + repeated(toggle, 99))), Violations{V::blocks(1001)});
  // The item limit holds for an array under any key, not just children.
  EXPECT_EQ(check(R"({"x":[)" + repeated("1", 101) + "]}"), Violations{V::arrayItems("x", 101)});
}

TEST(NotionRequestLimits, ChildrenNestAtMostThreeDeep) {
  // The body's own children array is level one, so three nested paragraphs use up the depth. A
  // fourth is reported by the path of the array that holds it.
  const std::string three = paragraph("1", paragraph("2", paragraph("3")));
  EXPECT_EQ(check(body(three)), Violations{});
  const std::string four = paragraph("1", paragraph("2", paragraph("3", paragraph("4"))));
  EXPECT_EQ(check(body(four)),
            Violations{V::childrenDepth(
                "children[0].paragraph.children[0].paragraph.children[0].paragraph.children", 4)});
}

TEST(NotionRequestLimits, RunsAreMeasuredInUtf16Units) {
  // One emoji is four bytes in UTF-8 but two units in UTF-16. A thousand of them make exactly 2000
  // units, and one more gives 2002, so counting bytes or characters would fail here.
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string thousand, thousandAndOne;
  for (int i = 0; i < 1000; ++i) thousand += emoji;
  thousandAndOne = thousand + emoji;
  EXPECT_EQ(check(body(paragraph(std::string(2000, 'a')))), Violations{});
  EXPECT_EQ(check(body(paragraph(thousand))), Violations{});
  EXPECT_EQ(
      check(body(paragraph("b", paragraph() + "," + paragraph(std::string(2001, 'a'))))),
      Violations{V::runUnits("children[0].paragraph.children[1].paragraph.rich_text[0]", 2001)});
  EXPECT_EQ(check(body(paragraph(thousandAndOne))),
            Violations{V::runUnits("children[0].paragraph.rich_text[0]", 2002)});
  // An escape is one unit; a "content" outside a "text" object is not a run.
  EXPECT_EQ(check(body(paragraph(std::string(1999, 'a') + "\\n"))), Violations{});
  EXPECT_EQ(check("{\"other\":{\"content\":\"" + std::string(3000, 'a') + "\"}}"), Violations{});
}

TEST(NotionRequestLimits, EscapedKeysAreRecognisedAndLongKeysShownCut) {
  EXPECT_EQ(check("{\"ch\\u0069ldren\":[" + repeated("{}", 101) + "]}"),
            Violations{V::arrayItems("children", 101)});
  const std::string longKey(70, 'k');
  // A key of 70 characters is shown as its first 64 and an ellipsis; below, a newline in a key is
  // shown as U+FFFD.
  EXPECT_EQ(check("{\"" + longKey + "\":[" + repeated("1", 101) + "]}"),
            Violations{V::arrayItems(std::string(64, 'k') + "\u2026", 101)});
  EXPECT_EQ(check("{\"a\\nb\":[" + repeated("1", 101) + "]}"),
            Violations{V::arrayItems("a\uFFFDb", 101)});
}

TEST(NotionRequestLimits, NestingBeyond256IsNotJSON) {
  // The outer object is one level and the brackets add open - 1, so nested(256) is exactly 256
  // deep.
  const auto nested = [](int open) {
    return "{\"a\":" + std::string(open - 1, '[') + std::string(open - 1, ']') + "}";
  };
  EXPECT_EQ(check(nested(256)), Violations{});
  EXPECT_EQ(check(nested(257)), Violations{V::notJSON()});
}

TEST(NotionRequestLimits, TheScanRecordsAtMostAHundred) {
  const auto toggle = [](const std::string& content) {
    return R"({"type":"toggle","toggle":{"rich_text":[],"children":[)" +
           repeated(paragraph(content), 10) + "]}}";
  };
  // 150 overlong runs among 1,100 blocks.
  const Violations found =
      check(body(repeated(toggle(std::string(2001, 'a')), 15) + "," + repeated(toggle("x"), 85)));
  // The first 15 toggles hold 10 overlong runs each, but recording stops at 100. The block total,
  // 100 toggles of 11 blocks, is added after the scan and so still appears as entry 101.
  ASSERT_EQ(found.size(), 101u);
  // The hundredth run is the tenth paragraph of the tenth toggle, hence index 9 twice.
  EXPECT_EQ(found[99], V::runUnits("children[9].toggle.children[9].paragraph.rich_text[0]", 2001));
  EXPECT_EQ(found[100], V::blocks(1100));
}

TEST(NotionRequestLimits, Descriptions) {
  EXPECT_EQ(V::bodyBytes(600000).description(), "600000 bytes (limit 512000)");
  EXPECT_EQ(V::arrayItems("children", 101).description(), "children holds 101 items (limit 100)");
  EXPECT_EQ(V::blocks(1001).description(), "1001 blocks (limit 1000)");
  EXPECT_EQ(V::childrenDepth("children", 4).description(),
            "children nests children 4 deep (limit 3)");
  EXPECT_EQ(V::runUnits("p", 2001).description(), "p holds 2001 UTF-16 units (limit 2000)");
  EXPECT_EQ(V::notJSON().description(), "the body is not one JSON object nested at most 256 deep");
}

}  // namespace
}  // namespace klovi::delivery

namespace klovi::delivery {
namespace {

// Hostile bodies of ten megabytes: deep nesting, an endless string, bytes
// that are not UTF-8. The scan ends with a verdict, never a crash.
TEST(NotionRequestLimits, TenMegabytesOfHostileBytesAreAnswered) {
  const std::size_t tenMegabytes = 10u * 1024 * 1024;
  // The last body is well-formed and merely too large; the others are also broken. What else is
  // reported is left open, but the size must come first.
  const std::string bodies[] = {std::string(tenMegabytes, '['),
                                "{\"a\":" + std::string(tenMegabytes, '{'),
                                "{\"a\":\"" + std::string(tenMegabytes, '\xff'),
                                "{\"a\":\"" + std::string(tenMegabytes, 'a') + "\"}"};
  for (const std::string& text : bodies) {
    const Violations found = check(text);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), V::bodyBytes(text.size()));
  }
}

}  // namespace
}  // namespace klovi::delivery
