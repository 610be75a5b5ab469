// ImportPipeline: the import transcript with its source line and moved
// block starts, the note text, and the archive of the original in a real
// folder (headers, names, a second copy in the same second, a folder that
// cannot be made).
#include "klovi/engine/import_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "klovi/engine/import_text.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/testing/temp_dir.h"
#include "support/import_regex_reference.h"

namespace klovi::engine {
namespace {

using testing::reference::segment;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::size_t> offsets(const RenderedTranscript& rendered) {
  std::vector<std::size_t> out;
  for (const auto& block : rendered.blocks) out.push_back(block.offset);
  return out;
}

const std::vector<Segment> kTwoSpeakers = {segment(0, 2, "Hello", "Ana"),
                                           segment(65, 66, "Hi", "Bob")};
// U+1F399 U+FE0F: the heading's microphone.
const std::string kHeading = "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n";
const std::string kBlocks = "**Ana** _[00:00]_\nHello\n\n**Bob** _[01:05]_\nHi\n\n";

TEST(ImportPipelineTranscriptTest, SourceLineTakesTheAudioLineAndBlocksFollowIt) {
  const RenderedTranscript linked =
      ImportPipeline::renderTranscript(kTwoSpeakers, "/in/talk.vtt", true);
  EXPECT_EQ(linked.markdown, kHeading + "_Source: [[/in/talk.vtt]]_\n" + kBlocks);
  // The source line is one character longer than the audio line and the
  // replacement took one line feed: the blocks stay where they were.
  EXPECT_EQ(offsets(linked), (std::vector<std::size_t>{43, 68}));

  const RenderedTranscript plain =
      ImportPipeline::renderTranscript(kTwoSpeakers, "pasted text (srt)", false);
  EXPECT_EQ(plain.markdown, kHeading + "_Source: pasted text (srt)_\n" + kBlocks);
  EXPECT_EQ(offsets(plain), (std::vector<std::size_t>{44, 69}));
  const RenderedTranscript shorter = ImportPipeline::renderTranscript(kTwoSpeakers, "a", false);
  EXPECT_EQ(offsets(shorter), (std::vector<std::size_t>{28, 53}));
  EXPECT_EQ(shorter.markdown.substr(shorter.markdown.find("**Ana**")), kBlocks);
}

TEST(ImportPipelineTranscriptTest, NoSegmentsKeepTheEmptyNotice) {
  const RenderedTranscript empty = ImportPipeline::renderTranscript({}, "/in/a.txt", true);
  EXPECT_EQ(empty.markdown, "> \xE2\x9A\xA0\xEF\xB8\x8F Empty transcript.\n");
  EXPECT_TRUE(empty.blocks.empty());
}

TEST(ImportPipelineNoteTest, FrontMatterPrefixSummaryAndTranscript) {
  const std::string frontMatter =
      "---\ntitle: \"He said \\\"go\\\" \\\\ now\\nok\"\nsource: \"/in/a b.srt\"\n"
      "source_format: srt\nimported_at: 2025-03-04 05:06:07\ngenerated_by: klovi-import\n---\n\n";
  EXPECT_EQ(ImportPipeline::buildNote("He said \"go\" \\ now\nok", "/in/a b.srt", "srt",
                                      "## Summary\n\nShip it.", "TRANSCRIPT", "2025-03-04 05:06:07",
                                      "  \n> prefix\n\n"),
            frontMatter +
                "> prefix\n\n## Summary\n\nShip it.\n\n---\n\n<details>\n<summary>"
                "\xF0\x9F\x93\x9C Full transcript</summary>\n\nTRANSCRIPT\n\n</details>\n");
  EXPECT_EQ(ImportPipeline::buildNote("He said \"go\" \\ now\nok", "/in/a b.srt", "srt", "",
                                      "TRANSCRIPT", "2025-03-04 05:06:07", " \n \n"),
            frontMatter + "TRANSCRIPT");
  EXPECT_EQ(jsonQuoted("\x01\b\f\t\x7f\xC3\xA9/"), "\"\\u0001\\b\\f\\t\x7f\xC3\xA9/\"");
}

TEST(ImportPipelineNoteTest, SlugsFromTitles) {
  const struct {
    const char* title;
    const char* slug;
  } cases[] = {
      {"Weekly Sync: Q3", "weekly-sync--q3"},
      {"  two  spaces ", "two--spaces"},
      {"?!...", "pasted"},
      {"Caf\xC3\xA9 \xC3\x89T\xC3\x89", "caf\xC3\xA9-\xC3\xA9t\xC3\xA9"},
      {"-keep-inner-", "keep-inner"},
  };
  for (const auto& c : cases) EXPECT_EQ(ImportPipeline::slug(c.title), c.slug) << c.title;
}

class ImportPipelineArchiveTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::expected<std::string, ImportPipeline::ImportError> archive(
      const std::optional<std::string>& original, std::string_view text,
      std::string_view title = "Weekly Sync") {
    return ImportPipeline::archiveOriginal(platform::FileSystem::posix(), original, text, folder_,
                                           "/notes/Weekly.md", title, now_,
                                           platform::TimeZone::utc());
  }

