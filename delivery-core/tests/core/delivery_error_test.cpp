// DeliveryError: the message sanitizer, the class vocabulary, the JSON form
// and the exit codes.
#include "klovi/delivery/core/delivery_error.h"

#include <gtest/gtest.h>

#include <string>

#include "klovi/delivery/core/delivery_exit_code.h"
#include "klovi/delivery/core/schema_codec.h"

namespace klovi::delivery {
namespace {

// Repeats a whole piece, which may be several bytes long; the std::string fill constructor can
// only repeat a single char.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The three UTF-8 bytes of U+2026, which count as one scalar towards the length limit.
const std::string kEllipsis = "\xE2\x80\xA6";

// White space, including the Unicode kinds, becomes a single space and is trimmed at the ends.
// Other control characters and invisible marks are dropped without leaving a space, and an invalid
// byte is replaced by U+FFFD.
TEST(DeliveryErrorSanitize, Table) {
  // Some inputs are split into two literals because a hex escape takes in as many hex digits as
  // follow, so a "b" right after it would become part of the number. The NUL case passes its
  // length explicitly, as the text would otherwise end at the NUL.
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {" \t\n\r ", ""},
      {"  two\twords\n", "two words"},
      {"a\xE2\x80\xA8"
       "b",
       "a b"},  // line separator
      {"a\xE2\x80\xA9"
       "b",
       "a b"},  // paragraph separator
      {"a\xC2\xA0\xC2\xA0"
       "b",
       "a b"},  // two no-break spaces
      {"a\xC2\x85"
       "b",
       "a b"},  // next line
      {"a\x0B\x0C"
       "b",
       "a b"},  // vertical tab, form feed
      {"a\xE3\x80\x80"
       "b",
       "a b"},                         // ideographic space
      {std::string("a\0b", 3), "ab"},  // NUL dropped, not spaced
      {"a\x1B"
       "b",
       "ab"},  // escape
      {"a\x7F"
       "b",
       "ab"},  // delete
      {"a\xC2\x9F"
       "b",
       "ab"},  // C1 control that is not white space
      {"a\xE2\x80\x8B"
       "b",
       "ab"},  // zero-width space
      {"a\xEF\xBB\xBF"
       "b",
       "ab"},  // byte-order mark
      {"a\xE2\x80\x8F"
       "b",
       "ab"},               // right-to-left mark
      {"a \x1B b", "a b"},  // dropped between spaces: one space left
      {"caf\xC3\xA9 \xF0\x9F\x99\x82", "caf\xC3\xA9 \xF0\x9F\x99\x82"},
      {"bad\xFFz", "bad\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) EXPECT_EQ(DeliveryError::sanitize(c.input), c.expected) << c.input;
}

// The limit includes the ellipsis: 301 letters become 299 plus the ellipsis, which is 300 scalars
// again. In the accent case, 160 pairs are 320 scalars, and the 299 kept are 149 pairs plus one
// bare letter. In the last case, 305 characters shrink to 300 once the six spaces collapse, so
// nothing is cut.
TEST(DeliveryErrorSanitize, CutsByScalarsAt300) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {repeat("x", 300), repeat("x", 300)},
      {repeat("x", 301), repeat("x", 299) + kEllipsis},
      {repeat("x", 5000), repeat("x", 299) + kEllipsis},
      // 300 two-byte scalars are 600 bytes, still within the limit.
      {repeat("\xC3\xA9", 300), repeat("\xC3\xA9", 300)},
      {repeat("\xF0\x9F\x99\x82", 301), repeat("\xF0\x9F\x99\x82", 299) + kEllipsis},
      // A letter and its combining accent count as two: the cut can split them.
      {repeat("e\xCC\x81", 160), repeat("e\xCC\x81", 149) + "e" + kEllipsis},
      // The 299th kept scalar is a space: kept, no second trim.
      {repeat("x", 298) + " " + repeat("y", 10), repeat("x", 298) + " " + kEllipsis},
      // Collapsing happens before counting.
      {repeat("x", 150) + "      " + repeat("y", 149), repeat("x", 150) + " " + repeat("y", 149)},
  };
  for (const Case& c : cases) EXPECT_EQ(DeliveryError::sanitize(c.input), c.expected);
}

TEST(DeliveryError, ConstructorSanitizesAndTakesClassDefault) {
  DeliveryError error(DeliveryErrorClass::io, "  disk\nfull ");
  EXPECT_EQ(error.message, "disk full");
  EXPECT_TRUE(error.retryable);
  // The third argument overrides the class default, which is true for io.
  DeliveryError refused(DeliveryErrorClass::io, "refused", false);
  EXPECT_FALSE(refused.retryable);
  DeliveryError auth(DeliveryErrorClass::auth, "x");
  EXPECT_FALSE(auth.retryable);
  EXPECT_NE(error, refused);
}

// The rows must stand in the same order as kAllDeliveryErrorClasses, since both are read with one
// index.
TEST(DeliveryErrorClassVocabulary, RawValuesDefaultsAndParsing) {
  struct Case {
    DeliveryErrorClass errorClass;
    std::string_view raw;
    bool retryable;
  } cases[] = {
      {DeliveryErrorClass::auth, "auth", false},
      {DeliveryErrorClass::config, "config", false},
      {DeliveryErrorClass::notFound, "not_found", false},
      {DeliveryErrorClass::anchorUnresolved, "anchor_unresolved", false},
      {DeliveryErrorClass::conflict, "conflict", true},
      {DeliveryErrorClass::permission, "permission", false},
      {DeliveryErrorClass::io, "io", true},
      {DeliveryErrorClass::timeout, "timeout", true},
      {DeliveryErrorClass::network, "network", true},
      {DeliveryErrorClass::unsupportedOperation, "unsupported_operation", false},
      {DeliveryErrorClass::alreadyDelivered, "already_delivered", false},
      {DeliveryErrorClass::cancelled, "cancelled", true},
      {DeliveryErrorClass::other, "other", false},
  };
  // Fails when a class is added to the list without a row here, and stops the test before the loop
  // could index past the shorter list.
  ASSERT_EQ(std::size(cases), kAllDeliveryErrorClasses.size());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(kAllDeliveryErrorClasses[i], cases[i].errorClass);
    EXPECT_EQ(rawValue(cases[i].errorClass), cases[i].raw);
    EXPECT_EQ(defaultRetryable(cases[i].errorClass), cases[i].retryable) << cases[i].raw;
    EXPECT_EQ(parseDeliveryErrorClass(cases[i].raw), cases[i].errorClass);
  }
  // Parsing is exact: other capitals, the C++ spelling of the enumerator, a hyphen, an empty text
  // and stray spaces are refused.
  for (std::string_view bad : {"IO", "Io", "notFound", "not-found", "", " io", "io "}) {
    EXPECT_EQ(parseDeliveryErrorClass(bad), std::nullopt) << bad;
  }
}

