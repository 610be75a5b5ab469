// The Notion request path end to end over real HTTP: the deadline transport
// around the plain sender, against a loopback server that plays Notion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/delivery/notion/notion_http_sender.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_response.h"
#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"
#include "support/notion_loopback_server.h"

namespace klovi::delivery {
namespace {

using Fault = testing::NotionLoopbackServer::Fault;
using Kind = NotionExchange::Kind;
using Method = NotionHTTPRequest::Method;

// The server is built with this token and accepts no other; send() also checks that it never turns
// up in an exchange's description.
constexpr char kToken[] = "ntn_loopback_token_5150";
constexpr char kSource[] = "fedcba98-7654-3210-fedc-ba9876543210";

// The id is pasted into the JSON unescaped, so it must hold no quotes, backslashes or control
// characters. Passing another token yields a request the server refuses.
NotionHTTPRequest createPage(const std::string& kloviId, const std::string& token = kToken) {
  return NotionHTTPRequest(Method::post, "/v1/pages",
                           std::string(R"({"parent":{"data_source_id":")") + kSource +
                               R"("},"properties":{"Klovi ID":{"rich_text":[{"text":{"content":")" +
                               kloviId + R"("}}]}}})",
                           NotionAccessToken(token));
}

// Filters on the same property that createPage writes, so the answer lists the pages that really
// landed under an id.
NotionHTTPRequest query(const std::string& kloviId) {
  return NotionHTTPRequest(
      Method::post, std::string("/v1/data_sources/") + kSource + "/query",
      R"({"filter":{"property":"Klovi ID","rich_text":{"equals":")" + kloviId + "\"}}}",
      NotionAccessToken(kToken));
}

// The members build on each other: the sender takes the client and the server's origin, and the
// transport takes the sender. C++ initialises members in declaration order and destroys them in
// reverse, so reordering them would use objects that do not exist yet.
class NotionLoopbackTest : public ::testing::Test {
 protected:
  // Requests go through here rather than straight to transport_, so each exchange, failed ones
  // included, is checked for a leaked token.
  NotionExchange send(const NotionHTTPRequest& request, double deadline = 5) {
    NotionExchange exchange = transport_.send(request, deadline);
    EXPECT_EQ(exchange.description().find(kToken), std::string::npos);
    return exchange;
  }
  // An answer that searchIds cannot read counts as 0, the same as a search that found nothing.
  std::size_t pagesWith(const std::string& kloviId) {
    return NotionResponse::searchIds(send(query(kloviId)).body)
        .value_or(std::vector<std::string>{})
        .size();
  }

  testing::NotionLoopbackServer server_{kToken};
  std::unique_ptr<platform::HttpClient> client_ = platform::makeHttpClient(platform::Clock::real());
  NotionHttpSender sender_{*client_, server_.origin()};
  DeadlineEnforcedNotionTransport transport_{sender_, platform::Clock::real()};
};

TEST_F(NotionLoopbackTest, APageLandsOnceAndAWrongTokenIsRefused) {
  const NotionExchange created = send(createPage("K-1"));
  ASSERT_EQ(created.status, 200) << created;
  // Ids are predictable: the first page created on a fresh server gets the one ending in 1. The
  // paging test below relies on this too.
  EXPECT_EQ(NotionResponse::objectId(created.body), "a0000000-0000-4000-8000-000000000001");
  EXPECT_EQ(pagesWith("K-1"), 1u);

  const NotionExchange refused = send(createPage("K-2", "ntn_other"));
  ASSERT_EQ(refused.status, 401);
  // The callback answers false, meaning no renewal can help, which selects the final "reconnect
  // Notion" wording instead of the one that promises another try.
  NotionRateGate gate;
  const DeliveryError error = NotionResponse::failure(refused.status, refused.headers, refused.body,
                                                      [] { return false; }, gate, {});
  EXPECT_EQ(error.message,
            "Notion no longer accepts Klovi's access (unauthorized); reconnect Notion");
  EXPECT_EQ(pagesWith("K-2"), 0u);
}

