// The sign-in relay client over a scripted transport: what each call sends,
// how every kind of answer reads, and the shared token, name and base64url
// rules.
#include "klovi/app/notion/notion_helper_client.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "klovi/app/notion/notion_base64_url.h"
#include "klovi/json/parser.h"

namespace klovi::app {
namespace {

using Exchange = NotionHelperClient::Transport::Exchange;
using Failure = NotionHelperFailure;
using Kind = NotionHelperFailure::Kind;
using Headers = NotionHelperClient::Headers;

constexpr const char* kBase = "https://relay.example";
// The canonical form, lower case with dashes, that ids are brought to. A later test feeds the same
// digits in upper case without dashes.
constexpr const char* kBot = "0123abcd-0123-abcd-0123-abcd0123abcd";
constexpr const char* kWorkspace = "99999999-8888-7777-6666-555555555555";
// 16 bytes 0x00 ... 0x0f.
constexpr const char* kTagText = "AAXJHhBBTgyDSWcUGS6IDw";

// What the client reports for an answer that fits none of its rules, as opposed to one it can
// name.
Failure unexpected() { return Failure::of(Kind::unexpectedAnswer); }

// A transport that answers from a queue and keeps every request.
class ScriptedRelay {
 public:
  // Answers are used up in the order they were queued, one for each request, whichever call makes
  // it.
  void answer(int status, std::string body, Headers headers = {}) {
    answers_.push_back(Exchange::answered(status, std::move(headers), std::move(body)));
  }
  void fail(Failure failure) { answers_.push_back(Exchange::unsent(std::move(failure))); }

  // The transport captures this relay by pointer, so the relay must outlive its client. Each
  // request is recorded before an answer is picked, and an empty queue reads as unreachable, so an
  // unplanned request shows up both in the record and in the outcome.
  NotionHelperClient client() {
    NotionHelperClient::Transport transport;
    transport.send = [this](const platform::HttpRequest& request) {
      requests_.push_back(request);
      if (answers_.empty()) return Exchange::unsent(Failure::of(Kind::unreachable));
      Exchange next = answers_.front();
      answers_.pop_front();
      return next;
    };
    return NotionHelperClient(kBase, "1.2.3", std::move(transport));
  }

  const std::vector<platform::HttpRequest>& requests() const { return requests_; }

 private:
  std::deque<Exchange> answers_;
  std::vector<platform::HttpRequest> requests_;
};

// 65 bytes beginning with 0x04, the form of an uncompressed elliptic curve point. The other 64
// bytes are filler.
std::string publicKey() {
  std::string key(65, '\x01');
  key[0] = '\x04';
  return key;
}

// The expiry is spliced in as raw JSON, without quotes, so a caller can pass true, 1.5 or a quoted
// string to build a malformed answer.
std::string startAnswer(std::string beginURL, std::string expiresAt, std::string tag) {
  return R"({"ok":true,"begin_url":")" + beginURL + R"(","expires_at":)" + expiresAt +
         R"(,"tag":")" + tag + R"("})";
}

// The extra text lands just before the closing brace, so it must be empty or begin with a comma.
// When it is empty the answer has no refresh_token field at all, which is not the same as a null
// one.
std::string grantAnswer(std::string extra) {
  return std::string(R"({"ok":true,"access_token":"ntn_access","bot_id":")") + kBot +
         R"(","workspace_id":")" + kWorkspace + R"(")" + extra + "}";
}

// Matches the name exactly, case included, and gives an empty string when the header is missing.
std::string header(const platform::HttpRequest& request, std::string_view name) {
  for (const auto& [field, value] : request.headers) {
    if (field == name) return value;
  }
  return "";
}

// The arguments go in as refresh then access, but the body lists access_token first, because the
// keys are sorted. That makes the body a fixed text that can be compared whole.
TEST(NotionHelperClientTest, EachCallPostsACompactSortedObjectWithTheClientHeaders) {
  ScriptedRelay relay;
  relay.answer(200, R"({"ok":true})");
  NotionHelperClient client = relay.client();
  client.baseURL = "https://relay.example/";  // a trailing slash adds no empty segment

  EXPECT_EQ(client.revoke("ntn_refresh", "ntn_access").kind,
            NotionHelperClient::RevokeOutcome::Kind::revoked);

  ASSERT_EQ(relay.requests().size(), 1u);
  const platform::HttpRequest& sent = relay.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://relay.example/notion/revoke");
  EXPECT_EQ(header(sent, "Content-Type"), "application/json");
  EXPECT_EQ(header(sent, "Accept"), "application/json");
  EXPECT_EQ(header(sent, "X-Klovi-Client"), "1.2.3");
  EXPECT_EQ(sent.body, R"({"access_token":"ntn_access","refresh_token":"ntn_refresh"})");
  // A followed redirect could carry the tokens in the body to another address, so the request
  // forbids it.
  EXPECT_FALSE(sent.followRedirects);
}

