/*
 * Drives the in-memory Notion double through its send method and checks both the answers it gives
 * and the pages and blocks it keeps. Small builders assemble requests and JSON bodies as literal
 * wire text. The tests pin an order: route and body are judged first, and a valid write then takes
 * a step of the script, which decides whether it is applied, refused or timed out, while a search
 * needs no step. The fixture's script is a single ok; tests of other steps build their own
 * transport.
 */
#include "klovi/delivery/notion/scripted_notion_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/delivery/notion/fixed_notion_credentials.h"
#include "klovi/delivery/notion/notion_response.h"

namespace klovi::delivery {
namespace {

using Step = ScriptedNotionTransport::Step;
using Method = NotionHTTPRequest::Method;
using Kind = NotionExchange::Kind;

constexpr char kSource[] = "fedcba98-7654-3210-fedc-ba9876543210";
// The id the double hands to the first page it creates. Tests that seed a page reuse it, so both
// kinds of test can address the page by the same constant.
constexpr char kFirstPage[] = "a0000000-0000-4000-8000-000000000001";

// The token is arbitrary, because no expectation here depends on it; a 401 comes from the script
// and not from comparing tokens.
NotionHTTPRequest req(Method method, std::string path,
                      std::optional<std::string> body = std::nullopt) {
  return NotionHTTPRequest(method, std::move(path), std::move(body), NotionAccessToken("t"));
}

// Both arguments go into the JSON unescaped, so text must not hold quotes or backslashes. The
// children argument is already serialized, with commas between blocks, and lands inside the inner
// paragraph object beside rich_text. When it is empty the key is left out altogether.
std::string paragraph(const std::string& text, const std::string& children = "") {
  return R"({"type":"paragraph","paragraph":{"rich_text":[{"type":"text","text":{"content":")" +
         text + "\"}}]" + (children.empty() ? "" : ",\"children\":[" + children + "]") + "}}";
}

// Writes the Klovi ID under the same property name that searchBody filters on; the two must stay
// in step or a created page would not be found.
std::string createBody(const std::string& kloviId, const std::string& children = "") {
  return std::string(R"({"parent":{"data_source_id":")") + kSource +
         R"("},"properties":{"Klovi ID":{"rich_text":[{"text":{"content":")" + kloviId +
         R"("}}]}},"children":[)" + children + "]}";
}

std::string searchBody(const std::string& kloviId) {
  return R"({"filter":{"property":"Klovi ID","rich_text":{"equals":")" + kloviId + "\"}}}";
}

NotionHTTPRequest search(const std::string& kloviId) {
  return req(Method::post, std::string("/v1/data_sources/") + kSource + "/query",
             searchBody(kloviId));
}

// Gives nullopt when the body carries no error code, which the 413 case below relies on.
std::optional<std::string> codeOf(const NotionExchange& exchange) {
  return NotionResponse::errorCode(exchange.body);
}

class ScriptedNotionTransportTest : public ::testing::Test {
 protected:
  NotionExchange send(const NotionHTTPRequest& request) { return notion_.send(request, 5); }
  // The fallback entry keeps an unparsable answer apart from an empty result, so comparing with an
  // empty list also proves that the search answer could be read.
  std::vector<std::string> found(const std::string& kloviId) {
    return NotionResponse::searchIds(send(search(kloviId)).body)
        .value_or(std::vector<std::string>{"unreadable"});
  }

  // The last step of a script repeats, so this one ok serves however many writes a test makes.
  ScriptedNotionTransport notion_{{Step::ok}};
};

TEST(ScriptedNotionStep, ParsesTheSevenTextsExactly) {
  // Spaces and tabs around the word are trimmed, but the newline case below shows that other
  // whitespace is not. Matching is case-sensitive, and an empty text gives no step.
  EXPECT_EQ(ScriptedNotionTransport::parseStep(" \ttimeout-applied "), Step::timeoutApplied);
  EXPECT_EQ(ScriptedNotionTransport::parseStep("not-found"), Step::notFound);
  EXPECT_EQ(ScriptedNotionTransport::parseStep("too-large"), Step::tooLarge);
  EXPECT_EQ(ScriptedNotionTransport::parseStep("OK"), std::nullopt);
  EXPECT_EQ(ScriptedNotionTransport::parseStep("ok\n"), std::nullopt);
  EXPECT_EQ(ScriptedNotionTransport::parseStep(""), std::nullopt);
}

