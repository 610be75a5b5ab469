// The sealed sign-in result against the relay's own sealing side: what a
// session opens, what it refuses as another sign-in's, how each plaintext
// reads, and which opened URLs are the callback.
#include "klovi/app/notion/notion_sealed_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/app/notion/notion_base64_url.h"
#include "notion_relay_seal.h"

namespace klovi::app {
namespace {

using testing::connectedFields;
using testing::resultPlaintext;
using testing::sealForSession;
using Opened = NotionSealedResult::Opened;
using Result = NotionSealedResult::Result;
using Reason = NotionSealedResult::Reason;
using Verdict = NotionSealedResult::LinkVerdict;

// Hyphenated lowercase is the form ids come out in after reading, so this constant can be fed in
// as a field and compared with the stored id unchanged.
constexpr std::string_view kWorkspace = "01234567-89ab-cdef-0123-456789abcdef";
// These are the raw 16 tag bytes. A plaintext carries them as base64url text, while open() takes
// them raw, which is why hand-written plaintexts below encode the tag first.
const std::string kTag = "0123456789abcdef";

// Relies on a default-constructed Opened being the refusal. It carries no reason, so a payload
// with a wrong key and one with a wrong tag compare equal here.
Opened notThisSignIn() { return Opened{}; }
Opened opened(Result result) { return Opened{.kind = Opened::Kind::result, .result = result}; }
// Unlike notThisSignIn(), this is a real result: the seal opened and the tag matched, but the
// fields could not be read. The session ends its attempt on this one and keeps waiting on the
// other.
Opened unreadable() { return opened(Result::failedWith(Reason::unreadable)); }

class NotionSealedResultTest : public ::testing::Test {
 protected:
  // Seals to the fixture's own key and opens with the same key and kTag, so the seal holds and the
  // outcome depends on the plaintext alone.
  Opened openPlain(std::string_view plaintext) {
    return NotionSealedResult::open(sealForSession(key_.publicKey(), plaintext), key_, kTag);
  }
  // Takes bare JSON members without braces. resultPlaintext() adds the envelope with the matching
  // tag around them.
  Opened openFields(std::string_view fields) { return openPlain(resultPlaintext(kTag, fields)); }