// The status and the error code are read together. rate_limited counts under 429 and 503,
// notion_rejected under 502, and any other code under 401, 429 or 400 is kept as a refusal with
// its status. The same kind of code under 500, 502, 503 or 302 is unexpected, as is a 401 with no
// code.
TEST(NotionHelperClientTest, NonSuccessAnswersMapToTheirFailures) {
  struct Case {
    int status;
    std::string body;
    // Header names match in any case. A Retry-After of 120 is kept, while 7200, -5 and a date
    // leave the failure as rate limited but without a time.
    Headers headers;
    Failure failure;
  };
  // Longer than the client keeps: the 60 characters come back cut to 40, so a relay's answer
  // cannot put text of any length into a failure.
  const std::string longCode(60, 'c');
  // The last rows answer 200 and still fail. Success needs an object whose ok is the literal true,
  // so 1, false, a missing field and an array are refused, and so is a good object padded past
  // 17000 bytes.
  for (const Case& c : std::vector<Case>{
           {429,
            R"({"error":"rate_limited"})",
            {{"Retry-After", "120"}},
            Failure::rateLimited(120)},
           {429,
            R"({"error":"rate_limited"})",
            {{"retry-AFTER", "120"}},
            Failure::rateLimited(120)},
           {429,
            R"({"error":"rate_limited"})",
            {{"Retry-After", "7200"}},
            Failure::rateLimited(std::nullopt)},
           {429,
            R"({"error":"rate_limited"})",
            {{"Retry-After", "-5"}},
            Failure::rateLimited(std::nullopt)},
           {429,
            R"({"error":"rate_limited"})",
            {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}},
            Failure::rateLimited(std::nullopt)},
           {503, R"({"error":"rate_limited"})", {}, Failure::rateLimited(std::nullopt)},
           {503, R"({"error":"not_configured"})", {}, Failure::of(Kind::notConfigured)},
           {503, R"({"error":"other"})", {}, unexpected()},
           {502,
            R"({"error":"notion_unavailable","detail":"unexpected_response"})",
            {},
            Failure::unavailable(true)},
           {502,
            R"({"error":"notion_unavailable","detail":"timeout"})",
            {},
            Failure::unavailable(false)},
           {502, R"({"error":"notion_unavailable"})", {}, Failure::unavailable(false)},
           {502, R"({"error":"notion_rejected"})", {}, Failure::of(Kind::notionRejected)},
           {502, R"({"error":"invalid_grant"})", {}, unexpected()},
           {401, R"({"error":"bad_client"})", {}, Failure::requestRefused(401, "bad_client")},
           {401, R"({})", {}, unexpected()},
           {429, R"({"error":"slow_down"})", {}, Failure::requestRefused(429, "slow_down")},
           {400,
            R"({"error":")" + longCode + R"("})",
            {},
            Failure::requestRefused(400, std::string(40, 'c'))},
           {500, R"({"error":"boom"})", {}, unexpected()},
           {500, "<html>oops</html>", {}, unexpected()},
           {302, R"({"error":"moved"})", {}, unexpected()},
           {200, R"({"ok":1})", {}, unexpected()},
           {200, R"({"ok":false})", {}, unexpected()},
           {200, R"({})", {}, unexpected()},
           {200, R"([true])", {}, unexpected()},
           {200, R"({"ok":true,"pad":")" + std::string(17000, 'x') + R"("})", {}, unexpected()},
       }) {
    // Clipped so that the padded body does not flood a failure message.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 80));
    ScriptedRelay relay;
    relay.answer(c.status, c.body, c.headers);
    // A revoke without an access token is a valid call, so each failure here comes from the answer
    // and not from the request.
    auto outcome = relay.client().revoke("ntn_refresh", std::nullopt);
    ASSERT_EQ(outcome.kind, NotionHelperClient::RevokeOutcome::Kind::failed);
    EXPECT_EQ(outcome.failure, c.failure);
  }
}

