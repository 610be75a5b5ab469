// The desktop center's file fields and the in-memory center that tests of
// the posting code play the user with.
#include <gtest/gtest.h>

#include "klovi/platform/mem_notification_center.h"
#include "notification_files.h"

namespace klovi::platform {
namespace {

TEST(NotificationFieldsTest, FieldsRoundTripAndDamagedOnesDoNotRead) {
  for (const std::string& text : {std::string(), std::string("a b\nc"), std::string("\0\xff", 2),
                                  std::string("klovi.meeting.1.X")}) {
    const std::string field = internal::encodeField(text);
    EXPECT_EQ(field.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(internal::decodeField(field), text);
  }
  for (const char* bad : {"", "abc", "zz", "0g"}) {
    EXPECT_FALSE(internal::decodeField(bad).has_value()) << bad;
  }
}

TEST(MemNotificationCenterTest, ARespondedBannerLeavesTheListAndReachesTheHandler) {
  MemNotificationCenter center;
  ASSERT_TRUE(center.setCategories({{"cat", {{"a1", "Act"}}}}).has_value());
  ASSERT_TRUE(center.add("ID1", {"T", "B", "", "info", "cat"}, {}).has_value());
  ASSERT_EQ(center.posted().size(), 1u);
  EXPECT_EQ(center.posted()[0].actions, (std::vector<NotificationAction>{{"a1", "Act"}}));
  std::vector<NotificationResponse> heard;
  center.setResponseHandler([&](const NotificationResponse& r) { heard.push_back(r); });
  EXPECT_TRUE(center.respond("ID1", "a1"));
  EXPECT_FALSE(center.respond("ID1", "a1"));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].userInfo, "info");
  EXPECT_TRUE(center.delivered({})->empty());

  MemNotificationCenter::Script refusing;
  refusing.failAdds = true;
  refusing.answerDelivered = false;
  center.setScript(refusing);
  EXPECT_FALSE(center.add("ID2", {"T", "B", "", "", ""}, {}).has_value());
  EXPECT_FALSE(center.delivered({}).has_value());
}

}  // namespace
}  // namespace klovi::platform