TEST_F(ScriptedNotionTransportTest, APageIsCreatedFoundReadAndListed) {
  const NotionExchange created = send(
      req(Method::post, "/v1/pages", createBody("K-1", paragraph("one") + "," + paragraph("two"))));
  // The later checks need the page to exist, so a failed create ends the test here and prints the
  // body.
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(NotionResponse::objectId(created.body), kFirstPage);
  EXPECT_EQ(found("K-1"), std::vector<std::string>{kFirstPage});
  EXPECT_EQ(found("K-2"), std::vector<std::string>{});
  EXPECT_EQ(notion_.blockSummary(kFirstPage),
            (std::vector<std::string>{"paragraph: one", "paragraph: two"}));

  const NotionExchange read = send(req(Method::get, "/v1/pages/A00000000000400080000000000000 01"));
  EXPECT_EQ(codeOf(read), "object_not_found");  // not a Notion id: an unknown page
  // The same id in upper case and without dashes reaches the page, so ids are compared in a
  // normalized form. The request before it differs by a space inside the id, which is enough to
  // make it unknown.
  const NotionExchange readBack =
      send(req(Method::get, "/v1/pages/A0000000000040008000000000000001"));
  EXPECT_EQ(NotionResponse::pageParent(readBack.body, kFirstPage),
            (NotionResponse::PageParent{NotionResponse::PageParent::Kind::dataSource, kSource}));

  const NotionExchange listed =
      send(req(Method::get, std::string("/v1/blocks/") + kFirstPage + "/children"));
  EXPECT_EQ(listed.body.find("\"has_children\":false"), listed.body.find("\"has_children\""));
  // The create request sent neither annotations nor plain_text. The double fills them in when it
  // lists blocks, so readers of a listing meet the fuller shape.
  EXPECT_NE(listed.body.find(R"("annotations":{"bold":false,"code":false,"color":"default")"),
            std::string::npos)
      << listed.body;
  EXPECT_NE(listed.body.find(R"("plain_text":"one")"), std::string::npos);
  EXPECT_EQ(notion_.requests().front(), "POST /v1/pages");
}

TEST_F(ScriptedNotionTransportTest, BadBodiesAreRefusedAndTakeNoStep) {
  // A transport of its own, scripted to time out. A step that was played would answer notSent
  // without an HTTP status, so each 400 below shows that the body was refused before the script
  // was consulted.
  ScriptedNotionTransport notion({Step::timeout});
  notion.seed(kFirstPage, "K", kSource);
  const std::string append = std::string("/v1/blocks/") + kFirstPage + "/children";
  std::string tooMany;
  // One block more than the 100 an append may carry; the comma is skipped for i = 0 so that the
  // array stays valid JSON and only its length is at fault.
  for (int i = 0; i < 101; ++i) tooMany += (i ? "," : "") + paragraph("x");
  // Nesting is probed on both sides of the limit: four levels are refused in the table, while
  // three levels pass validation and reach the script at the end of the test.
  const std::string fourDeep = paragraph("1", paragraph("2", paragraph("3", paragraph("4"))));
  const std::string threeDeep = paragraph("1", paragraph("2", paragraph("3")));
  const struct {
    NotionHTTPRequest request;
    const char* what;
  } refused[] = {
      {req(Method::post, "/v1/data_sources/x/query", searchBody("")), "empty equals"},
      {req(Method::post, "/v1/data_sources/x/query",
           R"({"filter":{"property":"Name","rich_text":{"equals":"K"}}})"),
       "another property"},
      {req(Method::post, "/v1/pages", R"({"properties":{}})"), "no Klovi ID"},
      {req(Method::post, "/v1/pages", "[1]"), "not an object"},
      {req(Method::post, "/v1/pages"), "no body"},
      {req(Method::patch, append, "{\"children\":[" + tooMany + "]}"), "101 blocks"},
      {req(Method::patch, append, "{\"children\":[]}"), "no blocks"},
      {req(Method::patch, append, "{\"children\":[" + paragraph("x") + "],\"after\":\"x\"}"),
       "after"},
      {req(Method::patch, append, "{\"children\":[" + fourDeep + "]}"), "four deep"},
      {req(Method::patch, append,
           "{\"children\":[" + paragraph("x") + "],\"position\":{\"type\":\"middle\"}}"),
       "unknown position"},
      {req(Method::patch, append, R"({"children":[{"type":"image","image":{}}]})"),
       "a type the renderer never writes"},
  };
  for (const auto& c : refused) {
    const NotionExchange answer = notion.send(c.request, 5);
    EXPECT_EQ(answer.status, 400) << c.what;
    EXPECT_EQ(codeOf(answer), "validation_error") << c.what;
  }
  // The script's only step is still there for the first valid write.
  EXPECT_EQ(notion.send(req(Method::patch, append, "{\"children\":[" + threeDeep + "]}"), 5).kind,
            Kind::notSent);
  // The accepted append timed out as notSent, so nothing may have been stored, and the refused
  // ones left nothing behind either.
  EXPECT_EQ(notion.blockIds(kFirstPage), std::vector<std::string>{});
}

