// The rules that accept or refuse the delivery program's answers, over
// answers written out here: most are ones the real program never gives.
#include "klovi/app/delivery/delivery_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::app {
namespace {

using Error = DeliveryClientError;

// Puts data into a valid version 1 envelope without checking it, so a case can break the listing
// alone.
std::string listing(const std::string& data) { return R"({"v":1,"ok":true,"data":)" + data + "}"; }

// Each reply is paired with the exact error it must give, so a case fails too when the wrong rule
// turns the reply down.
TEST(DeliveryAnswersTest, OutboxListingRefusesEveryReplyOutsideItsShape) {
  struct Case {
    int status;
    std::string output;
    Error error;
  };
  // The error class depends on how far reading got. Text that isn't JSON gives "other" with exit
  // status 0 but "io" with 1, while a proper error envelope supplies its own class, "config" here.
  // An entry without a reason, a receipt that is an array and a count given as text all count as
  // unparseable. A missing version and an unknown version have separate messages, as do a missing
  // outbox and a missing count.
  const std::vector<Case> cases = {
      {0, "", Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
      {1, "not json", Error::failed("io", 1, "the CLI returned no parseable JSON envelope")},
      {0, listing(R"({"outbox":[{"artifact_id":"a"}],"count":1})"),
       Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
      {0,
       listing(R"({"outbox":[{"artifact_id":"a","reason":"failed","last_receipt":[]}],"count":1})"),
       Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
      {0, listing(R"({"outbox":[],"count":"0"})"),
       Error::failed("other", 0, "the CLI returned no parseable JSON envelope")},
      {0, R"({"ok":true,"data":{"outbox":[],"count":0}})",
       Error::failed("other", 0, "the CLI answered with an unversioned envelope")},
      {3, R"({"v":2,"ok":true,"data":{"outbox":[],"count":0}})",
       Error::failed(
           "other", 3,
           "the CLI answered with envelope version 2, which this app does not understand")},
      {4, R"({"v":1,"ok":false,"error":{"class":"config","message":"bad destinations"}})",
       Error::failed("config", 4, "bad destinations")},
      {0, listing(R"({"count":0})"),
       Error::failed("other", 0,
                     "the CLI's listing carried no outbox array \u2014 refusing to read that as "
                     "an empty outbox")},
      {0, listing(R"({"outbox":[]})"),
       Error::failed("other", 0,
                     "the CLI's listing carried no count \u2014 refusing a reply outside the "
                     "frozen shape")},
      {0, listing(R"({"outbox":[{"artifact_id":"a","reason":"failed"}],"count":2})"),
       Error::failed("other", 0,
                     "the CLI's listing count (2) disagrees with its 1 outbox entries")},
      {0, listing(R"({"outbox":[],"count":-1})"),
       Error::failed("other", 0,
                     "the CLI's listing count (-1) disagrees with its 0 outbox entries")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeliveryAnswers::outboxListing(c.status, c.output), std::unexpected(c.error))
        << c.output;
  }
  // The counterpart to the refusals: an outbox that is present and empty, with a matching count of
  // 0, is a success and not an error.
  EXPECT_EQ(DeliveryAnswers::outboxListing(0, listing(R"({"outbox":[],"count":0})")),
            OutboxListing{});
}

TEST(DeliveryAnswersTest, OutboxEntriesKeepEveryKeyTheyCarry) {
  // The count comes before the outbox here, unlike in the refused replies, so key order must not
  // matter. The receipt also carries an unknown key, "later", which has to be skipped without
  // refusing the reply.
  auto read = DeliveryAnswers::outboxListing(
      0, listing(R"({"count":2,"outbox":[{"artifact_id":"a","reason":"never_attempted"},)"
                 R"({"artifact_id":"b","reason":"failed","profile_id":"apple","receipt_id":"r1",)"
                 R"("error":{"class":"permission","message":"m","retryable":true},)"
                 R"("last_receipt":{"receipt_id":"r1","artifact_id":"b","profile_id":"apple",)"
                 R"("connector":"apple_notes","fallback":"klovi_app","operation":"create",)"
                 R"("attempt":2,"attempted_at":1700000000.5,"recovery":null,"ack":false,)"
                 R"("error":{"class":"permission"},"later":"ignored"}}]})"));
  // Stops the test here on an error, since the lines below read through the result; the size check
  // does the same for the indexing.
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->entries.size(), 2u);
  EXPECT_EQ(read->entries[0], (OutboxWireEntry{"a", "never_attempted"}));
  // The receipt's error has only a class, so its message and retryable flag must stay empty and
  // not be filled from the fuller error beside it in the same entry.
  const OutboxWireEntry::WireError permission{"permission", std::nullopt, std::nullopt};
  EXPECT_EQ(read->entries[1],
            (OutboxWireEntry{"b", "failed", "apple", "r1",
                             OutboxWireEntry::WireReceipt{"r1", "b", "apple", "apple_notes",
                                                          "klovi_app", "create", 2, 1700000000.5,
                                                          std::nullopt, false, permission},
                             OutboxWireEntry::WireError{"permission", "m", true}}));
}

// Collects the profiles that still have work waiting. One entry that can't be matched refuses the
// whole listing, so that owed work is not silently dropped.
TEST(DeliveryAnswersTest, OutboxProfilesAreOwedOnlyByEntriesThatNameThem) {
  // One character over the longest id accepted; the last check of this test shows that 64 passes.
  const std::string longId(65, 'p');
  struct Case {
    std::vector<OutboxWireEntry> entries;
    std::expected<std::set<std::string>, Error> profiles;
  };
  const std::string nobody =
      " named no profile \u2014 refusing to read that as work owed to nobody";
  const Error unmatched = Error::failed(
      "other", 0,
      "an outbox entry named a profile id this build cannot match against the store \u2014 "
      "refusing to read it as work owed to nobody");
  // An entry never attempted may lack a profile, but a failed or interrupted one may not. "notes"
  // appears twice and is returned once, and "apple.2_x-y" shows that dots, digits, underscores and
  // hyphens are allowed. An empty id is not the same as none: it is refused even for an entry
  // never attempted.
  const std::vector<Case> cases = {
      {{}, std::set<std::string>{}},
      {{{"a", "never_attempted"},
        {"b", "failed", "notes"},
        {"c", "interrupted", "notes"},
        {"d", "failed", "apple.2_x-y"}},
       std::set<std::string>{"notes", "apple.2_x-y"}},
      {{{"a", "failed"}},
       std::unexpected(Error::failed("other", 0, "an outbox entry with reason 'failed'" + nobody))},
      {{{"a", "interrupted"}},
       std::unexpected(
           Error::failed("other", 0, "an outbox entry with reason 'interrupted'" + nobody))},
      {{{"a", "failed", "notes"}, {"b", "failed", longId}}, std::unexpected(unmatched)},
      {{{"a", "never_attempted", ""}}, std::unexpected(unmatched)},
      {{{"a", "failed", "no spaces"}}, std::unexpected(unmatched)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeliveryAnswers::outboxProfileIds(OutboxListing{c.entries}), c.profiles);
  }
  EXPECT_TRUE(DeliveryAnswers::outboxProfileIds({{{"a", "failed", std::string(64, 'p')}}}));
}

// Covers the split itself and, apart from it, isWellFormed: parse keeps whatever it finds, and
// judging the line is a second step.
TEST(DeliveryAnswersTest, PorcelainLineSplitsAtEveryTab) {
  // Five tabs make six fields, the last two empty, and the closing line break belongs to none of
  // them. The raw "true" is kept beside the parsed flag, so a bad value can be quoted in an error.
  const DeliveryPorcelain six = DeliveryPorcelain::parse("delivered\tappend\t/n/x.md\ttrue\t\t\n");
  EXPECT_EQ(six, (DeliveryPorcelain{"delivered", "append", "/n/x.md", true, "", "", 6, "true"}));
  EXPECT_TRUE(six.isWellFormed());
  // A line holding nothing but its ending equals a default value, with no fields, and not one
  // empty field.
  EXPECT_EQ(DeliveryPorcelain::parse("\r\n"), DeliveryPorcelain{});
  // Fields beyond the sixth are still counted.
  EXPECT_EQ(DeliveryPorcelain::parse("a\tb\tc\tfalse\te\tf\tg\th").fieldCount, 8);
  // Inner line breaks and outer spaces stay inside their fields.
  EXPECT_EQ(DeliveryPorcelain::parse(" a\nb\t\t\tfalse\t ").status, " a\nb");
  EXPECT_EQ(DeliveryPorcelain::parse(" a\nb\t\t\tfalse\t ").errorClass, " ");
  // Five fields are enough, but the fourth must be "true" or "false". The next line has a good
  // flag and only four fields, so it fails on the count.
  EXPECT_FALSE(DeliveryPorcelain::parse("delivered\tcreate\tp\tyes\t").isWellFormed());
  EXPECT_FALSE(DeliveryPorcelain::parse("delivered\tcreate\tp\ttrue").isWellFormed());
}

// The cases show the order of the rules: the shape of the line, then the status, then the
// operation, and last the duplicate flag.
TEST(DeliveryAnswersTest, DeliveredRuleRefusesEveryLineThatIsNotTheRequestedDelivery) {
  struct Case {
    std::string line;
    std::string operation;
    bool acceptDeduped;
    std::optional<Error> error;  // none: accepted
  };
  // The first two cases use the same line, and only acceptDeduped decides between success and a
  // conflict. For a line with a status other than "delivered", the error class comes from the
  // line, as with "permission", and falls back to "other" when that field is empty. An empty
  // status or operation is shown as '(none)'.
  const std::vector<Case> cases = {
      {"delivered\tappend\t/n/x.md\ttrue\t\t\n", "append", true, std::nullopt},
      {"delivered\tappend\t/n/x.md\ttrue\t\t\n", "append", false,
       Error::failed("conflict", 0,
                     "the delivery was suppressed as a duplicate of artifact A-1, so this "
                     "call's content was not written")},
      {"delivered\tcreate\t/n/x.md\tfalse\t\t", "create", false, std::nullopt},
      {"", "create", false,
       Error::failed("other", 0,
                     "the CLI returned a malformed porcelain line (0 field(s), deduped='')")},
      {"delivered\tcreate\tp\tfalse", "create", false,
       Error::failed("other", 0,
                     "the CLI returned a malformed porcelain line (4 field(s), deduped='false')")},
      {"delivered\tcreate\tp\tyes\t", "create", false,
       Error::failed("other", 0,
                     "the CLI returned a malformed porcelain line (5 field(s), deduped='yes')")},
      {"failed\tcreate\t\tfalse\tpermission\tklovi_app", "create", false,
       Error::failed("permission", 0, "the CLI exited 0 with status 'failed', not 'delivered'")},
      {"\tcreate\t\tfalse\t", "create", false,
       Error::failed("other", 0, "the CLI exited 0 with status '(none)', not 'delivered'")},
      {"delivered\tappend\tp\tfalse\t", "create", false,
       Error::failed("other", 0, "the CLI reported operation 'append' for a create request")},
      {"delivered\t\tp\tfalse\t", "create", false,
       Error::failed("other", 0, "the CLI reported operation '(none)' for a create request")},
  };
  for (const Case& c : cases) {
    const DeliveryPorcelain line = DeliveryPorcelain::parse(c.line);
    // "A-1" is the artifact id that the duplicate message has to name.
    const auto accepted = DeliveryAnswers::delivered(line, c.operation, "A-1", c.acceptDeduped);
    if (c.error) {
      EXPECT_EQ(accepted, std::unexpected(*c.error)) << c.line;
    } else {
      // Acceptance hands back the parsed line unchanged.
      EXPECT_EQ(accepted, line) << c.line;
    }
  }
}

}  // namespace
}  // namespace klovi::app