  // GoogleTest builds a new fixture for each test, so no key pair is shared between tests.
  NotionAgreementKey key_ = NotionAgreementKey::generate();
};

TEST_F(NotionSealedResultTest, AConnectedResultOpensToTheConnectionToStore) {
  const std::string fields =
      R"("outcome":"connected","access_token":"ntn_access","refresh_token":"ntn_refresh",)"
      R"("bot_id":"AAAAAAAABBBBCCCCDDDDEEEEEEEEEEEE","workspace_id":"0123456789abcdef0123456789abcdef",)"
      R"("workspace_name":"  Acme\u200f ","duplicated_template_id":"ffffffff00001111222233334444aaaa")";

  const Opened result = openFields(fields);

  NotionStoredConnection expected;
  expected.workspaceID = "01234567-89ab-cdef-0123-456789abcdef";
  expected.botID = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  expected.workspaceName = "Acme";
  expected.accessToken = "ntn_access";
  expected.refreshToken = "ntn_refresh";
  // The template id is normalised like the other two: ffffffff00001111222233334444aaaa becomes
  // ffffffff-0000-1111-2222-33334444aaaa. It travels beside the stored connection, not inside it.
  EXPECT_EQ(result, opened(Result::connectedWith(
                        {expected, std::string("ffffffff-0000-1111-2222-33334444aaaa")})));
  ASSERT_TRUE(result.result && result.result->connected);
  // Comparing the whole text, rather than searching it for a token, also catches a field added to
  // the description later.
  EXPECT_EQ(result.result->connected->description(),
            "NotionSealedResult.Connected(workspace: 01234567-89ab-cdef-0123-456789abcdef, "
            "tokens redacted)");
}

// Each plaintext here is sealed to the right key and carries the right tag, so a bad one must come
// out as unreadable and never as another sign-in's. The table mostly changes one thing at a time
// against a plaintext that reads.
TEST_F(NotionSealedResultTest, PlaintextsOfThisSignInReadByTheirFields) {
  NotionStoredConnection plain;
  plain.workspaceID = std::string(kWorkspace);
  plain.botID = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  plain.workspaceName = "Acme";
  plain.accessToken = "ntn_access";
  plain.refreshToken = "ntn_refresh";
  // Expected records for a name or a refresh token that is absent. Both are optional in the stored
  // connection, though their keys must still be present in the plaintext.
  NotionStoredConnection nameless = plain;
  nameless.workspaceName.reset();
  NotionStoredConnection noRefresh = plain;
  noRefresh.refreshToken.reset();
  const std::string connected = connectedFields(kWorkspace);
  // Swaps the first occurrence of a piece of the good fields. The piece must occur: otherwise
  // find() gives npos and replace() throws std::out_of_range, so a changed connectedFields() stops
  // the test instead of quietly testing the unchanged text.
  auto replaced = [&](std::string from, std::string to) {
    std::string fields = connected;
    fields.replace(fields.find(from), from.size(), to);
    return fields;
  };
  struct Case {
    std::string plaintext;
    Opened expected;
  };
  // Used where the version or issue time is under test, since resultPlaintext() takes no argument
  // for either.
  const std::string tagText = NotionBase64URL::encode(kTag);
  // Some lines between neighbours are fine. A version of 1.0 counts as 1, but "1" and true do not.
  // An issue time of 0 reads, while 1.5, 1000000000000000 and a missing one do not. A denial
  // ignores its reason, even the number 7, whereas a failure needs a known reason in exact
  // lowercase. For the refresh token, name and template id, null means absent but a missing key
  // makes the result unreadable.
  const std::vector<Case> cases = {
      {resultPlaintext(kTag, connected), opened(Result::connectedWith({plain, std::nullopt}))},
      {resultPlaintext(kTag, R"("outcome":"denied","reason":7)"), opened(Result::denied())},
      {resultPlaintext(kTag, R"("outcome":"failed","reason":"rate_limited")"),
       opened(Result::failedWith(Reason::rateLimited))},
      {resultPlaintext(kTag, R"("outcome":"failed","reason":"invalid_grant")"),
       opened(Result::failedWith(Reason::invalidGrant))},
      {resultPlaintext(kTag, R"("outcome":"failed","reason":"RATE_LIMITED")"), unreadable()},
      {resultPlaintext(kTag, R"("outcome":"failed")"), unreadable()},
      {resultPlaintext(kTag, R"("outcome":"failed","reason":3)"), unreadable()},
      {resultPlaintext(kTag, R"("outcome":"Connected")"), unreadable()},
      {resultPlaintext(kTag, R"("outcome":true)"), unreadable()},
      {R"({"v":2,"issued_at":1,"tag":")" + tagText + R"(","outcome":"denied"})", unreadable()},
      {R"({"v":"1","issued_at":1,"tag":")" + tagText + R"(","outcome":"denied"})", unreadable()},
      {R"({"v":true,"issued_at":1,"tag":")" + tagText + R"(","outcome":"denied"})", unreadable()},
      {R"({"v":1.0,"issued_at":1,"tag":")" + tagText + R"(","outcome":"denied"})",
       opened(Result::denied())},
      {R"({"v":1,"tag":")" + tagText + R"(","outcome":"denied"})", unreadable()},
      {R"({"v":1,"issued_at":1.5,"tag":")" + tagText + R"(","outcome":"denied"})", unreadable()},
      {R"({"v":1,"issued_at":1000000000000000,"tag":")" + tagText + R"(","outcome":"denied"})",
       unreadable()},
      // A result issued long ago still reads: the relay's issue time is not
      // the app's to judge.
      {R"({"v":1,"issued_at":0,"tag":")" + tagText + R"(","outcome":"denied"})",
       opened(Result::denied())},
      {resultPlaintext(kTag, replaced(R"(,"duplicated_template_id":null)", "")), unreadable()},
      {resultPlaintext(kTag, replaced(R"(,"duplicated_template_id":null)",
                                      R"(,"duplicated_template_id":"nope")")),
       unreadable()},
      {resultPlaintext(kTag, replaced(R"("refresh_token":"ntn_refresh",)", "")), unreadable()},
      {resultPlaintext(kTag,
                       replaced(R"("refresh_token":"ntn_refresh")", R"("refresh_token":null)")),
       opened(Result::connectedWith({noRefresh, std::nullopt}))},
      {resultPlaintext(kTag, replaced(R"("workspace_name":"Acme")", R"("workspace_name":"   ")")),
       opened(Result::connectedWith({nameless, std::nullopt}))},
      {resultPlaintext(kTag, replaced(R"("workspace_name":"Acme")", R"("workspace_name":null)")),
       opened(Result::connectedWith({nameless, std::nullopt}))},
      {resultPlaintext(kTag, replaced(R"("workspace_name":"Acme")", R"("workspace_name":5)")),
       unreadable()},
      {resultPlaintext(kTag, replaced(R"(,"workspace_name":"Acme")", "")), unreadable()},
      {resultPlaintext(kTag, replaced("aaaaaaaa-bbbb", "zzzzzzzz-bbbb")), unreadable()},
      {resultPlaintext(kTag, replaced(R"("ntn_access")", R"("ntn access")")), unreadable()},
      {resultPlaintext(kTag, replaced(R"("ntn_refresh")", R"("ntn refresh")")), unreadable()},
      {resultPlaintext(kTag, replaced(R"("access_token":"ntn_access",)", "")), unreadable()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openPlain(c.plaintext), c.expected) << c.plaintext;
  }
}

// A plaintext that cannot prove the matching tag is refused as not this sign-in, even when it is
// no JSON at all. Calling it unreadable would let a stray callback end the waiting attempt.
TEST_F(NotionSealedResultTest, WhatThisSessionCannotClaimIsNotThisSignIn) {
  const std::string denied = R"("outcome":"denied")";
  std::string otherTag = kTag;
  // Turns the '7' (0x37) into '6' (0x36), so the tag keeps its length and differs in a single bit.
  otherTag[7] ^= 0x01;
  struct Case {
    const char* name;
    std::string plaintext;
  };
  // The 15- and 17-byte tags share their first 15 or 16 bytes with kTag, so a comparison of the
  // common prefix would wrongly accept them. The padded case holds the right 16 bytes, whose
  // base64url text is 22 characters, and is refused for the two '=' signs alone.
  const std::vector<Case> cases = {
      {"an earlier sign-in's tag", resultPlaintext(otherTag, denied)},
      {"a 15-byte tag", resultPlaintext(kTag.substr(0, 15), denied)},
      {"a 17-byte tag", resultPlaintext(kTag + "x", denied)},
      {"a padded tag", R"({"v":1,"issued_at":1,"tag":")" + NotionBase64URL::encode(kTag) +
                           R"(==","outcome":"denied"})"},
      {"no tag", R"({"v":1,"issued_at":1,"outcome":"denied"})"},
      {"a tag that is no text", R"({"v":1,"issued_at":1,"tag":16,"outcome":"denied"})"},
      {"an array", R"([1,2])"},
      {"no JSON", "connected"},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openPlain(c.plaintext), notThisSignIn()) << c.name;
  }

  const std::string plaintext = resultPlaintext(kTag, denied);
  const NotionAgreementKey other = NotionAgreementKey::generate();
  // The plaintext carries the right tag, so the refusal comes from the key and not from the tag
  // check.
  EXPECT_EQ(NotionSealedResult::open(sealForSession(other.publicKey(), plaintext), key_, kTag),
            notThisSignIn())
      << "sealed to another session's key";
  // The third argument sets the version the payload is sealed under. The key and the tag are both
  // right here.
  EXPECT_EQ(NotionSealedResult::open(sealForSession(key_.publicKey(), plaintext, 0x02), key_, kTag),
            notThisSignIn())
      << "version 2";
}