  klovi::testing::TempDir dir_;
  std::string folder_ = dir_.path() + "/Notes/_archive";
  std::chrono::system_clock::time_point now_ = platform::fromUnixSeconds(1741064767);
};

TEST_F(ImportPipelineArchiveTest, CaptionFilesAreCopiedAsTheyWere) {
  const std::string crlf = "1\r\n00:00:01,000 --> 00:00:02,000\r\nHi\r\n";
  auto kept = archive(std::string("/in/talk.srt"), crlf);
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(*kept, folder_ + "/talk-imported-2025-03-04_05-06-07.srt");
  EXPECT_EQ(contents(*kept), crlf);
  // The extension test is case-sensitive: no header for ".MD".
  auto upper = archive(std::string("/in/notes.MD"), "# Notes");
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(contents(*upper), "# Notes");
  EXPECT_EQ(names(folder_), (std::vector<std::string>{"notes-imported-2025-03-04_05-06-07.MD",
                                                      "talk-imported-2025-03-04_05-06-07.srt"}));
}

TEST_F(ImportPipelineArchiveTest, TextAndPastedCopiesCarryAHeader) {
  auto text = archive(std::string("/in/Plan \"A\".txt"), "Ana 0:05\nHi");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(contents(*text),
            "---\narchived_by: klovi-import\narchived_at: 2025-03-04 05:06:07\n"
            "original_path: \"/in/Plan \\\"A\\\".txt\"\nimported_into: \"/notes/Weekly.md\"\n"
            "---\n\nAna 0:05\nHi");
  auto pasted = archive(std::nullopt, "pasted words", "Weekly Sync: Q3");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(*pasted, folder_ + "/weekly-sync--q3-imported-2025-03-04_05-06-07.txt");
  EXPECT_NE(contents(*pasted).find("original_path: \"<pasted>\"\n"), std::string::npos);
}

TEST_F(ImportPipelineArchiveTest, SecondCopyInTheSameSecondKeepsTheFirst) {
  auto first = archive(std::string("/in/talk.vtt"), "first");
  auto second = archive(std::string("/in/talk.vtt"), "second");
  auto third = archive(std::string("/in/talk.vtt"), "third");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*second, folder_ + "/talk-imported-2025-03-04_05-06-07-2.vtt");
  EXPECT_EQ(*third, folder_ + "/talk-imported-2025-03-04_05-06-07-3.vtt");
  EXPECT_EQ(contents(*first), "first");
  EXPECT_EQ(contents(*second), "second");
  EXPECT_EQ(names(folder_).size(), 3u) << "no private file stays behind";
}

TEST_F(ImportPipelineArchiveTest, FolderThatCannotBeMadeIsAnErrorAndWritesNothing) {
  std::ofstream(dir_.path() + "/Notes") << "a file where the folder should be";
  auto kept = archive(std::string("/in/talk.vtt"), "x");
  ASSERT_FALSE(kept.has_value());
  EXPECT_TRUE(kept.error().message.starts_with(folder_ + ": ")) << kept.error().message;
  EXPECT_EQ(contents(dir_.path() + "/Notes"), "a file where the folder should be");

  std::filesystem::remove(dir_.path() + "/Notes");
  std::filesystem::create_directories(folder_);
  ::chmod(folder_.c_str(), 0500);
  if (::geteuid() != 0) {  // root writes into read-only folders
    auto refused = archive(std::string("/in/talk.vtt"), "x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(names(folder_).empty());
  }
  ::chmod(folder_.c_str(), 0700);
}

}  // namespace
}  // namespace klovi::engine
