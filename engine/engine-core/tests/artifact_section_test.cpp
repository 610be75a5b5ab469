/*
 * Checks how single fields of a saved artifact are read back and how transcript statistics are
 * parsed and printed. The fixture saves real artifacts through ArtifactStore into a temporary
 * state folder and reads them through artifactSection, so both sides must agree on the folder
 * layout. The statistics tests need no store: they use a literal usage line or transcript files in
 * a temporary folder of their own.
 */
#include "klovi/engine/artifact_section.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "klovi/delivery/core/artifact_store.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

using klovi::testing::TempDir;
using klovi::testing::writeFile;

class ArtifactSectionTest : public ::testing::Test {
 protected:
  // The path repeats the layout artifactSection must derive from KLOVI_STATE_DIR in section(). A
  // failed ASSERT_TRUE leaves only this helper; the calling test goes on with its next statement.
  void save(const std::string& id, delivery::ArtifactKind kind, std::string transcript) {
    delivery::NoteArtifact a;
    a.artifactId = id;
    a.kind = kind;
    a.createdAt = 1;
    a.content.sections.transcriptMarkdown = std::move(transcript);
    auto saved = delivery::ArtifactStore(dir_ / "state/delivery/artifacts", fs_).save(a);
    ASSERT_TRUE(saved) << delivery::describe(saved.error());
  }
  ArtifactSectionResult section(std::string_view id, ArtifactSectionField field) {
    return artifactSection(fs_, id, field, {{"KLOVI_STATE_DIR", dir_ / "state"}}, system_);
  }

  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // The system environment holds no variables and a home that should not exist, so the state
  // folder has to come from the override passed in section().
  platform::FixedEnvironment system_{{}, "/nonexistent-home"};
  TempDir dir_;
};

TEST_F(ArtifactSectionTest, AnswersEachField) {
  save("imp", delivery::ArtifactKind::importAudio, "## T\n_Source: a.mp3_\ntext\n\n");
  save("meet", delivery::ArtifactKind::meeting, " \n\t\n");
  using F = ArtifactSectionField;
  struct Case {
    const char* id;
    F field;
    ArtifactSectionResult expected;
  };
  // The transcript comes back byte for byte, trailing blank lines included, while the source line
  // comes without its newline. The "meet" transcript is only white space and counts as missing,
  // yet its kind is still answered.
  const Case cases[] = {
      {"imp", F::transcript, ArtifactSectionValue{"## T\n_Source: a.mp3_\ntext\n\n"}},
      {"imp", F::kind, ArtifactSectionValue{"import-audio"}},
      {"imp", F::sourceLine, ArtifactSectionValue{"_Source: a.mp3_"}},
      {"meet", F::kind, ArtifactSectionValue{"meeting"}},
      {"meet", F::transcript, ArtifactSectionMissing{"artifact meet has no transcript"}},
      {"meet", F::sourceLine,
       ArtifactSectionMissing{"artifact meet is not an import (its transcript names no source)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(section(c.id, c.field), c.expected) << c.id;
}

TEST_F(ArtifactSectionTest, EveryArtifactProblemIsAMissingResult) {
  // No artifact is saved in this test, so the store's folder is made by hand for the broken file.
  std::filesystem::create_directories(dir_ / "state/delivery/artifacts");
  writeFile(dir_ / "state/delivery/artifacts/broken.json", "{\"v\":1,");
  // In turn: an id with no file, one with a path separator, one of 129 characters, and one whose
  // JSON is cut short. All must give a missing result rather than another kind of answer.
  for (std::string id :
       {std::string("absent"), std::string("a/b"), std::string(129, 'x'), std::string("broken")}) {
    auto result = section(id, ArtifactSectionField::kind);
    auto* missing = std::get_if<ArtifactSectionMissing>(&result);
    ASSERT_NE(missing, nullptr) << id;
    // Only the message up to the opening parenthesis is fixed; the reason after it may differ from
    // case to case.
    EXPECT_TRUE(missing->message.starts_with("no saved artifact " + id + " (")) << missing->message;
  }
}

TEST(ArtifactStatsTest, ReadsStatisticsBackFromAUsageLine) {
  auto stats = artifactStats(
      R"({"ts":0,"dur_sec":12.5,"words":7.9,"talk_sec_me":-1,"talk_sec_others":3.0,"has_speakers":true})");
  ASSERT_TRUE(stats);
  // Words are cut to a whole number, 7.9 to 7, and the negative talk time of -1 becomes 0.
  EXPECT_EQ(*stats, (delivery::ArtifactStats{12.5, 7, 0, 3.0, true}));
  // With no duration and no words there are no statistics, even though a talk time of 5 is given.
  EXPECT_FALSE(artifactStats(R"({"dur_sec":0,"words":0,"talk_sec_me":5})"));
  EXPECT_FALSE(artifactStats("nonsense"));
}

TEST(ArtifactStatsTest, PrintsOneSortedLineOrNothing) {
  TempDir dir;
  platform::FileSystem& fs = platform::FileSystem::posix();
  platform::ManualClock clock;
  writeFile(dir / "t.json",
            R"({"segments":[{"speaker":"me","start":1,"end":2.5,"text":"a b"},
                            {"speaker":"others","start":3,"end":4,"text":"c"}]})");
  auto line = artifactStatsLine(fs, clock, dir / "t.json", std::nullopt);
  ASSERT_TRUE(line) << line.error().description();
  ASSERT_TRUE(*line);
  // The duration runs from the first start to the last end, 4 - 1 = 3, so the gap between 2.5 and
  // 3 counts. Talk time is summed per speaker, 1.5 and 1, and the words are 2 + 1 = 3.
  EXPECT_EQ(
      **line,
      R"({"duration_sec":3,"has_speakers":true,"talk_sec_me":1.5,"talk_sec_others":1,"words":3})");

  writeFile(dir / "empty.json", R"({"segments":[]})");
  auto empty = artifactStatsLine(fs, clock, dir / "empty.json", std::nullopt);
  ASSERT_TRUE(empty);
  // A transcript without segments is no error: the call succeeds but holds no line.
  EXPECT_FALSE(*empty);

  // The link points to the file that was read without trouble above, so the refusal comes from the
  // link itself and not from its content.
  ASSERT_EQ(symlink((dir / "t.json").c_str(), (dir / "link.json").c_str()), 0);
  auto linked = artifactStatsLine(fs, clock, dir / "link.json", std::nullopt);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().description(), "notRegularFile");
}

}  // namespace
}  // namespace klovi::engine
