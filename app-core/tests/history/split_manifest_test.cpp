// The split target's derived notes and the manifest the resplit script
// reads: exact bytes, buckets from unordered and unusable cut times, the
// archive keys only when archiving is possible, and refusals.
#include "klovi/app/history/split_manifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"

namespace klovi::app {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

const std::string kAudio = "/home/ann/.local/state/klovi/audio/Weekly.m4a";

SplitTarget vaultTarget(std::optional<std::string> archiveDir = "/Volumes/Data/Vault/_archive",
                        std::string note = "/Volumes/Data/Vault/Meetings/Weekly.md") {
  return SplitTarget(kAudio, kAudio + ".transcript.json",
                     SplitDestination::vault(std::move(note), std::move(archiveDir)),
                     "TRANSCRIPT_PENDING_1700000000_42", 1700000000.25, true);
}

SplitTarget profileTarget(std::optional<std::string> id) {
  return SplitTarget(kAudio, kAudio + ".transcript.json", SplitDestination::profile(std::move(id)),
                     std::nullopt, std::nullopt, false);
}

// A refused manifest fails the running test here, so the tests that expect a refusal call
// SplitManifest::data() directly.
std::string manifest(const SplitTarget& target, std::vector<double> cuts, bool archive) {
  const auto bytes = SplitManifest::data(target, cuts, archive);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

json::JSONValue parsed(const std::string& bytes) {
  json::Parser parser;
  auto value = parser.parseValue(bytes);
  EXPECT_TRUE(value.has_value()) << bytes;
  return value.value_or(json::JSONValue());
}

// (start, end) of every bucket; end -1 for null.
std::vector<std::pair<double, double>> buckets(const std::string& bytes) {
  std::vector<std::pair<double, double>> out;
  // The document is kept in a named value because the loop holds references into it.
  const json::JSONValue doc = parsed(bytes);
  for (const auto& bucket : *doc.objectValue()->at("buckets").arrayValue()) {
    const auto& fields = *bucket.objectValue();
    const auto& end = fields.at("end");
    // An end that is neither null nor a number becomes -2, so it cannot pass for an open last
    // bucket, which reads as -1.
    out.emplace_back(*fields.at("start").numericValue(),
                     end.isNull() ? -1 : end.numericValue().value_or(-2));
  }
  return out;
}

TEST(SplitTargetTest, OnlyAVaultNoteWithAnArchiveFolderCanBeArchived) {
  EXPECT_EQ(vaultTarget().vaultNote(), "/Volumes/Data/Vault/Meetings/Weekly.md");
  EXPECT_EQ(vaultTarget().archivableNote(), "/Volumes/Data/Vault/Meetings/Weekly.md");
  EXPECT_EQ(vaultTarget(std::nullopt).vaultNote(), "/Volumes/Data/Vault/Meetings/Weekly.md");
  EXPECT_EQ(vaultTarget(std::nullopt).archivableNote(), std::nullopt);
  // An empty archive folder counts as none.
  EXPECT_EQ(vaultTarget("").archivableNote(), std::nullopt);
  EXPECT_EQ(profileTarget("p").vaultNote(), std::nullopt);
  EXPECT_EQ(profileTarget("p").archivableNote(), std::nullopt);

  EXPECT_EQ(SplitDestination::vault("/v/a.md", std::nullopt),
            SplitDestination::vault("/v/a.md", std::nullopt));
  EXPECT_NE(SplitDestination::vault("/v/a.md", std::nullopt),
            SplitDestination::vault("/v/a.md", "/v/_archive"));
  // As values, a missing id and an empty one differ, although the manifest writes the same
  // destination for both.
  EXPECT_NE(SplitDestination::profile(std::nullopt), SplitDestination::profile(""));
  // The kind takes part in the comparison, so the same text as a profile id and as a note path is
  // not equal.
  EXPECT_NE(SplitDestination::profile("/v/a.md"), SplitDestination::vault("/v/a.md", std::nullopt));
  EXPECT_NE(vaultTarget(), vaultTarget(std::nullopt));
}

TEST(SplitManifestTest, AnArchivedVaultSplitHasTheseExactBytes) {
  // The cuts 120, 60, 60 and 0 leave 60 and 120: they are sorted, the repeat is merged, and 0 is
  // dropped because the first bucket starts there anyway. Two cuts give three buckets, the last
  // left open by a null end. Pieces go to the note's own folder. Comparing the text also fixes the
  // key order and the escaped slashes.
  EXPECT_EQ(
      manifest(vaultTarget(), {120, 60, 60, 0}, true),
      R"({"archive_dir":"\/Volumes\/Data\/Vault\/_archive","buckets":[)"
      R"({"destination":{"path":"\/Volumes\/Data\/Vault\/Meetings","type":"new"},"end":60,"start":0},)"
      R"({"destination":{"path":"\/Volumes\/Data\/Vault\/Meetings","type":"new"},"end":120,"start":60},)"
      R"({"destination":{"path":"\/Volumes\/Data\/Vault\/Meetings","type":"new"},"end":null,"start":120}],)"
      R"("source_audio":"\/home\/ann\/.local\/state\/klovi\/audio\/Weekly.m4a",)"
      R"("source_marker":"TRANSCRIPT_PENDING_1700000000_42",)"
      R"("source_note":"\/Volumes\/Data\/Vault\/Meetings\/Weekly.md",)"
      R"("source_started_at":1700000000.25,)"
      R"("transcript_json":"\/home\/ann\/.local\/state\/klovi\/audio\/Weekly.m4a.transcript.json"})");
}

TEST(SplitManifestTest, ArchiveKeysOnlyWhenAskedForAndPossible) {
  struct Case {
    SplitTarget target;
    bool archive;
    bool archiveKeys;
  };
  // The archive flag alone is not enough: the target also needs a vault note and a non-empty
  // archive folder. When they are lacking, the two keys are left out and the manifest is still
  // written, not refused.
  const Case cases[] = {
      {vaultTarget(), true, true},       {vaultTarget(), false, false},
      {vaultTarget(""), true, false},    {vaultTarget(std::nullopt), true, false},
      {profileTarget("p"), true, false},
  };
  for (const Case& c : cases) {
    const json::JSONValue doc = parsed(manifest(c.target, {30}, c.archive));
    const auto& fields = *doc.objectValue();
    EXPECT_EQ(fields.contains("source_note"), c.archiveKeys);
    EXPECT_EQ(fields.contains("archive_dir"), c.archiveKeys);
    EXPECT_EQ(fields.at("source_audio"), json::JSONValue::string(kAudio));
  }
}

TEST(SplitManifestTest, CutTimesBecomeBucketsInTimeOrder) {
  struct Case {
    std::vector<double> cuts;
    std::vector<std::pair<double, double>> buckets;
  };
  // A cut is used when it is finite and above 0, so -5, NaN and the infinities go while 1e-9
  // stays. Close times are not merged: 1800 and 1800.0000001 remain two cuts with a bucket between
  // them.
  const Case cases[] = {
      {{120, 60, 60, 0}, {{0, 60}, {60, 120}, {120, -1}}},
      {{90.5}, {{0, 90.5}, {90.5, -1}}},
      {{-5, kNaN, 30, kInf, -kInf, 1e-9}, {{0, 1e-9}, {1e-9, 30}, {30, -1}}},
      {{3600.125, 1800, 1800.0000001},
       {{0, 1800}, {1800, 1800.0000001}, {1800.0000001, 3600.125}, {3600.125, -1}}},
  };
  // The times are compared exactly, so they must pass through writing and parsing without losing
  // digits.
  for (const Case& c : cases) EXPECT_EQ(buckets(manifest(vaultTarget(), c.cuts, false)), c.buckets);

  // Every bucket goes to the same place.
  const json::JSONValue doc = parsed(manifest(vaultTarget(), {90.5}, false));
  const auto& list = *doc.objectValue()->at("buckets").arrayValue();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].objectValue()->at("destination"), list[1].objectValue()->at("destination"));
  EXPECT_EQ(list[0].objectValue()->size(), 3u);  // destination, end, start: no title
}

