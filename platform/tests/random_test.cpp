/*
 * Checks two sources of randomness, the secure one and the seeded one, and the test for a UUID's
 * canonical form. The secure source can only be judged by the shape of its results and by their
 * being different, while the seeded one is held to exact values and to equal sequences for equal
 * seeds. UUIDs from both go through the same version 4 helper.
 */
#include "klovi/platform/random.h"

#include <gtest/gtest.h>

#include <set>

#include "klovi/platform/seeded_random.h"

namespace klovi::platform {
namespace {

// The form is checked first, since characters 14 and 19 are sure to exist only in a full-length
// string. A failed ASSERT leaves this helper only; the calling test goes on.
void expectVersion4(const std::string& uuid) {
  ASSERT_TRUE(isCanonicalUuid(uuid)) << uuid;
  EXPECT_EQ(uuid[14], '4') << uuid;
  EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
}

TEST(Uuid, SecureUuidsAreUpperCaseVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string uuid = Random::secure().uuid();
    expectVersion4(uuid);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, CanonicalFormCheck) {
  for (const char* good :
       {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "00000000-0000-0000-0000-000000000000"}) {
    EXPECT_TRUE(isCanonicalUuid(good)) << good;
  }
  for (const char* bad :
       {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", "3F2504E0-4F89-41D3-9A0C-0305E82C330",
        "3F2504E0-4F89-41D3-9A0C-0305E82C33011", "3F2504E04F89-41D3-9A0C-0305E82C33011",
        "{3F2504E0-4F89-41D3-9A0C-0305E82C33}", "3F2504E0-4F89-41D3-9A0C-0305E82C330G", ""}) {
    EXPECT_FALSE(isCanonicalUuid(bad)) << bad;
  }
  // With false as the second argument, lower case passes too.
  EXPECT_TRUE(isCanonicalUuid("3f2504e0-4f89-41d3-9a0c-0305e82c3301", false));
}

TEST(SecureRandom, BytesHaveTheAskedLengthAndDiffer) {
  EXPECT_EQ(Random::secure().bytes(0), "");
  std::string a = Random::secure().bytes(32);
  std::string b = Random::secure().bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(SeededRandom, SameSeedSameSequence) {
  SeededRandom zero(0);
  // The published first outputs of splitmix64 seeded with 0.
  EXPECT_EQ(zero.next64(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(zero.next64(), 0x6E789E6AA1B965F4ULL);

  SeededRandom a(42);
  SeededRandom b(42);
  SeededRandom c(43);
  std::string first = a.uuid();
  expectVersion4(first);
  EXPECT_EQ(first, b.uuid());
  EXPECT_NE(first, c.uuid());
  EXPECT_EQ(a.bytes(7), b.bytes(7));  // odd lengths stay in step too
  EXPECT_EQ(a.next64(), b.next64());
}

}  // namespace
}  // namespace klovi::platform