TEST_F(NotionLoopbackTest, AWriteAppliedWhoseConnectionDropsIsMaybeSentAndLandsOnce) {
  // In both faults the server stores the page but the client gets no whole answer, so the
  // transport cannot tell whether the write took effect. An id per fault keeps the two counts
  // apart on the shared server.
  for (Fault fault : {Fault::applyThenDrop, Fault::cutAnswer}) {
    const std::string kloviId = fault == Fault::applyThenDrop ? "K-drop" : "K-cut";
    // The fault is spent on the next request, here the create, so the query in pagesWith is
    // answered normally.
    server_.queueFault(fault);
    const NotionExchange lost = send(createPage(kloviId));
    EXPECT_EQ(lost.kind, Kind::maybeSent) << lost;
    EXPECT_EQ(pagesWith(kloviId), 1u);
  }
}

TEST_F(NotionLoopbackTest, AStalledServerFailsWithinTheDeadline) {
  server_.queueFault(Fault::stall);
  // A query changes nothing, yet it too comes back as maybeSent: the kind follows from how the
  // exchange ended, not from what was asked.
  const NotionExchange stalled = send(query("K"), 1);
  // Opened after send has returned, so the result above comes from the deadline and not from a
  // late answer.
  server_.openGate();
  EXPECT_EQ(stalled.kind, Kind::maybeSent) << stalled;
  EXPECT_EQ(stalled.error->errorClass, DeliveryErrorClass::timeout);
}

TEST_F(NotionLoopbackTest, SlowDownAnswersHoldTheGateForTheirRetryAfter) {
  // A fixed instant, midnight UTC, makes the dated header below exactly 30 seconds away. It is
  // passed to both failure and remainingWait, so the waits compare exactly.
  const auto now = std::chrono::system_clock::time_point(
      std::chrono::sys_days(std::chrono::year(2026) / 3 / 11));
  const struct {
    std::string retryAfter;
    double held;
  } cases[] = {{"7", 7}, {"Wed, 11 Mar 2026 00:00:30 GMT", 30}};
  for (const auto& c : cases) {
    server_.queueFault(Fault::slowDown, c.retryAfter);
    const NotionExchange answer = send(query("K"));
    ASSERT_EQ(answer.status, 429);
    // Each case gets its own gate because a hold never shortens: a longer wait left over from
    // another case would hide a shorter one.
    NotionRateGate gate;
    (void)NotionResponse::failure(
        answer.status, answer.headers, answer.body, [] { return false; }, gate, now);
    EXPECT_EQ(gate.remainingWait(now), c.held) << c.retryAfter;
  }
}

