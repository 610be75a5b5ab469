// The workspace setup over real HTTP: the loopback Notion with shared
// pages and tables, the deadline transport, and the workspace's real
// credentials over the secret store with the loopback relay for renewals.
// Answers no honest server gives (a cursor repeated, paging without end)
// come from a transport that answers what the test wrote.
#include "klovi/app/notion/notion_workspace_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_http_sender.h"
#include "notion_credentials_fixture.h"
#include "support/notion_loopback_server.h"

namespace klovi::app {
namespace {

using testing::connection;
using testing::grantAnswer;
using Failure = NotionWorkspaceSetup::Failure;
using Discovery = NotionWorkspaceSetup::Discovery;
using Page = NotionWorkspaceSetup::Page;

// Follows a workspace setup through its two steps: discover settles which page to use or offers a
// choice, and table finds or makes the Meetings table under that page. Most tests share pages and
// tables on the loopback server, run one step and then check both the answer and the requests the
// server logged, because the number of requests is part of what is promised. Each call to setup()
// builds a new object, so what carries over between calls lies in the server, the stored
// connection and the shared rate gate. The paging tests put a scripted transport in place of the
// server, and the last tests call the page and encoding functions directly.
constexpr const char* kToken = "ntn_access_1";
// The ids are written in the dashed form that the setup answers with. Several tests hand in the
// same id without dashes and compare the result with these.
constexpr const char* kHome = "11111111-0000-4000-8000-000000000001";
constexpr const char* kOther = "11111111-0000-4000-8000-000000000002";
constexpr const char* kChild = "11111111-0000-4000-8000-000000000003";
constexpr const char* kTemplate = "11111111-0000-4000-8000-000000000004";

// The columns a newly made table gets, by name and type. A table with exactly these is also
// accepted when found, and the unfit cases further down spoil one of them.
const std::map<std::string, std::string> kGoodProperties = {
    {"Name", "title"}, {"Klovi ID", "rich_text"}, {"Date", "date"}};

// Log lines begin with the method and the path, so a prefix counts the requests of one kind
// whatever follows it.
std::size_t countOf(const std::vector<std::string>& requests, std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(
      requests.begin(), requests.end(), [&](auto& line) { return line.starts_with(prefix); }));
}

class WorkspaceSetupTest : public testing::NotionCredentialsTest {
 protected:
  // Stores the very token that the server accepts, so requests succeed from the start. A test that
  // wants a rejection stores another token over it.
  WorkspaceSetupTest() { putStored(connection(kToken, "ntn_refresh_1")); }

  NotionWorkspaceSetup setup(std::string workspace = std::string(testing::kWorkspace)) {
    return NotionWorkspaceSetup(std::move(workspace), transport_,
                                std::make_shared<NotionConnectionCredentials>(credentials()), gate_,
                                clock_);
  }

  delivery::DestinationProfile profile(
      std::string_view page, std::string_view source,
      std::string_view workspace = testing::kWorkspace,
      delivery::ConnectorType type = delivery::ConnectorType::notion) {
    delivery::DestinationProfile made;
    made.profileId = "notion";
    made.connector = type;
    // The workspace id at the end of this reference ties a profile to its workspace; the config
    // holds just the page and the table.
    made.credentialRef = "com.brenlow.klovi.notion." + std::string(workspace);
    made.config.emplace("parent_page_id", json::JSONValue::string(std::string(page)));
    made.config.emplace("data_source_id", json::JSONValue::string(std::string(source)));
    return made;
  }

  delivery::testing::NotionLoopbackServer notion_{kToken};
  // The client and the deadline transport run on real time because they wait on real sockets,
  // while the setup gets the fixture's clock_. The sender below refers to this client and to the
  // server's address, so both must be declared before it.
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  delivery::NotionHttpSender sender_{*client_, notion_.origin()};
  std::shared_ptr<delivery::NotionTransport> transport_ =
      std::make_shared<delivery::DeadlineEnforcedNotionTransport>(sender_, platform::Clock::real());
  // Shared by the setups of one test, so a wait that one of them is told of holds back the next
  // one too.
  delivery::NotionRateGate gate_;
};

TEST_F(WorkspaceSetupTest, ATemplatePageThatExistsIsUsedWithoutASearch) {
  notion_.sharePage(kTemplate, "Klovi notes");
  // A second shared page, so that a search would have ended in a choice instead of the template
  // page.
  notion_.sharePage(kOther, "Elsewhere");

  auto found = setup().discover(std::string("11111111000040008000000000000004"));

  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, (Discovery{Discovery::Kind::page, {{kTemplate, "Klovi notes"}}}));
  EXPECT_EQ(countOf(notion_.requests(), "POST /v1/search"), 0u);
}