TEST_F(ScriptedNotionTransportTest, UnknownRoutesAreInvalidUrls) {
  // A known path is not enough. The method must fit it, as PATCH on a page shows, and so must the
  // query: filter is unknown on a listing, and start_cursor belongs to listings but not to a page
  // read.
  for (const auto& request :
       {req(Method::get, "/v1/users"), req(Method::patch, "/v1/pages/x"),
        req(Method::get, std::string("/v1/blocks/") + kFirstPage + "/children?filter=x"),
        req(Method::get, std::string("/v1/pages/") + kFirstPage + "?start_cursor=x"),
        req(Method::del, "/v2/blocks/x")}) {
    const NotionExchange answer = send(request);
    EXPECT_EQ(answer.status, 400) << request;
    EXPECT_EQ(codeOf(answer), "invalid_request_url") << request;
  }
}

// A listing answers 100 blocks at a time, as Notion's does, and goes on
// from the cursor the previous answer named.
TEST_F(ScriptedNotionTransportTest, AListingPagesAtOneHundred) {
  notion_.seed(kFirstPage, "K", std::nullopt);
  std::vector<ScriptedNotionTransport::Block> blocks;
  for (int i = 0; i < 150; ++i) {
    // The object is copied into the vector within the same statement that parses it, so no pointer
    // into the parsed value is kept.
    blocks.push_back(*json::parseValue(paragraph("p" + std::to_string(i)))->objectValue());
  }
  // The ids come back in block order, which lets the checks below use an index both as a position
  // and as a cursor.
  const std::vector<std::string> ids = notion_.seedBlocks(kFirstPage, std::move(blocks));
  const std::string list = std::string("/v1/blocks/") + kFirstPage + "/children";
  auto listed = [&](const std::string& path) {
    const NotionExchange answer = send(req(Method::get, path));
    EXPECT_EQ(answer.status, 200) << path;
    // An unreadable body becomes an empty ChildBlocks, so it shows up as a wrong block count in
    // the caller.
    return NotionResponse::childBlocks(answer.body).value_or(NotionResponse::ChildBlocks{});
  };

  const auto first = listed(list);
  // Must be an ASSERT, since front() on an empty vector is undefined.
  ASSERT_EQ(first.blocks.size(), 100u);
  EXPECT_EQ(first.blocks.front().id, ids[0]);
  EXPECT_TRUE(first.hasMore);
  // The cursor is inclusive: it names the first block not yet returned. With 150 blocks the first
  // answer holds indexes 0 to 99 and names ids[100], and the second starts at that block and holds
  // the remaining 50.
  EXPECT_EQ(first.nextCursor, ids[100]);
  const auto second = listed(list + "?start_cursor=" + ids[100]);
  ASSERT_EQ(second.blocks.size(), 50u);
  EXPECT_EQ(second.blocks.front().id, ids[100]);
  EXPECT_EQ(second.blocks.back().id, ids[149]);
  EXPECT_FALSE(second.hasMore);
  EXPECT_EQ(second.nextCursor, std::nullopt);
  // Exactly three blocks remain from index 147, so a full answer that ends on the last block must
  // still report that there is no more.
  const auto small = listed(list + "?page_size=3&start_cursor=" + ids[147]);
  EXPECT_EQ(small.blocks.size(), 3u);
  EXPECT_FALSE(small.hasMore);
  const auto three = listed(list + "?page_size=3");
  EXPECT_EQ(three.nextCursor, ids[3]);

  // In order: a cursor that names no block, a size on either side of the range 1 to 100, and a
  // percent escape cut short.
  for (const std::string& bad : {list + "?start_cursor=nope", list + "?page_size=0",
                                 list + "?page_size=101", list + "?start_cursor=%2"}) {
    const NotionExchange answer = send(req(Method::get, bad));
    EXPECT_EQ(answer.status, 400) << bad;
  }
}