// Walks the whole payload, byte by byte, to show that each part is bound to the seal, including
// the version, relay key and nonce that travel unencrypted in front of the ciphertext.
TEST_F(NotionSealedResultTest, AnySingleBitChangedInAnyRegionFailsToOpen) {
  const std::string payload =
      sealForSession(key_.publicKey(), resultPlaintext(kTag, R"("outcome":"denied")"));
  // The untouched payload has to open first. Without this, a payload broken from the start would
  // satisfy each refusal below.
  ASSERT_EQ(NotionSealedResult::open(payload, key_, kTag), opened(Result::denied()));
  const std::size_t end = payload.size();
  struct Region {
    const char* name;
    std::size_t from;
    std::size_t to;
  };
  // The layout is 1 version byte, a 65-byte relay key, a 12-byte nonce, the ciphertext and a
  // 16-byte authentication tag. Ranges are half-open and meet end to end, so no byte is left out;
  // the ciphertext is as long as the plaintext.
  for (const Region& region : std::vector<Region>{{"version", 0, 1},
                                                  {"relay key", 1, 66},
                                                  {"nonce", 66, 78},
                                                  {"ciphertext", 78, end - 16},
                                                  {"authentication tag", end - 16, end}}) {
    for (std::size_t at = region.from; at < region.to; ++at) {
      // Tries the lowest and the highest bit of each byte, which keeps the number of key
      // agreements at two per byte.
      for (int bit : {0, 7}) {
        // A fresh copy each round, so that changes do not pile up and exactly one bit differs from
        // the good payload.
        std::string tampered = payload;
        tampered[at] = static_cast<char>(tampered[at] ^ (1 << bit));
        ASSERT_EQ(NotionSealedResult::open(tampered, key_, kTag), notThisSignIn())
            << region.name << " byte " << at << " bit " << bit;
      }
    }
  }
}