TEST_F(WorkspaceSetupTest, AMissingOrTrashedTemplatePageFallsBackToTheSearch) {
  notion_.sharePage(kHome, "Home");
  notion_.sharePage(kTemplate, "Trashed template");
  notion_.trashSharedPage(kTemplate);
  // Well formed but unknown to the server, so the request is really sent. The other id in the loop
  // exists and lies in the trash.
  const std::string gone = "99999999-0000-4000-8000-000000000009";  // answers 404
  for (const std::string& templateID : {std::string(kTemplate), gone}) {
    SCOPED_TRACE(templateID);
    auto found = setup().discover(templateID);
    ASSERT_TRUE(found.has_value()) << found.error();
    // With the trashed page left out, one page remains, and a single page is taken without asking
    // the user to choose.
    EXPECT_EQ(*found, (Discovery{Discovery::Kind::page, {{kHome, "Home"}}}));
  }
  EXPECT_EQ(countOf(notion_.requests(), "POST /v1/search"), 2u);
}

TEST_F(WorkspaceSetupTest, OnlyTopLevelSharedPagesAreOfferedInSearchOrder) {
  // With one result per answer, the three shared pages take three searches, which is the count
  // checked at the end.
  notion_.setPageSize(1);  // the search pages through every result
  notion_.sharePage(kOther, "Second brain");
  // The search returns this page too, but its parent is another page, so it is not offered.
  notion_.sharePage(kChild, "Inside home", std::string(kHome));
  notion_.sharePage(kHome, "Home");

  auto found = setup().discover(std::nullopt);

  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found,
            (Discovery{Discovery::Kind::choose, {{kOther, "Second brain"}, {kHome, "Home"}}}));
  EXPECT_EQ(countOf(notion_.requests(), "POST /v1/search"), 3u);
}

TEST_F(WorkspaceSetupTest, AWorkspaceSharingNothingHasNoPages) {
  auto found = setup().discover(std::nullopt);
  ASSERT_FALSE(found.has_value());
  // An empty search is a failure of its own kind, so a caller does not have to handle a choice
  // among no pages.
  EXPECT_EQ(found.error(), Failure::noPages);
}

TEST_F(WorkspaceSetupTest, ARejectedTokenIsRenewedOnceAndTheRequestRepeated) {
  putStored(connection("ntn_stale_token", "ntn_refresh_1"));
  // The relay grants the token that the server knows, so the repeated request succeeds.
  relayAnswers(200, grantAnswer(kToken, "ntn_refresh_2"));
  notion_.sharePage(kHome, "Home");

  auto found = setup().discover(std::nullopt);

  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->pages, (std::vector<Page>{{kHome, "Home"}}));
  EXPECT_EQ(relayCalls(), 1u);
  // The renewal brought a new refresh token as well, and both must be stored, or the next renewal
  // would start from the old one.
  EXPECT_EQ(stored(), connection(kToken, "ntn_refresh_2"));
}

TEST_F(WorkspaceSetupTest, ATokenRejectedAgainAfterItsRenewalIsNotConnected) {
  putStored(connection("ntn_stale_token", "ntn_refresh_1"));
  // The renewed token is unknown to the server as well, so the repeated request is rejected again.
  relayAnswers(200, grantAnswer("ntn_also_unknown", "ntn_refresh_2"));

  auto found = setup().discover(std::nullopt);

  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), Failure::notConnected);
  EXPECT_EQ(relayCalls(), 1u);
  // The first request and its one repeat. A second renewal would show here and in the relay's
  // count, so a token that keeps failing cannot cause a loop.
  EXPECT_EQ(notion_.requestCount(), 2u);
}

TEST_F(WorkspaceSetupTest, ATooManyRequestsAnswerClosesTheSharedGate) {
  notion_.queueFault(delivery::testing::NotionLoopbackServer::Fault::slowDown, "120");

  auto first = setup().discover(std::nullopt);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), Failure::rateLimited);
  // The 120 seconds from the server's answer are measured on the fixture's clock, which this test
  // does not advance, so none of the wait has passed.
  EXPECT_DOUBLE_EQ(gate_.remainingWait(clock_.now()), 120);

  const std::size_t sent = notion_.requestCount();
  // A new setup object and the other step, yet the closed gate refuses it before anything is sent;
  // the request count stays the same.
  auto second = setup().table({kHome, "Home"}, {});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), Failure::rateLimited);
  EXPECT_EQ(notion_.requestCount(), sent);
}

