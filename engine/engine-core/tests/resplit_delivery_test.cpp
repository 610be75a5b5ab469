// ResplitDelivery over the real delivery library in a temporary state
// folder: a piece landing in a real Obsidian vault as a meeting note naming
// the whole recording and its range, Apple Notes and Notion profiles
// queued for the application, the meeting default standing in for a
// profile that is gone, the artifact id rules, a repeat that makes no
// second note, and a failure before anything is written.
#include "klovi/engine/resplit_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using Kind = ResplitDelivery::Outcome::Kind;
using klovi::testing::filesBelow;
using klovi::testing::readFile;

// Delivers a piece through the real delivery library and checks the outcome, the log lines and the
// files left behind. SetUp points the environment into a temporary folder, and writeDestinations
// must run before deliver, because it writes the profiles and sets the variable naming their file.
// deliver passes the piece with the fixture's environment, clock, HTTP client and random source,
// and collects log lines in lines_. Tests then compare the outcome with the vault folder and with
// the artifact that stored() loads from the state folder.
class ResplitDeliveryTest : public ::testing::Test {
 protected:
  // Creates only the vault. HOME, the state folder and the notes folder all point below dir_, so
  // nothing depends on the home folder of whoever runs the tests.
  void SetUp() override {
    fs::create_directories(vault_);
    env_.set("HOME", dir_.path());
    env_.set("KLOVI_STATE_DIR", state_);
    env_.set("KLOVI_NOTES_DIR", vault_);
  }

  // destinations.json with a vault, Apple Notes and Notion, and `meeting`
  // as the meeting default (none when empty).
  void writeDestinations(const std::string& meeting) {
    // The path is the same at each call, so a second call in one test replaces the profiles. The
    // meeting id and the vault path go into the JSON unescaped and must hold no quotes or
    // backslashes. The stream is a temporary, closed at the end of its statement, so the file is
    // complete before the variable names it.
    const std::string path = dir_.path() + "/destinations.json";
    std::ofstream(path)
        << R"({"v":1,"defaults":{)"
        << (meeting.empty() ? std::string() : R"("meeting":")" + meeting + "\"")
        << R"(},"profiles":[)"
        << R"({"profile_id":"vault","connector":"obsidian","display_name":"Vault",)"
        << R"("config":{"vault_path":")" << vault_ << R"("}},)"
        << R"({"profile_id":"notes","connector":"apple_notes","display_name":"Apple Notes",)"
        << R"("config":{"account_name":"iCloud","folder_name":"Meetings"}},)"
        << R"({"profile_id":"notion","connector":"notion","display_name":"Team wiki",)"
        << R"("config":{"data_source_id":"0123456789abcdef0123456789abcdef"}}]})";
    env_.set("KLOVI_DESTINATIONS_FILE", path);
  }

  // The values are matched to the fields by position, so a field added or moved in Piece has to be
  // followed here. The argument is the artifact id the piece would like to have; tests pass their
  // own to keep artifacts apart.
  ResplitDelivery::Piece piece(std::string preferred = "SPLIT_1700000000_4242_2") {
    return {"Hiring plan",
            "---\ntitle: \"Hiring plan\"\n---\n\nBODY\n",
            "",
            "TRANSCRIPT",
            "/rec/all day.m4a",
            "10:00-20:00",
            false,
            std::nullopt,
            std::move(preferred)};
  }

  // Each log line arrives as a view and is copied into lines_, so it can be compared after the
  // call has returned.
  [[nodiscard]] std::expected<ResplitDelivery::Outcome, ResplitDelivery::Failure> deliver(
      const ResplitDelivery::Piece& p, std::optional<std::string> profile) {
    return ResplitDelivery::deliver(
        p, profile, {platform::FileSystem::posix(), env_, clock_, http_, random_}, now_,
        platform::TimeZone::utc(), [this](std::string_view line) { lines_.emplace_back(line); });
  }

  // Opens a new store over the folder, so it sees what was written to disk. Any load error becomes
  // nullopt, which means a missing artifact and an unreadable one look the same to the caller.
  std::optional<delivery::NoteArtifact> stored(const std::string& id) {
    auto artifact =
        delivery::ArtifactStore(state_ + "/delivery/artifacts", platform::FileSystem::posix())
            .load(id);
    if (!artifact) return std::nullopt;
    return *artifact;
  }

  // Has to stay ahead of state_ and vault_: members are initialised in the order of declaration,
  // and both paths are built from it.
  klovi::testing::TempDir dir_;
  std::string state_ = dir_.path() + "/state";
  std::string vault_ = dir_.path() + "/Vault";
  platform::FixedEnvironment env_;
  // A fixed seed, so each test starts from the same random sequence.
  platform::SeededRandom random_{11};
  // Deliberately far from now_, so a time stamp in a result shows which of the two it was taken
  // from.
  platform::ManualClock clock_{platform::fromUnixSeconds(1800000000)};
  platform::OfflineHttpClient http_;
  std::chrono::system_clock::time_point now_ = platform::fromUnixSeconds(1700000500);
  std::vector<std::string> lines_;
};