// DeliveryError is a nested record: read it through a one-member wrapper.
struct Holder {
  static constexpr std::string_view entityName = "Holder";
  int64_t v = 1;
  std::optional<DeliveryError> error;
  // Reads only the nested record; v keeps its initial value of 1 whatever the line says. A failure
  // inside the nested record is passed on unchanged.
  [[nodiscard]] static std::expected<Holder, DecodeFailure> decode(const ObjectReader& reader) {
    Holder holder;
    auto error = reader.record<DeliveryError>("error");
    if (!error) return std::unexpected(error.error());
    holder.error = *error;
    return holder;
  }
  // Sets v first, yet the expected text has "error" before "v": the order of keys in the output
  // does not follow the order of these calls.
  void encode(ObjectWriter& writer) const {
    writer.setInt("v", v);
    writer.setOptionalRecord("error", error);
  }
};

TEST(DeliveryErrorJson, WrittenWithAllThreeKeysAndReadAsStored) {
  Holder holder;
  // notFound is not retryable by default, so passing true shows that the stored flag is written
  // rather than one derived from the class.
  holder.error = DeliveryError(DeliveryErrorClass::notFound, "gone", true);
  auto text = SchemaCodec::encodeLine(holder);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"error":{"class":"not_found","message":"gone","retryable":true},"v":1})");

  // A stored message is not sanitized again.
  auto read = SchemaCodec::decode<Holder>(
      R"({"v":1,"error":{"class":"io","message":"  two\nlines ","retryable":false}})");
  ASSERT_TRUE(read.has_value()) << read.error().description();
  EXPECT_EQ(read->error->message, "  two\nlines ");
  EXPECT_EQ(read->error->errorClass, DeliveryErrorClass::io);
  // The io default would be true, so this shows that the flag is read from the text.
  EXPECT_FALSE(read->error->retryable);
}

// A missing key is reported by its bare name, a bad value by its path, such as "error.class". A
// null message counts as a bad value, not as a missing key.
TEST(DeliveryErrorJson, RefusesMissingKeysAndUnknownClass) {
  struct Case {
    std::string_view error;
    std::string_view detail;
  } cases[] = {
      {R"({"class":"io","message":"m"})", "missing required key \"retryable\""},
      {R"({"message":"m","retryable":true})", "missing required key \"class\""},
      {R"({"class":"io","retryable":true})", "missing required key \"message\""},
      {R"({"class":"IO","message":"m","retryable":true})", "invalid value at \"error.class\""},
      {R"({"class":"io","message":"m","retryable":"yes"})", "invalid value at \"error.retryable\""},
      {R"({"class":"io","message":null,"retryable":true})", "invalid value at \"error.message\""},
  };
  for (const Case& c : cases) {
    std::string line = std::string(R"({"v":1,"error":)") + std::string(c.error) + "}";
    auto read = SchemaCodec::decode<Holder>(line);
    ASSERT_FALSE(read.has_value()) << line;
    EXPECT_EQ(read.error().detail(), c.detail) << line;
  }
}

// The numbers are what a calling process sees as exit status, so they are pinned one by one.
TEST(DeliveryExitCodeVocabulary, ValuesAndParsing) {
  EXPECT_EQ(rawValue(DeliveryExitCode::ok), 0);
  EXPECT_EQ(rawValue(DeliveryExitCode::deliveryFailed), 1);
  EXPECT_EQ(rawValue(DeliveryExitCode::usage), 2);
  EXPECT_EQ(rawValue(DeliveryExitCode::notFound), 3);
  EXPECT_EQ(rawValue(DeliveryExitCode::invalidProfile), 4);
  // The codes run from 0 to 4 without a gap, so the number also serves as the index into the list
  // of codes.
  for (int64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(parseDeliveryExitCode(i).has_value());
    EXPECT_EQ(rawValue(*parseDeliveryExitCode(i)), i);
    EXPECT_EQ(kAllDeliveryExitCodes[static_cast<size_t>(i)], *parseDeliveryExitCode(i));
  }
  // Tries both neighbours of the range and values far outside it; they must give no code rather
  // than the nearest one.
  for (int64_t bad : {int64_t{-1}, int64_t{5}, int64_t{255}, INT64_MIN})
    EXPECT_EQ(parseDeliveryExitCode(bad), std::nullopt);
}

}  // namespace
}  // namespace klovi::delivery