TEST_F(WorkspaceSetupTest, NoStoredConnectionIsNotConnected) {
  ASSERT_TRUE(plainStore_.del(testing::kWorkspace));
  auto found = setup().discover(std::nullopt);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), Failure::notConnected);
  // Without a token the setup stops before it sends anything.
  EXPECT_EQ(notion_.requestCount(), 0u);
}

// The table: made once, found again, never a second.
TEST_F(WorkspaceSetupTest, TheMeetingsTableIsMadeOnceAndFoundAgainOnReconnect) {
  notion_.sharePage(kHome, "Home");

  auto made = setup().table({kHome, "Home"}, {});
  ASSERT_TRUE(made.has_value()) << made.error();
  // The server answered the new id without dashes; the setup answers it
  // canonical.
  ASSERT_EQ(notion_.tables().size(), 1u);
  EXPECT_EQ(*made, notion_.tables().front().dataSourceId);
  EXPECT_EQ(notion_.tables().front().properties, kGoodProperties);
  EXPECT_EQ(notion_.tables().front().title, "Meetings");

  // A reconnect with no profile left, and one whose recorded table is gone.
  for (const auto& profiles :
       {std::vector<delivery::DestinationProfile>{},
        std::vector{profile(kHome, "99999999-0000-4000-8000-00000000dead")}}) {
    // Neither profile list leads to a usable table: the first is empty and the second names an id
    // the server does not have. The setup then looks under the page and finds the table made
    // above.
    auto again = setup().table({kHome, "Home"}, profiles);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *made);
  }
  // Counted after both reconnects, so a second table made by either of them would show.
  EXPECT_EQ(notion_.tablesCreated(), 1u);
}

TEST_F(WorkspaceSetupTest, ARecordedUsableTableCostsOneRequest) {
  notion_.sharePage(kHome, "Home");
  const std::string source = notion_.addTable(kHome, "Meetings", kGoodProperties);

  auto found = setup().table({kHome, "Home"}, {profile(kHome, source)});

  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, source);
  // The whole log is compared. A recorded table that is still usable needs neither a listing of
  // the page nor a new table.
  EXPECT_EQ(notion_.requests(), (std::vector<std::string>{"GET /v1/data_sources/" + source}));
}

TEST_F(WorkspaceSetupTest, ProfilesOfAnotherWorkspacePageOrConnectorAreNeverAsked) {
  notion_.sharePage(kHome, "Home");
  notion_.sharePage(kOther, "Other");
  // This table would fit in every column, so it is the profile's workspace, page or connector that
  // must rule it out. Each of the three profiles below is wrong in just one of these.
  const std::string elsewhere = notion_.addTable(kOther, "Meetings", kGoodProperties);

  auto found = setup().table(
      {kHome, "Home"},
      {profile(kHome, elsewhere, testing::kOtherWorkspace), profile(kOther, elsewhere),
       profile(kHome, elsewhere, testing::kWorkspace, delivery::ConnectorType::obsidian)});

  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_NE(*found, elsewhere);
  EXPECT_EQ(countOf(notion_.requests(), "GET /v1/data_sources/" + elsewhere), 0u);
  EXPECT_EQ(notion_.tablesCreated(), 1u);
}