TEST_F(NotionSealedResultTest, PayloadsTooShortOrCutGiveNoPlaintext) {
  const std::string empty = sealForSession(key_.publicKey(), "");
  // The fixed cost of a seal: 1 + 65 + 12 + 0 + 16 = 94 bytes. This is the smallest payload that
  // can open, and classify() refuses shorter ones on the same figure.
  ASSERT_EQ(empty.size(), 94u);
  // Without a tag argument, open() returns the decrypted text itself and checks no sign-in tag. An
  // empty text is a success and must stay distinct from nullopt.
  EXPECT_EQ(NotionSealedResult::open(empty, key_), std::optional<std::string>(""));
  EXPECT_EQ(NotionSealedResult::open(empty.substr(0, 93), key_), std::nullopt);
  EXPECT_EQ(NotionSealedResult::open("", key_), std::nullopt);
  const std::string payload = sealForSession(key_.publicKey(), "{}");
  // The authentication tag is taken from the end, so one byte less or one byte more shifts it and
  // the check fails.
  EXPECT_EQ(NotionSealedResult::open(payload.substr(0, payload.size() - 1), key_), std::nullopt);
  EXPECT_EQ(NotionSealedResult::open(payload + "x", key_), std::nullopt);
}

TEST(NotionAgreementKeyTest, AgreesOnlyWithUncompressedPointsOnTheCurve) {
  const NotionAgreementKey a = NotionAgreementKey::generate();
  const NotionAgreementKey b = NotionAgreementKey::generate();
  // An uncompressed point is the marker byte 0x04 followed by two 32-byte coordinates, 1 + 32 + 32
  // = 65.
  ASSERT_EQ(a.publicKey().size(), 65u);
  EXPECT_EQ(a.publicKey()[0], '\x04');
  EXPECT_NE(a, b);
  auto ab = a.agree(b.publicKey());
  ASSERT_TRUE(ab.has_value());
  EXPECT_EQ(ab->size(), 32u);
  // Both sides must derive the same 32 bytes from their own private key and the other's public
  // key; sealing and opening depend on it.
  EXPECT_EQ(ab, b.agree(a.publicKey()));

  std::string offCurve = b.publicKey();
  // Changes the lowest bit of the second coordinate while the first stays, so the length and
  // marker are right but the point leaves the curve.
  offCurve[64] ^= 0x01;
  std::string compressed = b.publicKey().substr(0, 33);
  // The marker 0x02 and the first coordinate form a proper compressed point. It is refused for its
  // form, since the payload layout reserves 65 bytes for a key.
  compressed[0] = '\x02';
  std::string zeros(65, '\0');
  zeros[0] = '\x04';
  for (const std::string& bad :
       {offCurve, compressed, zeros, b.publicKey().substr(0, 64), std::string()}) {
    EXPECT_EQ(a.agree(bad), std::nullopt);
  }
}

