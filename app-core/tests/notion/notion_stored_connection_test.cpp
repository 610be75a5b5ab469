// The stored connection's rules: ids and tokens checked, names cleaned,
// the JSON form read strictly, renewals, and text forms without tokens.
#include "klovi/app/notion/notion_stored_connection.h"

#include <gtest/gtest.h>

#include <sstream>

#include "klovi/app/notion/notion_credential_ref.h"
#include "notion_test_records.h"

namespace klovi::app {
namespace {

using testing::kBot;
using testing::kWorkspace;

// Adds just the braces, so each case can leave out or break a single member.
std::string json(std::string_view members) { return "{" + std::string(members) + "}"; }

// Ends without a comma, so whatever follows must begin with one.
constexpr std::string_view kIds = R"("workspace_id":"01234567-89ab-cdef-0123-456789abcdef",)"
                                  R"("bot_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee")";

// The exact text is compared because it is what gets stored: keys in alphabetical order, the
// format version as v, and the reconnect flag written even when false.
TEST(NotionStoredConnectionTest, ReadsBackWhatItWrites) {
  auto record = testing::connection();
  EXPECT_EQ(record.toJSON(),
            R"({"access_token":"ntn_access_1","bot_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",)"
            R"("reconnect_required":false,"refresh_token":"ntn_refresh_1","v":1,)"
            R"("workspace_id":"01234567-89ab-cdef-0123-456789abcdef","workspace_name":"Acme"})");
  EXPECT_EQ(NotionStoredConnection::fromJSON(record.toJSON()).value(), record);

  // An absent name and refresh token are left out entirely, not written as null. The slash in the
  // token is written as \/ and must come back as a plain slash.
  auto bare =
      NotionStoredConnection::make(kWorkspace, kBot, std::nullopt, "a/b", std::nullopt, true)
          .value();
  EXPECT_EQ(bare.toJSON(),
            R"({"access_token":"a\/b","bot_id":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",)"
            R"("reconnect_required":true,"v":1,)"
            R"("workspace_id":"01234567-89ab-cdef-0123-456789abcdef"})");
  EXPECT_EQ(NotionStoredConnection::fromJSON(bare.toJSON()).value(), bare);
}

// Reading is more lenient than writing. Ids without hyphens or in capitals are brought to the
// canonical form, and a null optional counts the same as a missing one.
TEST(NotionStoredConnectionTest, DecodingTakesIdsInAnyFormAndMissingOrNullOptionals) {
  auto record = NotionStoredConnection::fromJSON(
      json(R"("v":1,"workspace_id":"0123456789ABCDEF0123456789ABCDEF",)"
           R"("bot_id":"aaaaaaaabbbbccccddddeeeeeeeeeeee","access_token":"t",)"
           R"("workspace_name":null,"refresh_token":null,"reconnect_required":false)"));
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->workspaceID, kWorkspace);
  EXPECT_EQ(record->botID, kBot);
  EXPECT_FALSE(record->workspaceName);
  EXPECT_FALSE(record->refreshToken);
}