TEST_F(WorkspaceSetupTest, TablesThatDoNotFitAreLeftAndANewOneMadeBeside) {
  struct Case {
    const char* name;
    std::string title;
    std::map<std::string, std::string> properties;
    bool trashed;
    bool recorded;  // a profile names it too
  };
  // Each case spoils one thing. Where a profile also names the table, the setup must turn it down
  // twice, once as the recorded table and once when it looks under the page.
  const Case cases[] = {
      {"no Klovi ID", "Meetings", {{"Name", "title"}, {"Date", "date"}}, false, true},
      {"Klovi ID of another type",
       "Meetings",
       {{"Name", "title"}, {"Klovi ID", "number"}, {"Date", "date"}},
       false,
       false},
      // A recorded table is judged by its properties alone, so only the look
      // under the page meets the title.
      {"another title's case", "meetings", kGoodProperties, false, false},
      {"in the trash", "Meetings", kGoodProperties, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case, so that the tables of earlier cases are not found and tablesCreated
    // starts from zero.
    delivery::testing::NotionLoopbackServer notion(kToken);
    notion.sharePage(kHome, "Home");
    const std::string unfit = notion.addTable(kHome, c.title, c.properties, c.trashed);
    delivery::NotionHttpSender sender(*client_, notion.origin());
    auto transport = std::make_shared<delivery::DeadlineEnforcedNotionTransport>(
        sender, platform::Clock::real());
    NotionWorkspaceSetup one(std::string(testing::kWorkspace), transport,
                             std::make_shared<NotionConnectionCredentials>(credentials()), gate_,
                             clock_);

    std::vector<delivery::DestinationProfile> profiles;
    if (c.recorded) profiles.push_back(profile(kHome, unfit));
    auto found = one.table({kHome, "Home"}, profiles);

    ASSERT_TRUE(found.has_value()) << found.error();
    // The unfit table is neither taken nor repaired; the answer names another one, and exactly one
    // was made.
    EXPECT_NE(*found, unfit);
    EXPECT_EQ(notion.tablesCreated(), 1u);
  }
}

// A transport that answers what the test wrote, for answers a real server
// never gives.
class AnswerTransport : public delivery::NotionTransport {
 public:
  explicit AnswerTransport(std::function<std::string(const delivery::NotionHTTPRequest&)> answer)
      : answer_(std::move(answer)) {}
  bool isAuthoritative() const override { return true; }
  delivery::NotionExchange send(const delivery::NotionHTTPRequest& request, double) override {
    ++sent;
    // The status is 200 for each request and there are no headers, so the scripted body alone
    // decides what the setup does.
    return delivery::NotionExchange::response(200, {}, answer_(request));
  }
  int sent = 0;

 private:
  std::function<std::string(const delivery::NotionHTTPRequest&)> answer_;
};

TEST(WorkspaceSetupPagingTest, PagingThatDoesNotEndIsUnavailable) {
  const std::string longCursor(1025, 'c');
  struct Case {
    const char* name;
    bool search;  // else the page's children
    std::function<std::string(int)> answer;
    int requests;
  };
  // The last number is how many requests may be sent before the setup gives up. For a repeated
  // cursor it is 2: the first answer gives c1, the second request asks with c1 and gets c1 again.
  // An empty or overlong cursor ends the paging after the first answer.
  const Case cases[] = {
      {"search: the same cursor twice", true,
       [](int) { return R"({"results":[],"has_more":true,"next_cursor":"c1"})"; }, 2},
      {"search: 20 full searches", true,
       [](int n) {
         // The raw string ends right after the letter c, and the number and closing marks are
         // added to it, so the answers carry c1, c2, c3 and so on. No cursor repeats, which leaves
         // the limit of 20 requests to stop the paging.
         return R"({"results":[],"has_more":true,"next_cursor":"c)" + std::to_string(n) + "\"}";
       },
       20},
      {"search: more without a cursor", true,
       [](int) { return R"({"results":[],"has_more":true,"next_cursor":""})"; }, 1},
      {"children: the same cursor twice", false,
       [](int) { return R"({"results":[],"has_more":true,"next_cursor":"c1"})"; }, 2},
      {"children: a cursor of 1025 bytes", false,
       [&](int) { return R"({"results":[],"has_more":true,"next_cursor":")" + longCursor + "\"}"; },
       1},
      {"children: 20 full listings", false,
       [](int n) {
         return R"({"results":[],"has_more":true,"next_cursor":"c)" + std::to_string(n) + "\"}";
       },
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int n = 0;
    auto transport = std::make_shared<AnswerTransport>(
        [&](const delivery::NotionHTTPRequest&) { return c.answer(++n); });
    delivery::NotionRateGate gate;
    NotionWorkspaceSetup setup(
        std::string(testing::kWorkspace), transport,
        std::make_shared<delivery::FixedNotionCredentials>(delivery::NotionAccessToken("t")), gate,
        platform::Clock::real());
    const auto failure =
        c.search ? setup.sharedRoots().error() : setup.tableAlreadyIn(kHome).error();
    // Unfinished paging is a failure and not a short result. If the listing of children counted as
    // complete, a table on a later page would be missed and a second one made beside it.
    EXPECT_EQ(failure, Failure::unavailable);
    EXPECT_EQ(transport->sent, c.requests);
  }
}