TEST(ScriptedNotionScript, StepsPlayInOrderAndTheLastRepeats) {
  {
    ScriptedNotionTransport notion({});
    const NotionExchange answer = notion.send(req(Method::post, "/v1/pages", createBody("K")), 5);
    // An empty script refuses writes with an error that is not retryable and stores nothing. The
    // search that follows still gets 200, because it needs no step.
    EXPECT_EQ(answer,
              NotionExchange::notSent(DeliveryError(
                  DeliveryErrorClass::other, "scripted Notion: no write was scripted", false)));
    EXPECT_TRUE(notion.pages().empty());
    EXPECT_EQ(notion.send(search("K"), 5).status, 200);
  }
  {
    ScriptedNotionTransport notion({Step::ok, Step::timeout});
    EXPECT_EQ(notion.send(req(Method::post, "/v1/pages", createBody("A")), 5).status, 200);
    // The script has two steps, so the writes play ok, timeout, timeout. Neither B is stored,
    // which leaves only page A.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(notion.send(req(Method::post, "/v1/pages", createBody("B")), 5),
                NotionExchange::notSent(
                    DeliveryError(DeliveryErrorClass::timeout,
                                  "scripted Notion: cancelled before the last byte", true)));
    }
    EXPECT_EQ(notion.pages().size(), 1u);
  }
  {
    // The write is applied but its answer is lost, hence maybeSent where a plain timeout gives
    // notSent. The search then finds the page, which is how a caller can learn that the write
    // landed.
    ScriptedNotionTransport notion({Step::timeoutApplied});
    EXPECT_EQ(
        notion.send(req(Method::post, "/v1/pages", createBody("K")), 5),
        NotionExchange::maybeSent(DeliveryError(
            DeliveryErrorClass::timeout, "scripted Notion: no answer after the last byte", true)));
    EXPECT_EQ(NotionResponse::searchIds(notion.send(search("K"), 5).body),
              std::vector<std::string>{kFirstPage});
    // Appending to a trashed page is refused with 400 even though the script would repeat
    // timeoutApplied, so this check also comes before the step.
    notion.trash(kFirstPage);
    const NotionExchange append =
        notion.send(req(Method::patch, std::string("/v1/blocks/") + kFirstPage + "/children",
                        "{\"children\":[" + paragraph("x") + "]}"),
                    5);
    EXPECT_EQ(append.status, 400);
    EXPECT_EQ(codeOf(append), "validation_error");
  }
  const struct {
    Step step;
    int status;
    // The 413 answer carries no readable error code, so callers have to judge it by status alone.
    std::optional<std::string> code;
  } refusals[] = {{Step::unauthorized, 401, "unauthorized"},
                  {Step::forbidden, 403, "restricted_resource"},
                  {Step::notFound, 404, "object_not_found"},
                  {Step::tooLarge, 413, std::nullopt}};
  for (const auto& r : refusals) {
    ScriptedNotionTransport notion({r.step});
    const NotionExchange answer = notion.send(req(Method::post, "/v1/pages", createBody("K")), 5);
    EXPECT_EQ(answer.status, r.status);
    EXPECT_EQ(codeOf(answer), r.code);
    EXPECT_TRUE(notion.pages().empty());
  }
}