TEST(SplitManifestTest, NoUsableCutMeansNoManifest) {
  // Once the unusable times are dropped, each of these lists is empty, which would leave one
  // bucket over the whole recording. That is no split, so data() returns nothing, even with
  // archiving asked for.
  const std::vector<std::vector<double>> refused = {{}, {0}, {0, -1, -0.0}, {kNaN, kInf, -kInf}};
  for (const auto& cuts : refused)
    EXPECT_EQ(SplitManifest::data(vaultTarget(), cuts, true), std::nullopt) << cuts.size();
}

TEST(SplitManifestTest, ProfileDestinationsCarryTheTrimmedIdWhenThereIsOne) {
  struct Case {
    std::optional<std::string> id;
    std::string destination;
  };
  // White space is trimmed at both ends but kept inside, as in "team wiki". If nothing remains,
  // the profile_id key is left out instead of being written empty.
  const Case cases[] = {
      {" team-wiki \n", R"({"profile_id":"team-wiki","type":"profile"})"},
      {"team wiki", R"({"profile_id":"team wiki","type":"profile"})"},
      {"  \t\n", R"({"type":"profile"})"},
      {"", R"({"type":"profile"})"},
      {std::nullopt, R"({"type":"profile"})"},
  };
  for (const Case& c : cases) {
    const std::string bytes = manifest(profileTarget(c.id), {10}, true);
    // The destination is matched together with the bucket's end and start, so an extra key inside
    // it or between them would break the match.
    EXPECT_NE(bytes.find(R"({"destination":)" + c.destination + R"(,"end":10,"start":0})"),
              std::string::npos)
        << bytes;
  }
}