// One body is answered to three calls. Only refresh turns it into a reconnect; for start and
// revoke it is unexpected, and not the plain refusal that another code under 400 would give.
TEST(NotionHelperClientTest, ReconnectRequiredIsOnlyRefreshsOwnOutcome) {
  const std::string body = R"({"error":"reconnect_required"})";
  ScriptedRelay relay;
  relay.answer(400, body);
  relay.answer(400, body);
  relay.answer(400, body);
  NotionHelperClient client = relay.client();

  EXPECT_EQ(client.refresh("ntn_refresh"), NotionHelperClient::RefreshOutcome::reconnect());
  auto started = client.start(publicKey());
  EXPECT_EQ(started.kind, NotionHelperClient::StartOutcome::Kind::failed);
  EXPECT_EQ(started.failure, unexpected());
  EXPECT_EQ(client.revoke("ntn_refresh", std::nullopt).failure, unexpected());
}

// What the transport reports reaches the caller as it is, so being switched off can still be told
// from being unreachable.
TEST(NotionHelperClientTest, TransportFailuresPassThroughUnchanged) {
  for (Kind kind : {Kind::unreachable, Kind::disabled, Kind::unexpectedAnswer}) {
    ScriptedRelay relay;
    relay.fail(Failure::of(kind));
    EXPECT_EQ(relay.client().refresh("ntn_refresh"),
              NotionHelperClient::RefreshOutcome::failed(Failure::of(kind)));
  }
}

// These calls are refused before sending, and status 0 marks a refusal that no relay gave. Nothing
// is queued, so a request that did slip through would come back as unreachable and fail the
// comparison too.
TEST(NotionHelperClientTest, RefusedRequestsNeverReachTheTransport) {
  ScriptedRelay relay;
  NotionHelperClient client = relay.client();
  const Failure badKey = Failure::requestRefused(0, "invalid_public_key");
  const Failure badBody = Failure::requestRefused(0, "invalid_body");

  // The right length with the wrong first byte. The next key has the right first byte but only 64
  // bytes, so length and prefix are each tested alone.
  std::string compressed = publicKey();
  compressed[0] = '\x02';
  EXPECT_EQ(client.start(compressed).failure, badKey);
  EXPECT_EQ(client.start(std::string(64, '\x04')).failure, badKey);
  EXPECT_EQ(client.refresh("has space").failure, badBody);
  EXPECT_EQ(client.refresh("").failure, badBody);
  // A revoke needs at least one token. In the next call one malformed token refuses the whole
  // request, though the other is good.
  EXPECT_EQ(client.revoke(std::nullopt, std::nullopt).failure, badBody);
  EXPECT_EQ(client.revoke("ntn_refresh", "has space").failure, badBody);
  EXPECT_TRUE(relay.requests().empty());
}

TEST(NotionHelperClientTest, StartSendsTheKeyAsUnpaddedBase64URLAndReadsTheAnswer) {
  ScriptedRelay relay;
  const std::string begin = "https://relay.example/notion/begin?state=abc-DEF_123";
  relay.answer(200, startAnswer(begin, "1700000000", kTagText));
  auto outcome = relay.client().start(publicKey());

  ASSERT_EQ(outcome.kind, NotionHelperClient::StartOutcome::Kind::started);
  EXPECT_EQ(outcome.answer->beginURL, begin);
  EXPECT_EQ(outcome.answer->expiresAt, 1700000000);
  // The length is given because the first byte is zero, and a plain C string would end there.
  EXPECT_EQ(outcome.answer->tag, std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"
                                             "\x0c\x0d\x0e\x0f",
                                             16));
  // The text form shows the expiry alone and leaves out both the tag and the begin address, so it
  // can be logged.
  EXPECT_EQ(outcome.answer->description(),
            "NotionHelperClient.StartAnswer(expiresAt: 1700000000, tag redacted)");

  auto sent = json::parseValue(*relay.requests().at(0).body);
  ASSERT_TRUE(sent.has_value());
  const std::string* key = sent->objectValue()->at("public_key").stringValue();
  ASSERT_NE(key, nullptr);
  // 65 bytes are 21 groups of three, giving 84 characters, and two bytes over, giving 3 more: 87
  // without padding.
  EXPECT_EQ(key->size(), 87u);
  EXPECT_EQ(key->find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(NotionBase64URL::decode(*key, 65), publicKey());
}