TEST(NotionSealedResultTagsTest, MatchOnlyEqualSixteenByteTags) {
  const std::string tag = "0123456789abcdef";
  EXPECT_TRUE(NotionSealedResult::tagsMatch(tag, tag));
  std::string last = tag;
  // Differences are placed in the last byte's top bit and the first byte's bottom bit, so a
  // comparison that skips either end would be caught.
  last[15] ^= 0x80;
  EXPECT_FALSE(NotionSealedResult::tagsMatch(tag, last));
  std::string first = tag;
  first[0] ^= 0x01;
  EXPECT_FALSE(NotionSealedResult::tagsMatch(first, tag));
  // Equal inputs of the wrong length still do not match. In particular two empty tags must not, or
  // a result without a tag could pass for an expected tag that was never set.
  EXPECT_FALSE(NotionSealedResult::tagsMatch(tag.substr(0, 15), tag.substr(0, 15)));
  EXPECT_FALSE(NotionSealedResult::tagsMatch(tag + "x", tag + "x"));
  EXPECT_FALSE(NotionSealedResult::tagsMatch("", ""));
}

TEST(NotionSealedResultReasonTest, ReasonTextsRoundTripAndOthersHaveNone) {
  // Checks both directions for each pair, because the relay's text is parsed by one function and
  // written by the other. A new reason needs a row here to be covered.
  for (auto [reason, text] : std::vector<std::pair<Reason, std::string_view>>{
           {Reason::invalidCallback, "invalid_callback"},
           {Reason::invalidGrant, "invalid_grant"},
           {Reason::notionRejected, "notion_rejected"},
           {Reason::notionUnavailable, "notion_unavailable"},
           {Reason::rateLimited, "rate_limited"},
           {Reason::notConfigured, "not_configured"},
           {Reason::unreadable, "unreadable"}}) {
    EXPECT_EQ(NotionSealedResult::text(reason), text);
    EXPECT_EQ(NotionSealedResult::reason(text), reason);
  }
  EXPECT_EQ(NotionSealedResult::reason("Rate_limited"), std::nullopt);
  EXPECT_EQ(NotionSealedResult::reason(""), std::nullopt);
}