// A corrupted case has its keys but holds a bad value; the others lack a required key, which is
// then named. Errors say which key and what kind of fault, and never repeat the stored value,
// which might be a token.
TEST(NotionStoredConnectionTest, DecodingRefusals) {
  struct Case {
    std::string name;
    std::string text;
    bool corrupted;
    std::string key;
    std::string description;
  };
  // A complete record apart from its version, so the version cases differ in nothing else.
  const std::string rest = std::string(kIds) + R"(,"access_token":"t","reconnect_required":false)";
  const std::string version = "not this build's connection format";
  const std::string malformed = "a stored id or token is malformed";
  // The id and token cases share one report under access_token, even when the refresh token or
  // workspace id is the bad one, so the key does not point to the exact member. In the tab case
  // the \t is a JSON escape in a raw string, and the parsed token holds a real tab. The ö is
  // refused because its UTF-8 bytes lie outside ASCII.
  const std::vector<Case> cases = {
      {"newer version", json(R"("v":2,)" + rest), true, "v", version},
      {"older version", json(R"("v":0,)" + rest), true, "v", version},
      {"no version", json(rest), false, "v", "missing required key \"v\""},
      {"no reconnect flag", json(R"("v":1,)" + std::string(kIds) + R"(,"access_token":"t")"), false,
       "reconnect_required", "missing required key \"reconnect_required\""},
      {"token with a space",
       json(R"("v":1,)" + std::string(kIds) +
            R"(,"access_token":"a b","reconnect_required":false)"),
       true, "access_token", malformed},
      {"empty token",
       json(R"("v":1,)" + std::string(kIds) + R"(,"access_token":"","reconnect_required":false)"),
       true, "access_token", malformed},
      {"tab in refresh token",
       json(R"("v":1,)" + std::string(kIds) +
            R"(,"access_token":"t","refresh_token":"a\tb","reconnect_required":false)"),
       true, "access_token", malformed},
      {"non-ASCII token",
       json(R"("v":1,)" + std::string(kIds) + R"(,"access_token":"tö","reconnect_required":false)"),
       true, "access_token", malformed},
      {"bad workspace id",
       json(R"("v":1,"workspace_id":"abc","bot_id":"aaaaaaaabbbbccccddddeeeeeeeeeeee",)"
            R"("access_token":"t","reconnect_required":false)"),
       true, "access_token", malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = NotionStoredConnection::fromJSON(c.text);
    // Stops here on an unexpected success, since reading error() of a result that holds a value is
    // not allowed.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().corrupted, c.corrupted);
    EXPECT_EQ(decoded.error().key, c.key);
    EXPECT_EQ(decoded.error().description, c.description);
  }
  // A valid JSON text that is no object fails just as broken text does.
  EXPECT_FALSE(NotionStoredConnection::fromJSON("[1]").has_value());
  EXPECT_FALSE(NotionStoredConnection::fromJSON("not json").has_value());
}

TEST(NotionStoredConnectionTest, TokensUpTo1024PrintableBytes) {
  EXPECT_TRUE(NotionStoredConnection::make(kWorkspace, kBot, std::nullopt, std::string(1024, 'x'),
                                           std::nullopt, false));
  EXPECT_FALSE(NotionStoredConnection::make(kWorkspace, kBot, std::nullopt, std::string(1025, 'x'),
                                            std::nullopt, false));
  // An empty refresh token is refused, not taken as absent. A connection without one has to pass
  // nullopt.
  EXPECT_FALSE(NotionStoredConnection::make(kWorkspace, kBot, std::nullopt, "t", "", false));
}

TEST(NotionStoredConnectionTest, NamesAreCleaned) {
  // Spaces, a tab, a left-to-right mark and a control character leave nothing visible. The name
  // becomes absent, but the record is still made.
  auto blank =
      NotionStoredConnection::make(kWorkspace, kBot, "  \t\u200e\x01 ", "t", std::nullopt, false);
  EXPECT_FALSE(blank->workspaceName);
  // The leading space goes before the cut to 200. Cutting first would keep the space and leave 199
  // letters.
  auto longName = NotionStoredConnection::make(kWorkspace, kBot, " " + std::string(250, 'n'), "t",
                                               std::nullopt, false);
  EXPECT_EQ(longName->workspaceName, std::string(200, 'n'));
}

// A renewal must not move tokens onto another connection, so a grant counts only when both its
// workspace and its bot match the record.
TEST(NotionStoredConnectionTest, ReplacingTokensTakesOnlyTheSameWorkspaceAndBot) {
  // Starts out marked for reconnecting, so the test can show that a renewal clears the mark.
  auto record = testing::markedCopy(testing::connection());
  NotionTokenGrant grant{.accessToken = "new_access",
                         .refreshToken = std::nullopt,
                         .botID = std::string(kBot),
                         .workspaceID = std::string(kWorkspace),
                         .workspaceName = std::nullopt};
  auto renewed = record.replacingTokens(grant).value();
  EXPECT_EQ(renewed.accessToken, "new_access");
  // Tokens are replaced as a pair: a grant without a refresh token removes the old one. The name
  // behaves differently and is kept when the grant has none.
  EXPECT_FALSE(renewed.refreshToken);
  EXPECT_EQ(renewed.workspaceName, "Acme");
  EXPECT_FALSE(renewed.reconnectRequired);

  grant.workspaceName = "Renamed";
  grant.refreshToken = "new_refresh";
  renewed = record.replacingTokens(grant).value();
  EXPECT_EQ(renewed.workspaceName, "Renamed");
  EXPECT_EQ(renewed.refreshToken, "new_refresh");

  NotionTokenGrant otherBot = grant;
  // Another well-formed id, so the refusal comes from the mismatch and not from its format.
  otherBot.botID = std::string(testing::kOtherWorkspace);
  EXPECT_FALSE(record.replacingTokens(otherBot));
  NotionTokenGrant otherWorkspace = grant;
  otherWorkspace.workspaceID = std::string(testing::kOtherWorkspace);
  EXPECT_FALSE(record.replacingTokens(otherWorkspace));
}

TEST(NotionStoredConnectionTest, TextFormsShowNoToken) {
  auto record = testing::connection("secret_access", "secret_refresh");
  // Covers the stream operator, through which a record would end up in logs and test output. Exact
  // comparison shows that neither token appears.
  std::ostringstream out;
  out << record;
  EXPECT_EQ(out.str(),
            "NotionStoredConnection(workspace: 01234567-89ab-cdef-0123-456789abcdef, tokens "
            "redacted)");
  EXPECT_EQ(testing::markedCopy(record).description(),
            "NotionStoredConnection(workspace: 01234567-89ab-cdef-0123-456789abcdef, tokens "
            "redacted, reconnect required)");
}

TEST(NotionCredentialRefTest, MakesAndReadsReferences) {
  // The prefix must keep its closing dot, which counts towards the 25 characters; the workspace id
  // follows it directly.
  EXPECT_EQ(NotionCredentialRef::prefix.size(), 25u);
  // Making a reference normalises the id, so the same workspace gets the same reference however
  // its id was spelled.
  EXPECT_EQ(NotionCredentialRef::make("0123456789ABCDEF0123456789abcdef"),
            "com.brenlow.klovi.notion.01234567-89ab-cdef-0123-456789abcdef");
  EXPECT_FALSE(NotionCredentialRef::make("abc"));

  EXPECT_EQ(NotionCredentialRef::workspaceID(
                "com.brenlow.klovi.notion.01234567-89ab-cdef-0123-456789abcdef"),
            kWorkspace);
  // Reading back is strict where making is lenient. An id without hyphens or in capitals, a
  // capitalised prefix, a bare prefix and a foreign one are refused, which leaves one spelling per
  // workspace.
  for (std::string_view refused : {
           "com.brenlow.klovi.notion.",
           "com.brenlow.klovi.notion.0123456789abcdef0123456789abcdef",
           "com.brenlow.klovi.notion.01234567-89AB-CDEF-0123-456789ABCDEF",
           "COM.brenlow.klovi.notion.01234567-89ab-cdef-0123-456789abcdef",
           "com.example.01234567-89ab-cdef-0123-456789abcdef",
       }) {
    EXPECT_FALSE(NotionCredentialRef::workspaceID(refused)) << refused;
  }
}

}  // namespace
}  // namespace klovi::app