// The expiry must be a positive whole JSON number within a bound: 1700000000 passes, 1000000000000
// does not. The tag must be exactly 16 bytes of unpadded text. A missing begin_url is a failed
// answer here, not a refused address.
TEST(NotionHelperClientTest, StartAnswersWhoseFieldsDoNotHoldAreUnexpected) {
  const std::string begin = "https://relay.example/notion/begin?state=s";
  struct Case {
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {startAnswer(begin, "true", kTagText)},
           {startAnswer(begin, "0", kTagText)},
           {startAnswer(begin, "1.5", kTagText)},
           {startAnswer(begin, "1000000000000", kTagText)},
           {startAnswer(begin, "\"1700000000\"", kTagText)},
           {startAnswer(begin, "1700000000", "AAXJHhBBTgyDSWcUGS6I")},      // 15 bytes
           {startAnswer(begin, "1700000000", "AAXJHhBBTgyDSWcUGS6IDw==")},  // padded
           {R"({"ok":true,"expires_at":1700000000,"tag":")" + std::string(kTagText) + R"("})"},
       }) {
    SCOPED_TRACE(c.body);
    ScriptedRelay relay;
    relay.answer(200, c.body);
    auto outcome = relay.client().start(publicKey());
    EXPECT_EQ(outcome.kind, NotionHelperClient::StartOutcome::Kind::failed);
    EXPECT_EQ(outcome.failure, unexpected());
  }
}

// The address is compared as text, strictly: the base's scheme, host and port, the exact path,
// then a single non-empty state. Even spellings that a browser would treat as equal, such as an
// upper-case scheme or host, are refused, as are escapes, extra parameters, fragments and a state
// of 4096 characters.
TEST(NotionHelperClientTest, BeginPagesOffTheRelaysOriginAreRefused) {
  const std::string good = "https://relay.example/notion/begin?state=abc";
  for (const std::string& begin : std::vector<std::string>{
           "https://other.example/notion/begin?state=abc",
           "https://relay.example:8443/notion/begin?state=abc",
           "http://relay.example/notion/begin?state=abc",
           "https://relay.example/notion/begin?state=abc&next=x",
           "https://relay.example/notion/begin?state=abc#top",
           "https://relay.example/notion/begin?state=a%62c",
           "https://relay.example/notion/begin/?state=abc",
           "https://relay.example/notion/begin?state=",
           "https://relay.example/notion/begin?",
           "HTTPS://relay.example/notion/begin?state=abc",
           "https://RELAY.example/notion/begin?state=abc",
           "https://relay.example/notion/begin?state=a b",
           "https://relay.example/notion/begin?state=" + std::string(4096, 'a'),
       }) {
    SCOPED_TRACE(begin.substr(0, 80));
    ScriptedRelay relay;
    relay.answer(200, startAnswer(begin, "1700000000", kTagText));
    EXPECT_EQ(relay.client().start(publicKey()).kind,
              NotionHelperClient::StartOutcome::Kind::refusedBeginURL);
  }
  // The control: the same answer with a well-formed address is accepted, so the refusals above
  // come from the address alone.
  ScriptedRelay relay;
  relay.answer(200, startAnswer(good, "1700000000", kTagText));
  EXPECT_EQ(relay.client().start(publicKey()).kind,
            NotionHelperClient::StartOutcome::Kind::started);
}

// The base's host is lowered before the comparison, so a base written in mixed case still accepts
// the relay's lower-case address. The port is part of the origin: this address is refused above,
// where the base names no port.
TEST(NotionHelperClientTest, ABeginPageKeepsTheBasesExplicitPort) {
  ScriptedRelay relay;
  relay.answer(
      200, startAnswer("https://relay.example:8443/notion/begin?state=s", "1700000000", kTagText));
  NotionHelperClient client = relay.client();
  client.baseURL = "https://Relay.Example:8443";
  EXPECT_EQ(client.start(publicKey()).kind, NotionHelperClient::StartOutcome::Kind::started);
}