TEST_F(NotionLoopbackTest, ABodyOverHalfAMegabyteIsRefusedAsTooLong) {
  // One byte over 500,000, and nothing but spaces, so the refusal that names a limit must come
  // from the length and not from the content.
  const NotionExchange answer = send(NotionHTTPRequest(
      Method::post, "/v1/pages", std::string(500'001, ' '), NotionAccessToken(kToken)));
  ASSERT_EQ(answer.status, 400);
  EXPECT_TRUE(NotionResponse::namesALimit(answer.body));
}

TEST_F(NotionLoopbackTest, ABodyBreakingALimitIsRefusedNamingTheLimit) {
  std::string children;
  // One block more than the 100 an array may hold. Nothing in this test creates the block named in
  // the path, yet the answer is about the limit.
  for (int i = 0; i < 101; ++i) {
    children += std::string(i ? "," : "") + R"({"type":"paragraph","paragraph":{"rich_text":[]}})";
  }
  const NotionExchange answer =
      send(NotionHTTPRequest(Method::patch, "/v1/blocks/a0000000000040008000000000000001/children",
                             "{\"children\":[" + children + "]}", NotionAccessToken(kToken)));
  ASSERT_EQ(answer.status, 400);
  EXPECT_TRUE(NotionResponse::namesALimit(answer.body)) << answer.body;
  NotionRateGate gate;
  // A 400 that names a limit is reported as a note that is too long, not as an invalid request
  // that asks for a new destination.
  EXPECT_EQ(NotionResponse::failure(answer.status, answer.headers, answer.body,
                                    [] { return false; }, gate, {})
                .message,
            "this note is too long for one Notion request; it is waiting in Klovi, unwritten "
            "(sending a long note in parts is #1430)");
}

TEST_F(NotionLoopbackTest, AWrongVersionIsRefused) {
  // The sender always sends the version it knows; a raw request shows the
  // server checks it.
  httplib::Client raw(server_.origin());
  // The token is the right one, so the old version is what gets refused.
  const auto answer = raw.Get("/v1/pages/x", {{"Authorization", std::string("Bearer ") + kToken},
                                              {"Notion-Version", "2022-06-28"}});
  // The result is empty when no response arrived, and must be checked before it is dereferenced.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
}

TEST_F(NotionLoopbackTest, ListsComeInPagesThatFollowedReadTheWholeList) {
  ASSERT_EQ(send(createPage("K-1")).status, 200);
  const std::string page = "a0000000-0000-4000-8000-000000000001";
  server_.inspect([&](ScriptedNotionTransport& model) {
    std::vector<ScriptedNotionTransport::Block> blocks;
    for (int i = 0; i < 5; ++i) {
      blocks.push_back({{"type", JSONValue::string("paragraph")},
                        {"paragraph", JSONValue::object({{"rich_text", JSONValue::array({})}})}});
    }
    model.seedBlocks(page, blocks);
  });
  std::vector<std::string> stored;
  // Read back from the model, these ids in their stored order are what the paged reads must add up
  // to.
  server_.inspect([&](ScriptedNotionTransport& model) { stored = model.blockIds(page); });

  // Two at a time by the request's page size, then by the server's own.
  for (const auto& [size, server] :
       std::vector<std::pair<std::string, std::size_t>>{{"?page_size=2", 100}, {"", 2}}) {
    SCOPED_TRACE(size + " / " + std::to_string(server));
    // With "?page_size=2" the server's 100 leaves the request's size in charge; without it the
    // server's own 2 applies.
    server_.setPageSize(server);
    std::vector<std::string> read;
    std::optional<std::string> cursor;
    int answers = 0;
    do {
      std::string path = "/v1/blocks/" + page + "/children" + size;
      // The cursor is the first query parameter when no page size was given, and otherwise follows
      // it with "&".
      if (cursor) path += (size.empty() ? "?" : "&") + std::string("start_cursor=") + *cursor;
      const NotionExchange listed =
          send(NotionHTTPRequest(Method::get, path, std::nullopt, NotionAccessToken(kToken)));
      ASSERT_EQ(listed.status, 200) << listed.body;
      ++answers;
      const auto blocks = NotionResponse::childBlocks(listed.body);
      ASSERT_TRUE(blocks.has_value()) << listed.body;
      EXPECT_LE(blocks->blocks.size(), 2u);
      for (const NotionListedBlock& block : blocks->blocks) read.push_back(block.id);
      const auto object = NotionResponse::jsonObject(listed.body);
      // A reference into object, which must outlive it. The cursor must be null exactly when
      // hasMore is false.
      const JSONValue& next = object->at("next_cursor");
      EXPECT_EQ(blocks->hasMore, !next.isNull());
      // Copied into a string of its own, as object is gone by the next round. The cap of 10
      // answers turns a cursor that never ends into a failed count instead of a hang.
      cursor = blocks->hasMore ? std::optional<std::string>(*next.stringValue()) : std::nullopt;
    } while (cursor && answers < 10);
    EXPECT_EQ(read, stored);
    // Five blocks, two at a time, arrive as 2 + 2 + 1.
    EXPECT_EQ(answers, 3);
  }
  // A search pages the same way by its body's page size.
  ASSERT_EQ(send(createPage("K-1")).status, 200);
  // Back to 100, so the cut below comes from the body's page_size of 1. Two pages now carry K-1,
  // so one is returned and has_more is true.
  server_.setPageSize(100);
  const NotionExchange found = send(NotionHTTPRequest(
      Method::post, std::string("/v1/data_sources/") + kSource + "/query",
      R"({"filter":{"property":"Klovi ID","rich_text":{"equals":"K-1"}},"page_size":1})",
      NotionAccessToken(kToken)));
  const auto object = NotionResponse::jsonObject(found.body);
  ASSERT_TRUE(object.has_value()) << found.body;
  EXPECT_EQ(object->at("results").arrayValue()->size(), 1u);
  EXPECT_EQ(object->at("has_more").boolValue(), true);
}

}  // namespace
}  // namespace klovi::delivery
