// Which delivery chains the index ties to a capture, over index events
// shaped as the quick-notes index reads them.
#include "klovi/voice/quick_notes/linked_chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace klovi::voice {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One index line: the members the chain links read.
struct Event {
  std::string id;
  std::string event;
  std::optional<std::string> captureId;
  std::optional<std::string> deliveryArtifactId;
};

TEST(QuickNoteChainLinksTest, TheCapturesOwnAndPendingChainsOnceEach) {
  const std::vector<Event> index = {
      {"C1", "capture", std::nullopt, "A1"},
      {"E1", "delivery-pending", "C1", "A2"},
      {"E2", "delivery-pending", "C1", "A2"},
      {"E3", "delivery-pending", "C2", "B1"},
      {"E4", "promote", "C1", "A9"},
      {"E5", "delete", "C1", "A8"},
      {"E6", "delivery-pending", std::nullopt, "A7"},
      {"C1", "delivery-pending", std::nullopt, "A6"},
      {"C2", "capture", std::nullopt, "B2"},
      {"E7", "delivery-pending", "C1", "A1"},
      {"E8", "delivery-pending", "C1", "A3"},
  };
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", index), ElementsAre("A1", "A2", "A3"));
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", index, "A1"), ElementsAre("A2", "A3"));
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", index, "A2"), ElementsAre("A1", "A3"));
  EXPECT_THAT(QuickNoteChainLinks::linked("C2", index), ElementsAre("B1", "B2"));
  // Exact comparisons: no trimming, no case folding.
  EXPECT_THAT(QuickNoteChainLinks::linked("c1", index), IsEmpty());
  EXPECT_THAT(QuickNoteChainLinks::linked("", index), IsEmpty());
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", std::vector<Event>{}), IsEmpty());
}

TEST(QuickNoteChainLinksTest, EventsWithoutAChainNameNone) {
  const std::vector<Event> index = {
      {"C1", "capture", std::nullopt, ""},
      {"C1", "capture", std::nullopt, std::nullopt},
      {"E1", "delivery-pending", "C1", ""},
      {"E2", "delivery-pending", "C1", std::nullopt},
  };
  EXPECT_THAT(QuickNoteChainLinks::linked("C1", index), IsEmpty());
}

}  // namespace
}  // namespace klovi::voice