TEST(NotionHelperClientTest, RefreshReadsTheGrant) {
  NotionTokenGrant full{"ntn_access", "ntn_next", kBot, kWorkspace, "Acme"};
  // What remains when the optional parts are absent. A null refresh token is accepted as none, and
  // a workspace name that is a number, or that is empty once cleaned, is dropped without failing
  // the grant.
  NotionTokenGrant bare{"ntn_access", std::nullopt, kBot, kWorkspace, std::nullopt};
  struct Case {
    std::string body;
    NotionHelperClient::RefreshOutcome outcome;
  };
  // The refresh_token field must be present even if null. Leaving it out, giving it a space or
  // sending a malformed bot id spoils the whole grant, and the failure equals the one for a 502
  // with unexpected_response, not a plain unexpected answer.
  for (const Case& c : std::vector<Case>{
           {grantAnswer(R"(,"refresh_token":"ntn_next","workspace_name":" Acme ")"),
            NotionHelperClient::RefreshOutcome::refreshed(full)},
           {grantAnswer(R"(,"refresh_token":null)"),
            NotionHelperClient::RefreshOutcome::refreshed(bare)},
           {grantAnswer(R"(,"refresh_token":null,"workspace_name":7)"),
            NotionHelperClient::RefreshOutcome::refreshed(bare)},
           {grantAnswer(R"(,"refresh_token":null,"workspace_name":" \u202e\u200f ")"),
            NotionHelperClient::RefreshOutcome::refreshed(bare)},
           // Said it renewed, yet no readable grant: the old token may be spent.
           {grantAnswer(""),
            NotionHelperClient::RefreshOutcome::failed(Failure::unavailable(true))},
           {grantAnswer(R"(,"refresh_token":"two words")"),
            NotionHelperClient::RefreshOutcome::failed(Failure::unavailable(true))},
           {R"({"ok":true,"access_token":"a","bot_id":"nope","workspace_id":")" +
                std::string(kWorkspace) + R"(","refresh_token":null})",
            NotionHelperClient::RefreshOutcome::failed(Failure::unavailable(true))},
       }) {
    SCOPED_TRACE(c.body);
    ScriptedRelay relay;
    relay.answer(200, c.body);
    NotionHelperClient client = relay.client();
    EXPECT_EQ(client.refresh("ntn_refresh"), c.outcome);
    EXPECT_EQ(relay.requests().at(0).body, R"({"refresh_token":"ntn_refresh"})");
    EXPECT_EQ(relay.requests().at(0).url, "https://relay.example/notion/refresh");
  }
}

TEST(NotionHelperClientTest, AGrantKeepsCanonicalIdsAndNoTextFormShowsAToken) {
  json::JSONValue::Object answer;
  answer.emplace("access_token", json::JSONValue::string("secret-access"));
  answer.emplace("refresh_token", json::JSONValue::string("secret-refresh"));
  // The dashes and lower case are added on reading, so the same id compares equal however the
  // relay spells it.
  answer.emplace("bot_id", json::JSONValue::string("0123ABCD0123ABCD0123ABCD0123ABCD"));
  answer.emplace("workspace_id", json::JSONValue::string(kWorkspace));
  auto grant = NotionTokenGrant::fromHelperAnswer(answer);
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->botID, kBot);
  // Both tokens begin with the same word, so one search over the two joined texts catches a leak
  // of either.
  const std::string text =
      grant->description() + NotionHelperClient::RefreshOutcome::refreshed(*grant).description();
  EXPECT_EQ(grant->description(),
            "NotionTokenGrant(workspace: 99999999-8888-7777-6666-555555555555, tokens redacted)");
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

// A token is 1 to 1024 characters of visible ASCII. The first example holds both ends of the
// range, ! (0x21) and ~ (0x7e); the space (0x20) and 0x7f in the bad list lie just outside it.
TEST(NotionHelperClientTest, TokenSyntax) {
  EXPECT_TRUE(NotionHelperClient::isToken("ntn_abc!~"));
  EXPECT_TRUE(NotionHelperClient::isToken(std::string(1024, 'a')));
  EXPECT_FALSE(NotionHelperClient::isToken(""));
  EXPECT_FALSE(NotionHelperClient::isToken(std::string(1025, 'a')));
  // The entry with a zero byte needs its explicit length, or it would shrink to the valid token
  // "a".
  for (const std::string& bad : std::vector<std::string>{"a b", "a\tb", "a\nb", "caf\xc3\xa9",
                                                         std::string("a\0b", 3), "a\x7f"}) {
    EXPECT_FALSE(NotionHelperClient::isToken(bad)) << bad;
  }
}

