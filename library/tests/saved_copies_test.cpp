/*
 * Exercises reading back the copies that the artifact store writes as one JSON file per id, inside
 * a temporary state folder. The fixture saves through ArtifactStore and reads through SavedCopies,
 * so both must agree on folder, file name and record format; some cases plant files by hand
 * instead. Re-summaries are separate copies tied to their origin by name: siblingIndex groups the
 * names, and newestSibling opens one note's candidates to pick a winner.
 */
#include "klovi/library/saved_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/delivery/core/sibling_summary_artifact.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using delivery::NoteArtifact;
using LoadError = SavedCopies::LoadError;

// The fixed time and title make two calls with the same id and text compare equal, which the
// load-back test uses to rebuild its expected value.
NoteArtifact meeting(std::string id, std::string markdown = "# Standup\n\nNotes.\n") {
  NoteArtifact artifact;
  artifact.artifactId = std::move(id);
  artifact.kind = delivery::ArtifactKind::meeting;
  artifact.createdAt = 1'700'000'000;
  artifact.title = "Standup";
  artifact.content.markdown = std::move(markdown);
  return artifact;
}

// "/F<i>-summary-<16 hex digits of i>.json".
std::string siblingFileName(int i) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016x", i);
  return "/F" + std::to_string(i) + "-summary-" + hash + ".json";
}

std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

class SavedCopiesTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE leaves just this helper on failure; the test body carries on after the call.
  void save(const NoteArtifact& artifact) {
    const auto saved = delivery::ArtifactStore(copies_.store(), fs_).save(artifact);
    ASSERT_TRUE(saved);
  }
  std::string file(const std::string& id) const { return copies_.store() + "/" + id + ".json"; }
  // Saves the re-summary of `origin` created at `when`; returns its id.
  std::string resummarize(const NoteArtifact& origin, const std::string& summary,
                          std::int64_t when) {
    const auto sibling = delivery::SiblingSummaryArtifact::artifact(origin, summary, at(when));
    save(sibling);
    return sibling.artifactId;
  }

  // Order matters: copies_ is built from fs_ and state_.path(), so both must be declared before
  // it.
  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  SavedCopies copies_{fs_, state_.path()};
};

TEST_F(SavedCopiesTest, CopySavedByTheArtifactStoreLoadsBack) {
  EXPECT_EQ(copies_.store(), state_.path() + "/delivery/artifacts");
  save(meeting("TRANSCRIPT_PENDING_1_2"));
  const auto loaded = copies_.load("TRANSCRIPT_PENDING_1_2");
  ASSERT_TRUE(loaded) << loaded.error().description();
  EXPECT_EQ(*loaded, meeting("TRANSCRIPT_PENDING_1_2"));
  EXPECT_TRUE(copies_.exists("TRANSCRIPT_PENDING_1_2"));
  // A default LoadError stands for a copy that was not found. The refused ids in the next test
  // give the same value, so a caller cannot tell the two apart.
  EXPECT_EQ(copies_.load("absent").error(), LoadError{});
  EXPECT_FALSE(copies_.exists("absent"));
}

TEST_F(SavedCopiesTest, IdsTheStoreRefusesAreNotFoundAndNeverLeaveTheFolder) {
  ASSERT_EQ(::mkdir((state_.path() + "/delivery").c_str(), 0700), 0);
  klovi::testing::writeFile(state_.path() + "/delivery/secret.json", "{}");
  for (const std::string& id : {std::string(129, 'a'), std::string("../secret"), std::string("a/b"),
                                std::string(".."), std::string("")}) {
    EXPECT_EQ(copies_.load(id).error(), LoadError{}) << id;
    EXPECT_FALSE(copies_.exists(id)) << id;
  }
}