TEST_F(ResplitDeliveryTest, PieceLandsInTheVaultAsAMeetingNoteOfTheWholeRecording) {
  writeDestinations("vault");
  auto outcome = deliver(piece(), "vault");
  // The later checks read through the outcome, so a failure stops the test here and prints its
  // description.
  ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
  EXPECT_EQ(outcome->kind, Kind::landed);
  EXPECT_EQ(outcome->artifactId, "SPLIT_1700000000_4242_2");
  ASSERT_TRUE(outcome->path.has_value());
  EXPECT_TRUE(outcome->path->starts_with(vault_ + "/")) << *outcome->path;
  EXPECT_NE(readFile(*outcome->path).find("BODY"), std::string::npos);
  // The line uses the profile's display name "Vault", not its id "vault".
  EXPECT_EQ(lines_, std::vector<std::string>{"delivered piece to Vault: " + *outcome->path});

  auto artifact = stored(outcome->artifactId);
  ASSERT_TRUE(artifact.has_value());
  EXPECT_EQ(artifact->kind, delivery::ArtifactKind::meeting);
  // The time passed as now_, not the 1800000000 of the clock.
  EXPECT_EQ(artifact->createdAt, 1700000500);
  EXPECT_EQ(artifact->source.type, delivery::ArtifactSourceType::live);
  EXPECT_EQ(artifact->source.audioPath, "/rec/all day.m4a");
  EXPECT_FALSE(artifact->source.originalPath.has_value());
  // The label is the last part of the audio path.
  EXPECT_EQ(artifact->source.label, "all day.m4a");
  EXPECT_FALSE(artifact->content.sections.summaryMarkdown.has_value());
  // Compared as a whole map, so an extra key fails as well as a missing one. The audio path is
  // that of the whole recording, and the range tells which part of it the piece covers.
  EXPECT_EQ(artifact->content.sections.frontmatter,
            (std::map<std::string, std::string>{{"title", "Hiring plan"},
                                                {"source_audio", "/rec/all day.m4a"},
                                                {"source_range", "10:00-20:00"},
                                                {"generated_by", "klovi-resplit"}}));
  EXPECT_EQ(artifact->summaryStatus, delivery::SummaryStatus::skipped);
}

TEST_F(ResplitDeliveryTest, AppleNotesAndNotionPiecesAreQueuedForTheApplication) {
  writeDestinations("vault");
  // Pairs a profile id with the display name expected in the log.
  for (const auto& [profile, name] : std::vector<std::pair<std::string, std::string>>{
           {"notes", "Apple Notes"}, {"notion", "Team wiki"}}) {
    SCOPED_TRACE(profile);
    lines_.clear();
    // The profile is part of the id, so each pass stores an artifact of its own.
    auto outcome = deliver(piece("SPLIT_1_2_" + profile), profile);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
    // A queued piece has no path, since no note exists yet.
    EXPECT_EQ(*outcome,
              (ResplitDelivery::Outcome{Kind::queued, std::nullopt, "SPLIT_1_2_" + profile}));
    EXPECT_EQ(lines_,
              std::vector<std::string>{"piece queued \u2014 open Klovi to finish delivery to " +
                                       name + " (artifact SPLIT_1_2_" + profile + ")"});
  }
  // The vault is the meeting default here, yet it stays empty: a profile that exists is used and
  // the default is left alone.
  EXPECT_TRUE(filesBelow(vault_).empty());
}