// Control and text-direction characters are removed, outer white space is trimmed and the rest is
// cut to 200 characters. A name with nothing left becomes nullopt, not an empty string.
TEST(NotionHelperClientTest, WorkspaceNamesAreCleaned) {
  struct Case {
    std::string name;
    std::optional<std::string> cleaned;
  };
  // Two emoji held together by a zero-width joiner: 11 bytes and three code points, but one
  // character to a reader. The joiner is invisible too, yet cleaning must keep it or the pair
  // would fall apart.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // one character
  // Some literals are split because a hex escape takes in every hex digit that follows, so an e or
  // b right after it would become part of the byte. In the row with 199 letters, a space and an x,
  // the cut at 200 leaves a trailing space, and trimming again gives 199.
  for (const Case& c : std::vector<Case>{
           {"  Acme Inc \n", "Acme Inc"},
           {"Ac\x01me\x7f", "Acme"},
           {"\xE2\x80\xAE"
            "emca\xE2\x80\xAC",
            "emca"},  // override and its end
           {"a\xE2\x81\xA6"
            "b\xE2\x81\xA9",
            "ab"},  // isolate
           {"\xD8\x9C"
            "x\xE2\x80\x8E",
            "x"},  // Arabic letter mark, LRM
           {"\xC2\x85"
            "x",
            "x"},  // C1 control
           {"   \xE2\x80\x8F  ", std::nullopt},
           {"", std::nullopt},
           {std::string(300, 'n'), std::string(200, 'n')},
           {std::string(199, 'n') + " " + "x", std::string(199, 'n')},  // trimmed after the cut
           {[&] {
              // One over the limit. 201 of them are cut to 200, which is 2200 bytes, so the limit
              // counts whole characters and does not split one.
              std::string s;
              for (int i = 0; i < 201; ++i) s += family;
              return s;
            }(),
            [&] {
              std::string s;
              for (int i = 0; i < 200; ++i) s += family;
              return s;
            }()},
       }) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EQ(NotionHelperClient::cleanWorkspaceName(c.name), c.cleaned);
  }
}

// The limit of 3600 seconds is included and 3601 is not. A leading plus and surrounding blanks are
// allowed, and a number too large for an int gives nullopt instead of wrapping round.
TEST(NotionHelperClientTest, RetryAfterReadsOnlyADecimalWithinAnHour) {
  struct Case {
    std::string value;
    std::optional<int> seconds;
  };
  for (const Case& c : std::vector<Case>{{"120", 120},
                                         {" \t120\t ", 120},
                                         {"+5", 5},
                                         {"0", 0},
                                         {"3600", 3600},
                                         {"3601", std::nullopt},
                                         {"-5", std::nullopt},
                                         {"99999999999999999999999", std::nullopt},
                                         {"1.5", std::nullopt},
                                         {"+", std::nullopt},
                                         {"", std::nullopt},
                                         {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}}) {
    EXPECT_EQ(NotionHelperClient::retryAfter({{"Retry-After", c.value}}), c.seconds) << c.value;
  }
  // A missing header reads the same as an unusable one.
  EXPECT_EQ(NotionHelperClient::retryAfter({{"Other", "5"}}), std::nullopt);
}

// Each byte string has just one accepted text. "AA" and "AB" both carry the byte 0, but B leaves a
// set bit among the four unused ones, so it is refused. In "-_8" the values 62, 63 and 60 give the
// bits of 0xfb 0xff with two zeros over.
TEST(NotionBase64URLTest, DecodesOnlyCanonicalUnpaddedText) {
  struct Case {
    std::string text;
    // A ceiling, not an exact size: "AA" passes with 16 although it holds one byte. A caller that
    // needs an exact length, as for the tag, has to check it as well. Empty text decodes to an
    // empty string, not to a failure.
    std::size_t maxBytes;
    std::optional<std::string> bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"", 16, std::string()},
           {"AA", 16, std::string(1, '\0')},
           {"AB", 16, std::nullopt},  // stray low bits
           {"AAA", 16, std::string(2, '\0')},
           {"AAAAA", 16, std::nullopt},  // length 4k+1
           {"AA==", 16, std::nullopt},
           {"+/8", 16, std::nullopt},
           {"-_8", 16, std::string("\xfb\xff", 2)},
           {"Zm9vYg", 16, "foob"},
           {kTagText, 16,
            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d"
                        "\x0e\x0f",
                        16)},
           {std::string(kTagText) + "A", 16, std::nullopt},  // 23 characters for 16 bytes
           {"AAAAAAAA", 5, std::nullopt},                    // decodes to 6 bytes
           {"a b", 16, std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotionBase64URL::decode(c.text, c.maxBytes), c.bytes);
  }
}

// The input grows by one byte each turn, so lengths 1 to 256 cover each remainder by three and
// each byte value. The limit passed is the exact size, which shows that the ceiling itself is
// allowed.
TEST(NotionBase64URLTest, EncodingRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<char>(i));
    const std::string text = NotionBase64URL::encode(bytes);
    ASSERT_EQ(NotionBase64URL::decode(text, bytes.size()), bytes) << i;
  }
}

}  // namespace
}  // namespace klovi::app