TEST(WorkspaceSetupPagingTest, AChildCursorIsPercentEncoded) {
  std::vector<std::string> paths;
  auto transport = std::make_shared<AnswerTransport>([&](const delivery::NotionHTTPRequest& r) {
    paths.push_back(r.path);
    // The first answer carries a cursor with a space, a slash, a letter outside ASCII and a tilde;
    // the second ends the paging.
    return paths.size() == 1 ? R"({"results":[],"has_more":true,"next_cursor":"a b/ü~"})"
                             : R"({"results":[],"has_more":false})";
  });
  delivery::NotionRateGate gate;
  NotionWorkspaceSetup setup(
      std::string(testing::kWorkspace), transport,
      std::make_shared<delivery::FixedNotionCredentials>(delivery::NotionAccessToken("t")), gate,
      platform::Clock::real());
  auto found = setup.tableAlreadyIn(kHome);
  ASSERT_TRUE(found.has_value());
  // The listing was read to its end without finding a table, which is a success with no value,
  // unlike the failures above.
  EXPECT_EQ(*found, std::nullopt);
  // The first request has no start_cursor. In the second, the space becomes %20, the slash %2F and
  // the two UTF-8 bytes of the letter %C3%BC, while the tilde stays. A bare space or slash would
  // not arrive as the cursor that was given.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/v1/blocks/" + std::string(kHome) + "/children?page_size=100",
                       "/v1/blocks/" + std::string(kHome) +
                           "/children?page_size=100&start_cursor=a%20b%2F%C3%BC~"}));
}

TEST(WorkspaceSetupPageTest, TitlesAreMadeSafeForDisplay) {
  const std::string longTitle(81, 'x');
  // The runs are joined, and one without plain_text adds nothing. Control characters are dropped
  // and not replaced by spaces, so Line and break close up. Spaces at the ends go, and a title
  // with nothing left becomes Untitled. Of 81 letters, 80 are kept and an ellipsis follows.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"plain_text":"Team "},{"type":"mention"},{"plain_text":"notes"}])", "Team notes"},
      {R"([{"plain_text":"   "}])", "Untitled"},
      {R"([])", "Untitled"},
      {R"([{"plain_text":" Line\nbreak\u0007s "}])", "Linebreaks"},
      {R"([{"plain_text":")" + longTitle + R"("}])", std::string(80, 'x') + "\u2026"},
  };
  for (const auto& [runs, title] : cases) {
    SCOPED_TRACE(runs);
    auto object = json::parseValue(
        R"({"object":"page","id":"11111111000040008000000000000001","properties":{"Title":{"type":"title","title":)" +
        runs + "}}}");
    ASSERT_TRUE(object.has_value());
    auto page = NotionWorkspaceSetup::page(*object->objectValue());
    ASSERT_TRUE(page.has_value());
    // The id was given without dashes and comes back in the dashed form, so pages can be compared
    // by id.
    EXPECT_EQ(*page, (Page{kHome, title}));
  }
}

TEST(WorkspaceSetupPageTest, OnlyUntrashedPagesWithANotionIdAreOffered) {
  // The database has a valid id and is refused for its kind alone, and the last two pages are
  // refused for a single flag each.
  const char* refused[] = {
      R"({"object":"database","id":"11111111000040008000000000000001"})",
      R"({"object":"page","id":"not-an-id"})",
      R"({"object":"page"})",
      R"({"object":"page","id":"11111111000040008000000000000001","in_trash":true})",
      R"({"object":"page","id":"11111111000040008000000000000001","archived":true})",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    auto object = json::parseValue(text);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(NotionWorkspaceSetup::page(*object->objectValue()), std::nullopt);
  }
  // The flags count when they are the JSON value true; the text "true" and the number 1 do not
  // hide a page. It has no properties either, so its title falls back to Untitled.
  auto kept = json::parseValue(
      R"({"object":"page","id":"11111111000040008000000000000001","in_trash":"true","archived":1})");
  EXPECT_EQ(NotionWorkspaceSetup::page(*kept->objectValue()), (Page{kHome, "Untitled"}));
}

TEST(WorkspaceSetupPageTest, QueryEncodingKeepsOnlyUnreservedBytes) {
  // Encoding works on bytes, not on characters, and writes capital hex digits: the letter of two
  // UTF-8 bytes becomes %C3%BC. A space becomes %20 and a plus sign %2B, so neither can be taken
  // for the other.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b+c&d=e", "a%20b%2Bc%26d%3De"},
      {"\xC3\xBC/\x7F", "%C3%BC%2F%7F"},
  };
  for (const auto& [input, encoded] : cases) {
    EXPECT_EQ(NotionWorkspaceSetup::queryEncoded(input), encoded) << input;
  }
}

}  // namespace
}  // namespace klovi::app