TEST_F(SavedCopiesTest, UnreadableCopiesTable) {
  save(meeting("real"));
  // save has to run first, since it makes the store folder that these entries go into. The fifo
  // has no writer, so a plain blocking open would hang the test. The hard link is a regular file,
  // but its record still says "real" and not "other".
  ASSERT_EQ(::symlink(file("real").c_str(), file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(file("folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::link(file("real").c_str(), file("other").c_str()), 0);
  klovi::testing::writeFile(file("garbage"), "not json");
  klovi::testing::writeFile(file("newer"), "{\"v\":99}");
  struct Case {
    std::string id;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"link", "not a regular file"},
      {"folder", "not a regular file"},
      {"fifo", "not a regular file"},
      {"other", "the copy names a different note"},
  };
  for (const auto& c : cases) {
    const auto result = copies_.load(c.id);
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error(), (LoadError{LoadError::Kind::unreadable, 0, c.reason})) << c.id;
  }
  EXPECT_FALSE(copies_.exists("link"));
  EXPECT_FALSE(copies_.exists("folder"));
  for (const char* id : {"garbage", "newer"}) {
    const auto result = copies_.load(id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error().kind, LoadError::Kind::unreadable) << id;
    EXPECT_TRUE(result.error().description().starts_with("the saved copy could not be read ("))
        << result.error().description();
  }
}

TEST_F(SavedCopiesTest, CopyAtTheCapLoadsAndOneByteMoreIsTooLarge) {
  // The record's own bytes around the Markdown, measured on a small copy
  // whose id is as long as the others'.
  const auto sizeOf = [&](const std::string& id) -> std::uint64_t {
    struct stat st;
    EXPECT_EQ(::stat(file(id).c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_size);
  };
  save(meeting("test", std::string(1000, 'x')));
  // Each x takes one byte in the file, so size is overhead plus text length. The limit minus
  // overhead therefore lands exactly on 25,165,824 bytes, and one x more gives the 25,165,825 in
  // the error.
  const std::uint64_t overhead = sizeOf("test") - 1000;
  save(meeting("fits", std::string(SavedCopies::kMaxNoteBytes - overhead, 'x')));
  save(meeting("over", std::string(SavedCopies::kMaxNoteBytes - overhead + 1, 'x')));
  ASSERT_EQ(sizeOf("fits"), SavedCopies::kMaxNoteBytes);
  EXPECT_TRUE(copies_.load("fits"));
  const auto over = copies_.load("over");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (LoadError{LoadError::Kind::tooLarge, 25'165'825}));
  EXPECT_EQ(over.error().description(), "the saved copy is 25165825 bytes, over the read limit");
}

TEST(SavedCopiesNames, SiblingNamesTable) {
  // A name needs a non-empty origin, -summary-, sixteen lower-case hex digits and .json. The last
  // -summary- is the one that counts: the origin may hold another, and a good hash before a final
  // "-summary-xyz" does not help.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"abc-summary-0123456789abcdef.json", true},
      {"abc-summary-0123456789ABCDEF.json", false},
      {"abc-summary-0123456789abcde.json", false},
      {"abc-summary-0123456789abcdef0.json", false},
      {"-summary-0123456789abcdef.json", false},
      {"abc-summary-0123456789abcdef", false},
      {"a-summary-b-summary-0123456789abcdef.json", true},
      {"a-summary-0123456789abcdef-summary-xyz.json", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(SavedCopies::isSiblingName(name), expected) << name;
  }
  // A 100-letter id is matched by a sibling name carrying just its first 96 letters. Long ids can
  // thus share a name prefix, so the name narrows the search and the record must settle it.
  const std::string longId(100, 'L');
  const std::string longSibling = std::string(96, 'L') + "-summary-0123456789abcdef";
  EXPECT_EQ(SavedCopies::siblingCandidates(
                "abc", {"abc-summary-0123456789abcdef", "abcd-summary-0123456789abcdef",
                        "abc-summary-0123456789abcdef0", "xabc-summary-0123456789abcdef"}),
            (std::vector<std::string>{"abc-summary-0123456789abcdef"}));
  EXPECT_EQ(SavedCopies::siblingCandidates(longId, {longSibling}),
            (std::vector<std::string>{longSibling}));
}

TEST_F(SavedCopiesTest, NewestSiblingByCreationThenId) {
  const auto origin = meeting("M1");
  save(origin);
  resummarize(origin, "first", 100);
  const auto a = resummarize(origin, "second", 200);
  const auto b = resummarize(origin, "third", 200);
  // A sibling-named file that re-summarizes another note is passed over.
  auto stranger = delivery::SiblingSummaryArtifact::artifact(meeting("M1x"), "stranger", at(900));
  // Forcing the id puts this copy in M1's group by name, which is why the index counts four. It is
  // dated 900, so it would win if newestSibling did not check which note the record came from.
  stranger.artifactId = "M1-summary-ffffffffffffffff";
  save(stranger);

  const auto index = copies_.siblingIndex();
  EXPECT_TRUE(index.complete);
  ASSERT_EQ(index.groups.size(), 1u);
  EXPECT_EQ(index.groups.at("M1").size(), 4u);

  const auto newest = copies_.newestSibling("M1");
  ASSERT_TRUE(newest);
  ASSERT_TRUE(*newest);
  // At equal times the greater id wins. The test does not predict the hashes that end the ids, so
  // it works out the larger one here.
  const auto& winner = std::max(a, b);
  EXPECT_EQ((*newest)->id, winner);
  EXPECT_EQ((*newest)->createdAt, 200);
  EXPECT_EQ((*newest)->summary, winner == a ? "second" : "third");
  const auto none = copies_.newestSibling("M2");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(SavedCopiesTest, SiblingLimitsFailTheNewestSibling) {
  const auto origin = meeting("M1");
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) names.push_back(resummarize(origin, "s" + std::to_string(i), i));
  const auto all = copies_.newestSibling("M1");
  ASSERT_TRUE(all) << all.error().why;
  EXPECT_EQ((*all)->createdAt, 63);

  // The 65th name has no file, yet the error is about the count, so the limit takes precedence
  // over the missing copy.
  names.push_back("M1-summary-0000000000000000");
  EXPECT_EQ(copies_.newestSibling("M1", SavedCopies::SiblingCandidates{names, true}).error().why,
            "65 candidates, over 64");
  EXPECT_EQ(copies_.newestSibling("M1", SavedCopies::SiblingCandidates{{}, false}).error().why,
            "the store's listing stopped short");
  // A listed candidate whose copy is gone fails the lookup and is not skipped, as an older sibling
  // could otherwise pass for the newest.
  EXPECT_EQ(
      copies_.newestSibling("M1", SavedCopies::SiblingCandidates{{names.back()}, true}).error().why,
      "M1-summary-0000000000000000: no saved copy");
}

TEST_F(SavedCopiesTest, FolderFloodedWithSiblingNamesGivesAnIncompleteIndex) {
  ::mkdir((state_.path() + "/delivery").c_str(), 0700);
  ::mkdir(copies_.store().c_str(), 0700);
  // Not one of these names belongs to M1, but a listing cut short cannot rule one out, so
  // newestSibling gives an error and not an empty result.
  for (int i = 0; i < 10'000; ++i) {
    klovi::testing::writeFile(copies_.store() + siblingFileName(i), "");
  }
  EXPECT_FALSE(copies_.siblingIndex().complete);
  EXPECT_EQ(copies_.newestSibling("M1").error().why, "the store's listing stopped short");
}

}  // namespace
}  // namespace klovi::library