TEST_F(ScriptedNotionTransportTest, AppendsGoWhereTheyAreToldAndDeletesAreIdempotent) {
  // Seeded without dashes and with an upper-case last digit, then addressed in the dashed
  // lower-case form, so seeding normalizes ids too.
  notion_.seed("a000000000004000800000000000000A", "K", std::nullopt);
  const std::string pageId = "a0000000-0000-4000-8000-00000000000a";
  const auto seeded =
      notion_.seedBlocks(pageId, {*json::parseValue(paragraph("s1"))->objectValue(),
                                  *json::parseValue(paragraph("s2"))->objectValue()});
  const std::string append = "/v1/blocks/" + pageId + "/children";
  // The three appends cover each placement: start goes before s1, after_block goes directly behind
  // the named s1, and an append with no position goes to the end. Together they give start, s1,
  // after, s2, end.
  ASSERT_EQ(
      send(req(Method::patch, append,
               "{\"children\":[" + paragraph("start") + "],\"position\":{\"type\":\"start\"}}"))
          .status,
      200);
  ASSERT_EQ(send(req(Method::patch, append,
                     "{\"children\":[" + paragraph("after") +
                         R"(],"position":{"type":"after_block","after_block":{"id":")" + seeded[0] +
                         "\"}}}"))
                .status,
            200);
  ASSERT_EQ(send(req(Method::patch, append, "{\"children\":[" + paragraph("end") + "]}")).status,
            200);
  EXPECT_EQ(notion_.blockSummary(pageId),
            (std::vector<std::string>{"paragraph: start", "paragraph: s1", "paragraph: after",
                                      "paragraph: s2", "paragraph: end"}));
  // The page records three ids while it shows five blocks: one for each append, numbered from 1.
  EXPECT_EQ(notion_.pages()[0].blockIds,
            (std::vector<std::string>{"b0000000-0000-4000-8000-000000000001",
                                      "b0000000-0000-4000-8000-000000000002",
                                      "b0000000-0000-4000-8000-000000000003"}));
  // A well-formed id that names no block on the page is a body error, not a missing object.
  const NotionExchange nowhere = send(req(
      Method::patch, append,
      "{\"children\":[" + paragraph("x") +
          R"(],"position":{"type":"after_block","after_block":{"id":"b0000000-0000-4000-8000-000000000099"}}})"));
  EXPECT_EQ(codeOf(nowhere), "validation_error");

  const NotionExchange deleted = send(req(Method::del, "/v1/blocks/" + seeded[1]));
  EXPECT_EQ(deleted.status, 200);
  EXPECT_NE(deleted.body.find("\"in_trash\":true"), std::string::npos);
  // Deleting the same block again still answers 200 and removes nothing more, so the count goes
  // from five to four once. An id that cannot be a block gives 404 instead.
  EXPECT_EQ(send(req(Method::del, "/v1/blocks/" + seeded[1])).status, 200);
  EXPECT_EQ(notion_.blockSummary(pageId).size(), 4u);
  EXPECT_EQ(send(req(Method::del, "/v1/blocks/not-an-id")).status, 404);

  // Stands in for a person changing a block in Notion. The new to_do object has no rich_text, so
  // the summary has empty text between its colon and the checked mark.
  notion_.editBlock(seeded[0], [](ScriptedNotionTransport::Block& block) {
    block["type"] = JSONValue::string("to_do");
    block["to_do"] = JSONValue::object({{"checked", JSONValue::boolean(true)}});
  });
  EXPECT_EQ(notion_.blockSummary(pageId)[1], "to_do:  [x]");

  notion_.trash(pageId);
  // Trash hides a page's children but not the page itself, which can still be read and says that
  // it is in the trash.
  EXPECT_EQ(codeOf(send(req(Method::get, append))), "object_not_found");
  EXPECT_NE(send(req(Method::get, "/v1/pages/" + pageId)).body.find("\"in_trash\":true"),
            std::string::npos);
}

TEST(FixedNotionCredentials, AlwaysTheOneToken) {
  FixedNotionCredentials credentials(NotionAccessToken("secret"));
  EXPECT_EQ(credentials.accessToken(), NotionAccessToken("secret"));
  // A fixed credential has no second token to offer, so reporting a rejection answers false, while
  // a refresh counts as a success.
  EXPECT_FALSE(credentials.reportRejected(NotionAccessToken("secret")));
  EXPECT_TRUE(credentials.refreshIfNeeded().has_value());
}

}  // namespace
}  // namespace klovi::delivery