TEST(SplitManifestTest, MarkerAndStartAreWrittenOnlyWhenUsable) {
  struct Case {
    std::optional<std::string> marker;
    std::optional<double> startedAt;
    std::vector<std::string> keys;
  };
  // A start of 0 is a real time and is written, while negative, NaN and infinite ones are left out
  // without refusing the manifest. An empty marker is treated like a missing one.
  const Case cases[] = {
      {"M_1",
       0.0,
       {"buckets", "source_audio", "source_marker", "source_started_at", "transcript_json"}},
      {"", 1700000000.0, {"buckets", "source_audio", "source_started_at", "transcript_json"}},
      {std::nullopt, -1.0, {"buckets", "source_audio", "transcript_json"}},
      {std::nullopt, kNaN, {"buckets", "source_audio", "transcript_json"}},
      {std::nullopt, kInf, {"buckets", "source_audio", "transcript_json"}},
      {std::nullopt, std::nullopt, {"buckets", "source_audio", "transcript_json"}},
  };
  for (const Case& c : cases) {
    SplitTarget target = vaultTarget();
    target.sourceMarker = c.marker;
    target.startedAt = c.startedAt;
    // Archiving is off, so source_note and archive_dir do not belong in the expected key lists.
    const json::JSONValue doc = parsed(manifest(target, {5}, false));
    std::vector<std::string> keys;
    for (const auto& [key, value] : *doc.objectValue()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
  }
  SplitTarget epoch = vaultTarget();
  epoch.startedAt = 0;
  // The comma closes the number, so the match requires a plain 0 without a fraction.
  EXPECT_NE(manifest(epoch, {5}, false).find(R"("source_started_at":0,)"), std::string::npos);
}

TEST(SplitManifestTest, PathsAreHandedOnUnchangedOrNotAtAll) {
  // A note at the root of the file system still has a folder.
  EXPECT_NE(manifest(vaultTarget(std::nullopt, "/Weekly.md"), {5}, false)
                .find(R"({"path":"\/","type":"new"})"),
            std::string::npos);
  // Quotes, backslashes and non-ASCII names survive the trip.
  const std::string odd = "/Vault/Caf\u00e9 \"q\" \\ notes/Weekly.md";
  // Archiving is on here because source_note is written in no other case.
  const json::JSONValue doc = parsed(manifest(vaultTarget("/Vault/_archive", odd), {5}, true));
  EXPECT_EQ(doc.objectValue()->at("source_note"), json::JSONValue::string(odd));

  // A relative note would leave its pieces wherever the script runs; bytes
  // that are not UTF-8 would be handed on as another path.
  EXPECT_EQ(SplitManifest::data(vaultTarget(std::nullopt, "Weekly.md"), std::vector{5.0}, false),
            std::nullopt);
  // An empty note path is not absolute either, so it is refused like "Weekly.md".
  EXPECT_EQ(SplitManifest::data(vaultTarget(std::nullopt, ""), std::vector{5.0}, false),
            std::nullopt);
  // Just the folder "/Vault" would be written here, and it is valid UTF-8, yet the bad byte in the
  // file name still refuses the manifest.
  EXPECT_EQ(
      SplitManifest::data(vaultTarget(std::nullopt, "/Vault/\xff.md"), std::vector{5.0}, false),
      std::nullopt);
  SplitTarget badAudio = vaultTarget();
  // The byte \xc3 opens a two-byte UTF-8 sequence that "(" cannot continue, so the audio path is
  // not valid text and the whole manifest is refused.
  badAudio.audio = "/audio/\xc3(.m4a";
  EXPECT_EQ(SplitManifest::data(badAudio, std::vector{5.0}, false), std::nullopt);
  // An archive folder that cannot be written refuses only when it would be.
  EXPECT_TRUE(SplitManifest::data(vaultTarget("/\xff/_archive"), std::vector{5.0}, false));
  EXPECT_EQ(SplitManifest::data(vaultTarget("/\xff/_archive"), std::vector{5.0}, true),
            std::nullopt);
}

}  // namespace
}  // namespace klovi::app
