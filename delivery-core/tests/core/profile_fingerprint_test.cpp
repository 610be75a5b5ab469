/*
 * Pins how a destination profile is reduced to a fingerprint of 16 hex digits. The hash is first
 * checked on fixed inputs, and then serves to rebuild an expected fingerprint from a handwritten
 * JSON text, which pins the exact text that is digested. The remaining tests start from one folder
 * profile and vary its members to show what enters the digest.
 */
#include "klovi/delivery/core/profile_fingerprint.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klovi::delivery {
namespace {

TEST(Fnv1a64Test, PublishedVectors) {
  // The NUL input needs its explicit length, or the string would be empty. The 0xff input must
  // enter the hash as the byte value 255; a sign-extended char would give another result.
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"", 0xcbf29ce484222325ULL},       {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL}, {std::string("\0", 1), 0xaf63bd4c8601b7dfULL},
      {"\xff", 0xaf64724c8602eb6eULL},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(ProfileFingerprint::fnv1a64(input), expected) << input;
  }
}

DestinationProfile folderProfile() {
  DestinationProfile p;
  p.profileId = "notes";
  p.connector = ConnectorType::markdownFolder;
  p.displayName = "Notes";
  p.config = {{"folder_path", JSONValue::string("/home/u/notes")},
              {"mode", JSONValue::string("create")}};
  return p;
}

// The digested text has sorted keys and no white space, and holds neither the profile id nor the
// display name.
TEST(ProfileFingerprintTest, DigestsCanonicalIdentityText) {
  DestinationProfile p = folderProfile();
  EXPECT_EQ(
      ProfileFingerprint::fingerprint(p),
      fmt::format("{:016x}", ProfileFingerprint::fnv1a64(
                                 R"({"config":{"folder_path":"/home/u/notes","mode":"create"},)"
                                 R"("connector":"markdown_folder"})")));
  // A credential reference that is set adds a member to the text, while an unset one leaves no
  // trace in it.
  p.credentialRef = "";
  EXPECT_EQ(
      ProfileFingerprint::fingerprint(p),
      fmt::format("{:016x}", ProfileFingerprint::fnv1a64(
                                 R"({"config":{"folder_path":"/home/u/notes","mode":"create"},)"
                                 R"("connector":"markdown_folder","credential_ref":""})")));
}

TEST(ProfileFingerprintTest, WhatChangesIt) {
  const DestinationProfile base = folderProfile();
  const std::string baseline = ProfileFingerprint::fingerprint(base).value();

  // Id, display name and template are outside the digested text, so relabelling a profile keeps
  // its fingerprint.
  DestinationProfile renamed = base;
  renamed.profileId = "other";
  renamed.displayName = "Other";
  renamed.templateId = "standup";
  EXPECT_EQ(ProfileFingerprint::fingerprint(renamed), baseline);

  // Each copy differs from the base in one member. The last one swaps a string for an integer.
  std::vector<DestinationProfile> changed(4, base);
  changed[0].config["mode"] = JSONValue::string("append");
  changed[1].connector = ConnectorType::obsidian;
  changed[2].credentialRef = "";
  changed[3].config["mode"] = JSONValue::integer(1);
  for (const DestinationProfile& p : changed) {
    EXPECT_NE(ProfileFingerprint::fingerprint(p), baseline);
  }
}

TEST(ProfileFingerprintTest, NestedKeyOrderDoesNotMatter) {
  DestinationProfile a = folderProfile();
  DestinationProfile b = folderProfile();
  // Both objects hold equal members, inserted in opposite order.
  JSONValue::Object x, y;
  x.emplace("z", JSONValue::integer(1));
  x.emplace("a", JSONValue::array({JSONValue::boolean(true), JSONValue::null()}));
  y.emplace("a", JSONValue::array({JSONValue::boolean(true), JSONValue::null()}));
  y.emplace("z", JSONValue::integer(1));
  a.config.emplace("nested", JSONValue::object(x));
  b.config.emplace("nested", JSONValue::object(y));
  EXPECT_EQ(ProfileFingerprint::fingerprint(a), ProfileFingerprint::fingerprint(b));
}

TEST(ProfileFingerprintTest, KeepsLeadingZerosAndRefusesNonFinite) {
  DestinationProfile p = folderProfile();
  bool sawSmallDigest = false;
  // About one digest in 16 starts with a zero digit, so 200 configs are ample to meet one. Without
  // padding that digest would be shorter than 16 digits and fail the size check.
  for (int64_t n = 0; n < 200 && !sawSmallDigest; ++n) {
    p.config["n"] = JSONValue::integer(n);
    const std::string fingerprint = ProfileFingerprint::fingerprint(p).value();
    ASSERT_EQ(fingerprint.size(), 16u);
    ASSERT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    sawSmallDigest = fingerprint[0] == '0';
  }
  EXPECT_TRUE(sawSmallDigest) << "some digest below 2^60 among 200 configs";

  // JSON has no form for infinity, so there is no text to digest and no fingerprint comes back.
  p.config["n"] = JSONValue::number(std::numeric_limits<double>::infinity());
  EXPECT_FALSE(ProfileFingerprint::fingerprint(p).has_value());
}

}  // namespace
}  // namespace klovi::delivery
