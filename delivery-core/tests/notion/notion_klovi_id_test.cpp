#include "klovi/delivery/notion/notion_klovi_id.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace klovi::delivery {
namespace {

TEST(NotionKloviID, IsThirtyEightCharactersOfFixedShape) {
  const std::regex shape("klovi-[0-9a-f]{32}");
  for (const std::string& id :
       {std::string("a"), std::string("2026-03-11_meeting.1"), std::string(128, 'z')}) {
    const std::string kloviId = NotionKloviID::make(id);
    EXPECT_EQ(kloviId.size(), 38u);
    EXPECT_TRUE(std::regex_match(kloviId, shape)) << kloviId;
    EXPECT_EQ(NotionKloviID::make(id), kloviId);
  }
  EXPECT_NE(NotionKloviID::make("a"), NotionKloviID::make("b"));
}

TEST(NotionKloviID, LanesAreFnv1aOfDomainNulAndIdPaddedToSixteenDigits) {
  // 64-bit FNV-1a test vectors: "" and "a" (published values).
  EXPECT_EQ(NotionKloviID::lane("", ""), "af63bd4c8601b7df");      // the single byte 0x00
  EXPECT_EQ(NotionKloviID::lane("", "a"), "089be207b544f1e4");     // "a" then 0x00
  EXPECT_EQ(NotionKloviID::lane("600", "x"), "0fb68b2436c5f9d1");  // below 2^60
  // The 0x00 between domain and id is hashed: moving the boundary changes the lane.
  EXPECT_NE(NotionKloviID::lane("bc", "a"), NotionKloviID::lane("c", "ab"));
  // The two lanes differ, so an id is not one lane written twice.
  const std::string id = NotionKloviID::make("note-1");
  EXPECT_NE(id.substr(6, 16), id.substr(22, 16));
  EXPECT_EQ(id.substr(6, 16), NotionKloviID::lane("note-1", NotionKloviID::firstLaneDomain));
}

}  // namespace
}  // namespace klovi::delivery
