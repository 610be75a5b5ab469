// Which delivery chains the index ties to a capture, over the events the
// quick-notes store reads from its index.
#include "klovi/voice/quick_notes/linked_chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace klovi::voice {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One index line with the members the chain links read.
QuickNoteIndexEvent line(std::string id, std::string event, std::optional<std::string> captureId,
                         std::optional<std::string> chain) {
  // Capture id and chain stay optional, so a case can tell an absent member from an empty one.
  QuickNoteIndexEvent e;
  e.id = std::move(id);
  e.event = std::move(event);
  e.capture_id = std::move(captureId);
  e.delivery_artifact_id = std::move(chain);
  return e;
}

TEST(QuickNoteChainLinksTest, TheCapturesOwnAndPendingChainsOnceEach) {
  // Two kinds of line tie a chain to C1: a capture whose own id is C1, and a delivery-pending
  // whose capture_id is C1. The rest are near misses: promote and delete lines naming C1, a
  // pending line without a capture_id, and one that carries C1 as its own id.
  const std::vector<QuickNoteIndexEvent> index = {
      line("C1", "capture", std::nullopt, "A1"),
      line("E1", "delivery-pending", "C1", "A2"),
      line("E2", "delivery-pending", "C1", "A2"),
      line("E3", "delivery-pending", "C2", "B1"),
      line("E4", "promote", "C1", "A9"),
      line("E5", "delete", "C1", "A8"),
      line("E6", "delivery-pending", std::nullopt, "A7"),
      line("C1", "delivery-pending", std::nullopt, "A6"),
      line("C2", "capture", std::nullopt, "B2"),
      line("E7", "delivery-pending", "C1", "A1"),
      line("E8", "delivery-pending", "C1", "A3"),
  };
  // A2 is named by E1 and E2, and A1 by the capture and E7; both are listed once.
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", index), ElementsAre("A1", "A2", "A3"));
  // The third argument leaves out one chain, here both times it is named.
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", index, "A1"), ElementsAre("A2", "A3"));
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", index, "A2"), ElementsAre("A1", "A3"));
  // C2's pending line comes before its capture line and still counts, so the link does not depend
  // on that order.
  EXPECT_THAT(QuickNoteChainLinks::linked("C2", index), ElementsAre("B1", "B2"));
  // Exact comparisons: no trimming, no case folding.
  EXPECT_THAT(QuickNoteChainLinks::linked("c1", index), IsEmpty());
  // An absent capture_id, as in E6, is not equal to an empty id.
  EXPECT_THAT(QuickNoteChainLinks::linked("", index), IsEmpty());
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", std::vector<QuickNoteIndexEvent>{}), IsEmpty());
}

TEST(QuickNoteChainLinksTest, EventsWithoutAChainNameNone) {
  // These lines do match C1; they are passed over because the chain is empty or absent, so no
  // empty name reaches the result.
  const std::vector<QuickNoteIndexEvent> index = {
      line("C1", "capture", std::nullopt, ""),
      line("C1", "capture", std::nullopt, std::nullopt),
      line("E1", "delivery-pending", "C1", ""),
      line("E2", "delivery-pending", "C1", std::nullopt),
  };
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", index), IsEmpty());
}

}  // namespace
}  // namespace klovi::voice