TEST_F(ResplitDeliveryTest, ProfileThatIsGoneFallsBackToTheMeetingDefault) {
  writeDestinations("notes");
  auto outcome = deliver(piece(), "deleted");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().description;
  // Only the Apple Notes default explains this kind; a piece sent to the vault would have landed.
  EXPECT_EQ(outcome->kind, Kind::queued);
  // The notice about the missing profile comes first, then the usual line for a queued piece.
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "profile deleted no longer exists; using the meeting destination");

  writeDestinations("");
  lines_.clear();
  // Uses an id not seen before, so the lookup below can't find the artifact of the first delivery.
  auto failed = deliver(piece("SPLIT_9"), "deleted");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().description, "destinations.json names no meeting destination");
  // The destination is settled before the artifact is stored, so a failure here leaves none
  // behind.
  EXPECT_FALSE(stored("SPLIT_9").has_value());
}

TEST_F(ResplitDeliveryTest, ArtifactIdIsSuffixedWhenTakenAndFreshWhenInvalid) {
  writeDestinations("vault");
  ResplitDelivery::Piece other = piece();
  // The range is enough to make it a different piece.
  other.sourceRange = "00:00-10:00";  // another piece under the same id
  ASSERT_TRUE(deliver(other, "vault").has_value());
  auto second = deliver(piece(), "vault");
  ASSERT_TRUE(second.has_value());
  // The "-2" is appended to the whole preferred id, which already ends in "_2".
  EXPECT_EQ(second->artifactId, "SPLIT_1700000000_4242_2-2");

  auto invalid = deliver(piece("bad id/with slash"), "vault");
  ASSERT_TRUE(invalid.has_value());
  EXPECT_TRUE(invalid->artifactId.starts_with("SPLIT_")) << invalid->artifactId;
  // The id is replaced, not repaired: "SPLIT_" and 36 more characters make 42, while the rejected
  // id has only 17.
  EXPECT_EQ(invalid->artifactId.size(), std::string("SPLIT_").size() + 36) << invalid->artifactId;
}

TEST_F(ResplitDeliveryTest, SamePieceAgainMakesNoSecondNote) {
  writeDestinations("vault");
  auto first = deliver(piece(), "vault");
  ASSERT_TRUE(first.has_value());
  auto again = deliver(piece(), "vault");
  ASSERT_TRUE(again.has_value()) << again.error().description;
  // The id was taken here too, but by the same piece, so it gets no suffix and the outcome repeats
  // the first one, path included.
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(filesBelow(vault_).size(), 1u);

  // The same holds for a queued piece, which has no note in the vault to be recognised by.
  auto queued = deliver(piece("SPLIT_Q"), "notion");
  auto queuedAgain = deliver(piece("SPLIT_Q"), "notion");
  ASSERT_TRUE(queued.has_value() && queuedAgain.has_value());
  EXPECT_EQ(*queuedAgain, *queued);
}

TEST_F(ResplitDeliveryTest, FailsBeforeWritingOnBrokenDestinations) {
  writeDestinations("vault");
  // writeDestinations has already set the variable to this path; only the content is replaced, so
  // the failure comes from parsing and not from a missing file.
  std::ofstream(dir_.path() + "/destinations.json") << "{not json";
  auto broken = deliver(piece(), "vault");
  ASSERT_FALSE(broken.has_value());
  // Only the file name at the front is fixed; what follows is left open.
  EXPECT_TRUE(broken.error().description.starts_with("destinations.json: "))
      << broken.error().description;
  EXPECT_TRUE(filesBelow(vault_).empty());
  EXPECT_FALSE(fs::exists(state_ + "/delivery/receipts.jsonl"));
}

}  // namespace
}  // namespace klovi::engine
