/*
 * Checks how answers from Notion are read: failure turns a status, headers and body into the error
 * a user sees, and the other readers pull ids, parents, blocks and codes out of JSON bodies. The
 * bodies are literal text, so malformed and contradictory ones can be tried too. Readers that
 * return an optional use nullopt for a body they cannot rely on, which differs from an empty list,
 * a readable answer with nothing live in it. Ids are accepted with or without dashes and come back
 * lowercase with dashes.
 */
#include "klovi/delivery/notion/notion_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klovi/delivery/notion/notion_rate_gate.h"

namespace klovi::delivery {
namespace {

using namespace std::chrono_literals;
using Parent = NotionResponse::PageParent;

// Passed as the current time, so the waits that failure puts on a gate can be compared exactly.
const std::chrono::system_clock::time_point t0 =
    std::chrono::sys_days(std::chrono::year(2026) / 3 / 11);
// Written in the form the readers return. Several bodies below spell the same id without dashes or
// in capitals.
constexpr char kPage[] = "0123abcd-4567-89ef-0123-456789abcdef";
constexpr char kSource[] = "fedcba98-7654-3210-fedc-ba9876543210";

// Carries the number of times the renewal callback was asked along with the error, because asking
// it twice, or for another status, would be a mistake of its own.
struct Failure {
  DeliveryError error;
  int unauthorizedCalls = 0;
};

// Uses a gate of its own that is dropped on return, so a test about holds must call failure
// directly. The renewable argument is what the callback answers.
Failure failureOf(int status, std::string body, NotionHeaders headers = {},
                  bool renewable = false) {
  NotionRateGate gate;
  int calls = 0;
  DeliveryError error = NotionResponse::failure(
      status, headers, body,
      [&] {
        ++calls;
        return renewable;
      },
      gate, t0);
  return {error, calls};
}

TEST(NotionResponse, FailuresMapByStatus) {
  using C = DeliveryErrorClass;
  // Shared by the 400 answers whose message names a limit and by 413, which needs no body to mean
  // the same.
  const std::string tooLong =
      "this note is too long for one Notion request; it is waiting in Klovi, unwritten (sending "
      "a long note in parts is #1430)";
  // The last argument of each expected error is true just where another try may help, as the
  // "trying again" texts say. A 400 is split by its message, regardless of case: one that names a
  // limit is a note too long, any other a configuration problem. The code appears in brackets when
  // the body has a usable one; "Bad" has a capital and is left out.
  const struct {
    int status;
    std::string body;
    DeliveryError expected;
  } cases[] = {
      {400, R"({"code":"validation_error","message":"body.children.length should be ≤ 100"})",
       DeliveryError(C::other, tooLong, false)},
      {400, R"({"code":"validation_error","message":"Request BODY TOO LARGE"})",
       DeliveryError(C::other, tooLong, false)},
      {400, R"({"code":"validation_error","message":"bad"})",
       DeliveryError(C::config,
                     "Notion refused the request as invalid (validation_error); choose the Notion "
                     "destination again",
                     false)},
      {403, R"({"code":"restricted_resource"})",
       DeliveryError(C::permission,
                     "Notion refused access to the page or table (restricted_resource); share it "
                     "with Klovi again or reconnect Notion",
                     false)},
      {404, "",
       DeliveryError(C::config,
                     "Notion cannot find the page or table; it was deleted or is no longer shared "
                     "with Klovi \u2014 choose the Notion destination again",
                     false)},
      {408, "",
       DeliveryError(C::network,
                     "the request to Notion timed out on the way (HTTP 408); trying again", true)},
      {409, R"({"code":"conflict_error"})",
       DeliveryError(C::conflict,
                     "Notion reported a conflicting change (conflict_error); trying again", true)},
      {413, "", DeliveryError(C::other, tooLong, false)},
      {425, "",
       DeliveryError(C::network, "Notion did not process the request yet (HTTP 425); trying again",
                     true)},
      {503, R"({"code":"service_unavailable"})",
       DeliveryError(C::network, "Notion answered HTTP 503 (service_unavailable); trying again",
                     true)},
      {302, "", DeliveryError(C::other, "Notion answered HTTP 302", false)},
      {200, R"({"code":"Bad"})", DeliveryError(C::other, "Notion answered HTTP 200", false)},
  };
  for (const auto& c : cases) {
    const Failure got = failureOf(c.status, c.body);
    EXPECT_EQ(got.error, c.expected) << c.status << " " << c.body;
    // Statuses other than 401 must not touch the renewal callback.
    EXPECT_EQ(got.unauthorizedCalls, 0);
  }
}

TEST(NotionResponse, UnauthorizedAsksOnceWhetherARenewalMayHelp) {
  // When the callback says a renewal may help, the error can be tried again; when it says no, the
  // user has to reconnect. The callback is asked exactly once either way.
  const Failure renewable = failureOf(401, R"({"code":"unauthorized"})", {}, true);
  EXPECT_EQ(renewable.error,
            DeliveryError(DeliveryErrorClass::auth,
                          "Notion did not accept Klovi's access (unauthorized); it is renewed "
                          "before the next try",
                          true));
  EXPECT_EQ(renewable.unauthorizedCalls, 1);
  const Failure final = failureOf(401, "", {}, false);
  EXPECT_EQ(final.error,
            DeliveryError(DeliveryErrorClass::auth,
                          "Notion no longer accepts Klovi's access; reconnect Notion", false));
  EXPECT_EQ(final.unauthorizedCalls, 1);
}

TEST(NotionResponse, SlowDownHoldsTheGivenGate) {
  NotionRateGate gate;
  // The status decides, not the body: "{}" has no code, so the message goes without one.
  const DeliveryError seven = NotionResponse::failure(
      429, {{"Retry-After", "7"}}, "{}", [] { return false; }, gate, t0);
  EXPECT_EQ(seven,
            DeliveryError(DeliveryErrorClass::network,
                          "Notion asked Klovi to slow down (HTTP 429); next try after 7 s", true));
  EXPECT_EQ(gate.remainingWait(t0), 7);
  // 529 is handled like 429, and the header name matches in any case. The message gives this
  // answer's own wait, whole seconds plainly and others with two decimals, so 2.5 becomes 2.50.
  const DeliveryError half = NotionResponse::failure(
      529, {{"retry-after", "2.5"}}, R"({"code":"rate_limited"})", [] { return false; }, gate, t0);
  EXPECT_EQ(half.message,
            "Notion asked Klovi to slow down (HTTP 529) (rate_limited); next try after 2.50 s");
  // The gate still holds the first 7 seconds, as the later 2.5 from the same instant would end
  // sooner.
  EXPECT_EQ(gate.remainingWait(t0), 7);
}

TEST(NotionResponse, ErrorCodesAreShortLowercaseWords) {
  // A code is accepted with 1 to 64 characters, lowercase letters and underscores, and is
  // otherwise dropped. Since it ends up in messages shown to the user, odd text from a body must
  // not pass. The last body lacks its closing brace, so even a good code in it does not count.
  const struct {
    std::string body;
    std::optional<std::string> code;
  } cases[] = {{R"({"code":"validation_error"})", "validation_error"},
               {R"({"code":"Validation_error"})", std::nullopt},
               {R"({"code":"error2"})", std::nullopt},
               {R"({"code":")" + std::string(65, 'a') + "\"}", std::nullopt},
               {R"({"code":")" + std::string(64, 'a') + "\"}", std::string(64, 'a')},
               {R"({"code":""})", std::nullopt},
               {R"({"code":7})", std::nullopt},
               {R"(["code"])", std::nullopt},
               {"", std::nullopt},
               {"{\"code\":\"x\"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(NotionResponse::errorCode(c.body), c.code) << c.body;
}

TEST(NotionResponse, ResultIdsKeepLiveResultsOfATrustworthyPage) {
  // Capitals and no dashes, yet it must come back equal to kPage.
  const std::string a = "\"id\":\"0123ABCD456789ef0123456789abcdef\"";
  const std::string b = "\"id\":\"" + std::string(kSource) + "\"";
  // Two results with more to come are an answer, since they already show several matches. One
  // result with more to come is not, as the next page may hold another. Trashed and archived
  // results are dropped, leaving an empty list, while a single result without an id spoils the
  // whole answer.
  const struct {
    std::string body;
    std::optional<std::vector<std::string>> ids;
  } cases[] = {
      {"{\"results\":[{" + a + "},{" + b + "}],\"has_more\":false}",
       std::vector<std::string>{kPage, kSource}},
      {"{\"results\":[{" + a + "},{" + b + "}],\"has_more\":true}",
       std::vector<std::string>{kPage, kSource}},
      {"{\"results\":[{" + a + "}],\"has_more\":true}", std::nullopt},
      {"{\"results\":[{" + a + ",\"in_trash\":true},{" + b +
           ",\"archived\":true}],\"has_more\":false}",
       std::vector<std::string>{}},
      {"{\"results\":[{" + a + "},{\"object\":\"page\"}],\"has_more\":false}", std::nullopt},
      {"{\"results\":[{" + a + "}],\"has_more\":1}", std::nullopt},
      {"{\"results\":[{" + a + "}]}", std::nullopt},  // a search must say has_more
      {"{\"results\":{},\"has_more\":false}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NotionResponse::searchIds(c.body), c.ids) << c.body;
  const auto withoutHasMore = NotionResponse::jsonObject("{\"results\":[{" + a + "}]}");
  ASSERT_TRUE(withoutHasMore);
  // resultIds works on an object already parsed and does without has_more, which searchIds insists
  // on.
  EXPECT_EQ(NotionResponse::resultIds(*withoutHasMore), std::vector<std::string>{kPage});
}

TEST(NotionResponse, PageParentTable) {
  // Fragments of a page object; each case adds or leaves out the keys it is about.
  const std::string page = std::string("\"object\":\"page\",\"id\":\"") + kPage + "\"";
  const std::string inSource =
      std::string("\"parent\":{\"type\":\"data_source_id\",\"data_source_id\":\"") + kSource +
      "\"}";
  // Being in the trash wins over the parent, and either flag is enough: archived true gives
  // trashed even when in_trash is false or absent. Without that, in_trash must be present and a
  // boolean, so a missing flag or a 0 gives nullopt instead of passing for a live page. The object
  // must also be a page, carry the id that was asked for, and name its data source if its parent
  // type says it has one.
  const struct {
    std::string body;
    std::optional<Parent> parent;
  } cases[] = {
      {"{" + page + "," + inSource + ",\"in_trash\":false}",
       Parent{Parent::Kind::dataSource, kSource}},
      {"{" + page + "," + inSource + ",\"in_trash\":false,\"archived\":true}",
       Parent{Parent::Kind::trashed, ""}},
      {"{" + page + "," + inSource + ",\"archived\":true}", Parent{Parent::Kind::trashed, ""}},
      {"{" + page + ",\"parent\":{\"type\":\"page_id\"},\"in_trash\":false}",
       Parent{Parent::Kind::otherParent, ""}},
      {"{" + page + "," + inSource + "}", std::nullopt},
      {"{" + page + "," + inSource + ",\"in_trash\":0}", std::nullopt},
      {"{" + page + "," + inSource + ",\"in_trash\":false,\"archived\":\"no\"}", std::nullopt},
      {"{\"object\":\"block\",\"id\":\"" + std::string(kPage) + "\"," + inSource +
           ",\"in_trash\":false}",
       std::nullopt},
      {"{\"object\":\"page\",\"id\":\"" + std::string(kSource) + "\"," + inSource +
           ",\"in_trash\":false}",
       std::nullopt},
      {"{" + page + ",\"parent\":{\"type\":\"data_source_id\"},\"in_trash\":false}", std::nullopt},
  };
  for (const auto& c : cases) {
    // The id is asked for without dashes while the bodies carry it with them, so the comparison
    // must not depend on the spelling.
    EXPECT_EQ(NotionResponse::pageParent(c.body, "0123abcd456789ef0123456789abcdef"), c.parent)
        << c.body;
  }
}

TEST(NotionResponse, IdsAndCommittedResources) {
  EXPECT_EQ(NotionResponse::objectId("{\"id\":\"0123abcd456789ef0123456789abcdef\"}"), kPage);
  EXPECT_EQ(NotionResponse::objectId("{\"id\":7}"), std::nullopt);
  // This id sits one level down, under additional_data; if that is a string instead of an object,
  // the answer is nullopt and not an error.
  EXPECT_EQ(NotionResponse::committedResourceId(
                std::string("{\"additional_data\":{\"committed_resource_id\":\"") + kPage + "\"}}"),
            kPage);
  EXPECT_EQ(NotionResponse::committedResourceId("{\"additional_data\":\"x\"}"), std::nullopt);
  // A null pointer is an allowed argument and counts as not being a boolean.
  EXPECT_TRUE(NotionResponse::isJSONBoolean(nullptr) == false);
}

}  // namespace
}  // namespace klovi::delivery

namespace klovi::delivery {
namespace {

TEST(NotionResponse, ReadersAnswerNothingForHostileBodies) {
  const std::size_t tenMegabytes = 10u * 1024 * 1024;
  // Two bodies nest endlessly, and the third fills a string with a byte that never occurs in
  // UTF-8. The short one has a broken two-byte character in its code, which spoils the whole body,
  // so no reader may use the parts that look fine.
  const std::string bodies[] = {
      std::string(tenMegabytes, '['), std::string(tenMegabytes, '{'),
      "{\"id\":\"" + std::string(tenMegabytes, '\xff') + "\"}",
      "{\"code\":\"\xc3\x28\",\"results\":[{\"id\":1}],\"has_more\":false}"};
  for (const std::string& body : bodies) {
    EXPECT_EQ(NotionResponse::objectId(body), std::nullopt);
    EXPECT_EQ(NotionResponse::searchIds(body), std::nullopt);
    EXPECT_EQ(NotionResponse::pageParent(body, kPage), std::nullopt);
    EXPECT_EQ(NotionResponse::errorCode(body), std::nullopt);
    EXPECT_FALSE(NotionResponse::namesALimit(body));
  }
}

TEST(NotionResponseBlocks, AListingReadsWholeOrNotAtAll) {
  // The live block has its id without dashes, so finding it below also checks that ids are
  // normalised.
  const std::string one = R"({"object":"block","id":"b0000000000040008000000000000001",)"
                          R"("type":"paragraph","has_children":false,"in_trash":false,)"
                          R"("paragraph":{"rich_text":[],"color":"default"}})";
  const std::string gone = R"({"object":"block","id":"b0000000-0000-4000-8000-000000000002",)"
                           R"("type":"paragraph","has_children":false,"in_trash":true,)"
                           R"("paragraph":{"rich_text":[],"color":"default"}})";
  // Unlike a search, a listing with a single live block and more to come is a good answer, because
  // the caller goes on to the next page. The trashed block is left out without spoiling the rest.
  const auto listed =
      NotionResponse::childBlocks(R"({"results":[)" + one + "," + gone + R"(],"has_more":true})");
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->hasMore);
  ASSERT_EQ(listed->blocks.size(), 1u);
  EXPECT_EQ(listed->blocks.front().id, "b0000000-0000-4000-8000-000000000001");
  // One unreadable entry, a missing has_more or one of the wrong type rejects the listing as a
  // whole. A shortened list would look complete and make existing blocks seem gone.
  for (const std::string& body :
       {R"({"results":[)" + one + "]}", R"({"results":[)" + one + R"(],"has_more":"no"})",
        R"({"results":[)" + one + R"(,{"id":"x"}],"has_more":false})",
        std::string(R"({"results":{},"has_more":false})"), std::string("[]")}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(NotionResponse::childBlocks(body), std::nullopt);
  }
  // A write answer's blocks by id, the unreadable ones skipped.
  const auto answered =
      NotionResponse::answeredBlocks(R"({"results":[)" + one + R"(,{"id":"x"}]})");
  // Here an unreadable entry costs only itself and has_more is not needed. A body that is not JSON
  // gives an empty map, so a caller cannot tell it from an answer without blocks.
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_TRUE(answered.contains("b0000000-0000-4000-8000-000000000001"));
  EXPECT_TRUE(NotionResponse::answeredBlocks("not json").empty());
}

TEST(NotionResponseBlocks, ADeletionIsConfirmedOnlyByTheBlockInTheTrash) {
  const std::string id = "b0000000-0000-4000-8000-000000000001";
  struct Case {
    std::string body;
    bool confirms;
  };
  // An answer without in_trash confirms the deletion, but a flag that is false, or the string
  // "true", does not. The object must be a block and its id must match, in either spelling, so an
  // answer about a page or another block proves nothing. An empty body confirms nothing either.
  for (const Case& c : std::vector<Case>{
           {R"({"object":"block","id":"b0000000000040008000000000000001","in_trash":true})", true},
           {R"({"object":"block","id":")" + id + R"("})", true},
           {R"({"object":"block","id":")" + id + R"(","in_trash":false})", false},
           {R"({"object":"block","id":")" + id + R"(","in_trash":"true"})", false},
           {R"({"object":"page","id":")" + id + R"(","in_trash":true})", false},
           {R"({"object":"block","id":"b0000000-0000-4000-8000-000000000002","in_trash":true})",
            false},
           {"", false},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(NotionResponse::confirmsDeletion(c.body, id), c.confirms);
  }
}

}  // namespace
}  // namespace klovi::delivery