TEST(NotionSealedResultClassifyTest, OpenedURLsAreSortedByTheirForm) {
  const std::string payload94(94, '\x01');
  const std::string value94 = NotionBase64URL::encode(payload94);
  // One byte below the 94-byte minimum. It is valid base64url of 124 characters, so it can be
  // refused only for its decoded size.
  const std::string value93 = NotionBase64URL::encode(std::string(93, '\x01'));
  const std::string payloadMax(6144, '\x02');
  const std::string valueMax = NotionBase64URL::encode(payloadMax);
  // 6144 bytes are 2048 groups of three, giving 2048 * 4 = 8192 characters with nothing left over.
  // This is the largest value accepted.
  ASSERT_EQ(valueMax.size(), 8192u);
  // The one extra byte adds two characters, so the text is 8194 long.
  const std::string value8193 = NotionBase64URL::encode(std::string(6145, '\x02'));
  const Verdict sealed94{.kind = Verdict::Kind::sealed, .payload = payload94};
  const Verdict malformed{.kind = Verdict::Kind::malformed, .payload = {}};
  const Verdict notThisVerb{.kind = Verdict::Kind::notThisVerb, .payload = {}};
  std::string slashy = value94;
  // '/' and '+' belong to the standard base64 alphabet; base64url uses '_' and '-' in their place.
  slashy[3] = '/';
  std::string strayBits = value94;  // the last character carries low bits
  // The leftover 94th byte is 0x01, written as 'A' (000000) and 'Q' (010000), where the last four
  // bits are unused. 'R' is 010001 and decodes to the same byte if those bits are ignored, so
  // accepting it would give one payload two spellings.
  strayBits.back() = 'R';
  std::string plussy = value94;
  plussy[3] = '+';
  struct Case {
    std::string url;
    Verdict expected;
  };
  const std::vector<Case> cases = {
      {"klovi://notion?s=" + value94, sealed94},
      {"klovi://notion/?s=" + value94, sealed94},
      {"KLOVI://NOTION?s=" + value94, sealed94},
      {"Klovi://Notion/?s=" + value94, sealed94},
      {"klovi://notion?s=" + valueMax, {.kind = Verdict::Kind::sealed, .payload = payloadMax}},
      {"klovi://open?note=abc", notThisVerb},
      {"klovi://notes?s=" + value94, notThisVerb},
      {"https://notion?s=" + value94, notThisVerb},
      {"https://relay.example/notion?s=" + value94, notThisVerb},
      {"notion?s=" + value94, notThisVerb},
      {"klovi:notion?s=" + value94, notThisVerb},
      {"klovi:///notion?s=" + value94, notThisVerb},
      {"", notThisVerb},
      {"klovi://notion", malformed},
      {"klovi://notion/", malformed},
      {"klovi://notion?", malformed},
      {"klovi://notion?s", malformed},
      {"klovi://notion?s=", malformed},
      {"klovi://notion?s=" + value94 + "&t=1", malformed},
      {"klovi://notion?t=1&s=" + value94, malformed},
      {"klovi://notion?s=" + value94 + "&", malformed},
      {"klovi://notion?S=" + value94, malformed},
      {"klovi://notion/begin?s=" + value94, malformed},
      {"klovi://notion//?s=" + value94, malformed},
      {"klovi://notion?s=" + value94 + "#top", malformed},
      {"klovi://notion#x?s=" + value94, malformed},
      {"klovi://notion:8080?s=" + value94, malformed},
      {"klovi://user@notion?s=" + value94, malformed},
      {"klovi://user:pw@notion?s=" + value94, malformed},
      {"klovi://notion?s=" + value94.substr(0, 10) + "%41" + value94.substr(10), malformed},
      {"klovi://notion?s=" + value8193, malformed},
      {"klovi://notion?s=" + value94 + "=", malformed},
      {"klovi://notion?s=" + slashy, malformed},
      {"klovi://notion?s=" + plussy, malformed},
      {"klovi://notion?s=" + value93, malformed},
      {"klovi://notion?s=" + strayBits, malformed},
      {"klovi://notion?s=" + std::string(8300, 'A'), malformed},
  };
  for (const Case& c : cases) {
    // The largest URLs run past 8000 characters, so a failure prints just the first 60.
    EXPECT_EQ(NotionSealedResult::classify(c.url), c.expected) << c.url.substr(0, 60);
  }
}

// Joins the two halves tested apart above: the payload that classify() decodes must be, byte for
// byte, what open() takes.
TEST(NotionSealedResultClassifyTest, ARealSealedPayloadTravelsThroughTheLink) {
  const NotionAgreementKey key = NotionAgreementKey::generate();
  const std::string tag = "fedcba9876543210";
  const std::string payload =
      sealForSession(key.publicKey(), resultPlaintext(tag, R"("outcome":"denied")"));

  const Verdict verdict =
      NotionSealedResult::classify("klovi://notion?s=" + NotionBase64URL::encode(payload));

  ASSERT_EQ(verdict.kind, Verdict::Kind::sealed);
  EXPECT_EQ(NotionSealedResult::open(verdict.payload, key, tag), opened(Result::denied()));
}

}  // namespace
}  // namespace klovi::app
