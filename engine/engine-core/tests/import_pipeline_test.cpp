// ImportPipeline: the import transcript with its source line and moved
// block starts, the note text, and the archive of the original in a real
// folder (headers, names, a second copy in the same second, a folder that
// cannot be made), front matter escaped for strict YAML readers (one of
// them run as a child process) and archive names a vault can link to.
#include "klovi/engine/import_pipeline.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// Binary mode keeps CR LF as it is on disk, which the caption test relies on. A file that cannot
// be opened reads as an empty string, so the caller's comparison fails and not this helper.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The directory iterator has no fixed order, so the names are sorted before they are compared. Dot
// files are listed too, which lets a test notice a temporary file left behind.
std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    out.push_back(entry.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Offsets count characters as a reader sees them, not bytes: the heading counts 16, its emoji and
// variation selector being one. The 27 characters of the line for /in/talk.vtt put the first block
// at 43, and Ana's block of 25 puts the second at 68.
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

  // Without the link flag the source stands bare, with no double brackets. Its line is 28
  // characters long, so the blocks start at 16 + 28 = 44 and at 69.
  const RenderedTranscript plain =
      ImportPipeline::renderTranscript(kTwoSpeakers, "pasted text (srt)", false);
  EXPECT_EQ(plain.markdown, kHeading + "_Source: pasted text (srt)_\n" + kBlocks);
  EXPECT_EQ(offsets(plain), (std::vector<std::size_t>{44, 69}));
  const RenderedTranscript shorter = ImportPipeline::renderTranscript(kTwoSpeakers, "a", false);
  EXPECT_EQ(offsets(shorter), (std::vector<std::size_t>{28, 53}));
  EXPECT_EQ(shorter.markdown.substr(shorter.markdown.find("**Ana**")), kBlocks);
}

TEST(ImportPipelineTranscriptTest, NoSegmentsKeepTheEmptyNotice) {
  // With no segments both the heading and the source line are left out, even though a link was
  // asked for.
  const RenderedTranscript empty = ImportPipeline::renderTranscript({}, "/in/a.txt", true);
  EXPECT_EQ(empty.markdown, "> \xE2\x9A\xA0\xEF\xB8\x8F Empty transcript.\n");
  EXPECT_TRUE(empty.blocks.empty());
}

TEST(ImportPipelineNoteTest, FrontMatterPrefixSummaryAndTranscript) {
  // Title and source are quoted scalars, the other values are written bare. The line feed in the
  // title becomes \n, which keeps the scalar on one line.
  const std::string frontMatter =
      "---\ntitle: \"He said \\\"go\\\" \\\\ now\\nok\"\nsource: \"/in/a b.srt\"\n"
      "source_format: srt\nimported_at: 2025-03-04 05:06:07\ngenerated_by: klovi-import\n---\n\n";
  // The prefix loses its outer blank space. Because there is a summary, the transcript goes below
  // a rule, inside a details element.
  EXPECT_EQ(ImportPipeline::buildNote("He said \"go\" \\ now\nok", "/in/a b.srt", "srt",
                                      "## Summary\n\nShip it.", "TRANSCRIPT", "2025-03-04 05:06:07",
                                      "  \n> prefix\n\n"),
            frontMatter +
                "> prefix\n\n## Summary\n\nShip it.\n\n---\n\n<details>\n<summary>"
                "\xF0\x9F\x93\x9C Full transcript</summary>\n\nTRANSCRIPT\n\n</details>\n");
  // An empty summary drops the rule and the details element, and a prefix of only spaces and line
  // feeds counts as none. No line feed is added at the end.
  EXPECT_EQ(ImportPipeline::buildNote("He said \"go\" \\ now\nok", "/in/a b.srt", "srt", "",
                                      "TRANSCRIPT", "2025-03-04 05:06:07", " \n \n"),
            frontMatter + "TRANSCRIPT");
  EXPECT_EQ(jsonQuoted("\x01\b\f\t\x7f\xC3\xA9/"), "\"\\u0001\\b\\f\\t\x7f\xC3\xA9/\"");
}

// The first line of buildNote's front matter: the title's scalar.
std::string titleLine(std::string_view title) {
  const std::string note =
      ImportPipeline::buildNote(title, "/in/a.txt", "txt", "", "T", "2025-03-04 05:06:07", "");
  // The title is cut at the first line feed followed by the source key. This works because a line
  // feed inside the title is written as an escape.
  const std::size_t start = note.find("title: ");
  return note.substr(start, note.find("\nsource: ") - start);
}

TEST(ImportPipelineNoteTest, FrontMatterEscapesControlsAndLineSeparators) {
  const struct {
    const char* title;
    const char* line;
  } cases[] = {
      {"del\x7f", R"(title: "del\u007f")"},
      {"nel\xC2\x85here", R"(title: "nel\u0085here")"},
      {"c1 \xC2\x80 \xC2\x9B \xC2\x9F", R"(title: "c1 \u0080 \u009b \u009f")"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", R"(title: "ls\u2028ps\u2029")"},
      {"non\xEF\xBF\xBE\xEF\xBF\xBF", R"(title: "non\ufffe\uffff")"},
      {"esc\x1b bel\x07 tab\t", R"(title: "esc\u001b bel\u0007 tab\t")"},
      {"back\\u0085slash", R"(title: "back\\u0085slash")"},
      // NBSP, accents and emoji are printable and stay as they are.
      {"\xC2\xA0"
       "caf\xC3\xA9 \xF0\x9F\x93\x9C",
       "title: \"\xC2\xA0"
       "caf\xC3\xA9 \xF0\x9F\x93\x9C\""},
      {"bad \xC2 byte", "title: \"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& c : cases) EXPECT_EQ(titleLine(c.title), c.line) << c.title;
}

std::string hex(std::string_view bytes) {
  std::string out;
  // The cast keeps bytes from 0x80 up in the range 80 to ff even where char is signed. Two
  // lower-case digits a byte match Python's bytes.hex().
  for (const char c : bytes) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

// A strict YAML reader in a child process loads each file's front matter and
// prints every key with its value as UTF-8 hex, one "file key hex" a line.
constexpr const char* kYamlReader = R"(import sys, yaml
for name in sys.argv[2:]:
    text = open(name, encoding="utf-8", newline="").read()
    assert text.startswith("---\n")
    block = text[4:text.index("\n---\n", 4) + 1]
    with open(sys.argv[1], "a", encoding="utf-8") as out:
        for key, value in sorted(yaml.safe_load(block).items()):
            out.write("%s %s %s\n" % (name.rsplit("/", 1)[-1], key, str(value).encode().hex()))
)";

// The texts go through both writers, buildNote and archiveOriginal, and must come back unchanged.
// Hex keeps a value on one line even when it holds line feeds.
TEST(ImportPipelineNoteTest, FrontMatterOfHostileTitlesAndPathsReadsBackThroughPyYaml) {
  if (std::system("python3 -c 'import yaml' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with PyYAML is not installed";
  }
  const std::vector<std::string> hostile = {
      "del\x7f",
      "nel\xC2\x85"
      "after",
      "c1 \xC2\x80\xC2\x8D\xC2\x9F",
      "ls\xE2\x80\xA8ps\xE2\x80\xA9",
      "non\xEF\xBF\xBE\xEF\xBF\xBF",
      "ctl \x01\x08\x0b\x0c\x1b\x1f",
      "tab\tline\nret\r quote\" back\\ slash/",
      "plan: #2 [b] | ^x",
      "- not a list",
      "'single' & *star ! %pct @at `tick {brace}",
  };
  klovi::testing::TempDir dir;
  std::string files;
  std::string expected;
  // This is 2025-03-04 05:06:07 in UTC, the moment that buildNote gets as text below.
  const auto now = platform::fromUnixSeconds(1741064767);
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const std::string& text = hostile[i];
    // File names are numbered, not taken from the text: they are put in single quotes in a shell
    // command, and one of the texts holds single quotes itself.
    const std::string note = fmt::format("note-{}.md", i);
    // The stream is a temporary, so it is flushed and closed when this statement ends, before the
    // reader starts.
    std::ofstream(dir.path() + "/" + note, std::ios::binary) << ImportPipeline::buildNote(
        text, "/in/" + text + ".txt", "txt", "", "T", "2025-03-04 05:06:07", "");
    files += " '" + dir.path() + "/" + note + "'";
    // The expected lines follow the reader: files in argument order, keys sorted by name.
    expected += note + " generated_by " + hex("klovi-import") + "\n";
    // The time is unquoted, so YAML loads it as a datetime, and str() prints that in the same form
    // again.
    expected += note + " imported_at " + hex("2025-03-04 05:06:07") + "\n";
    expected += note + " source " + hex("/in/" + text + ".txt") + "\n";
    expected += note + " source_format " + hex("txt") + "\n";
    expected += note + " title " + hex(text) + "\n";

    const std::string folder = dir.path() + fmt::format("/archive-{}", i);
    auto kept = ImportPipeline::archiveOriginal(platform::FileSystem::posix(), "/in/x.txt", "body",
                                                folder, "/notes/" + text + ".md", text, now,
                                                platform::TimeZone::utc());
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    const std::string copy = fmt::format("copy-{}.md", i);
    // The numbered name makes the reader's output predictable without repeating the archive's own
    // naming rule.
    std::filesystem::rename(*kept, dir.path() + "/" + copy);
    files += " '" + dir.path() + "/" + copy + "'";
    expected += copy + " archived_at " + hex("2025-03-04 05:06:07") + "\n";
    expected += copy + " archived_by " + hex("klovi-import") + "\n";
    expected += copy + " imported_into " + hex("/notes/" + text + ".md") + "\n";
    expected += copy + " original_path " + hex("/in/x.txt") + "\n";
  }
  std::ofstream(dir.path() + "/reader.py") << kYamlReader;
  const std::string out = dir.path() + "/read.txt";
  // The reader appends to its output for each file, so one run collects the whole list. Its errors
  // go to a separate file, shown if the exit status is not 0.
  const std::string command =
      "python3 '" + dir.path() + "/reader.py' '" + out + "'" + files + " 2>'" + out + ".err'";
  ASSERT_EQ(std::system(command.c_str()), 0) << contents(out + ".err");
  EXPECT_EQ(contents(out), expected);
}

TEST(ImportPipelineNoteTest, SlugsFromTitles) {
  // The colon and the space in "Sync: Q3" give a dash each, and runs are not merged. Dashes at the
  // ends are cut off, and if nothing is left, as with "?!...", the slug is "pasted". É is kept and
  // lowered to é.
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
  // An original without a value stands for pasted text. A path given here need not exist, since
  // the content is passed beside it.
  [[nodiscard]] std::expected<std::string, ImportPipeline::ImportError> archive(
      const std::optional<std::string>& original, std::string_view text,
      std::string_view title = "Weekly Sync") {
    return ImportPipeline::archiveOriginal(platform::FileSystem::posix(), original, text, folder_,
                                           "/notes/Weekly.md", title, now_,
                                           platform::TimeZone::utc());
  }

  klovi::testing::TempDir dir_;
  // It is built from dir_ and so has to be declared after it. Neither Notes nor _archive exists
  // until a test or the archive call makes them.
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
  // Without an original the name comes from the title's slug with .txt, and the header gives
  // <pasted> in place of a path.
  auto pasted = archive(std::nullopt, "pasted words", "Weekly Sync: Q3");
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(*pasted, folder_ + "/weekly-sync--q3-imported-2025-03-04_05-06-07.txt");
  EXPECT_NE(contents(*pasted).find("original_path: \"<pasted>\"\n"), std::string::npos);
}

TEST_F(ImportPipelineArchiveTest, CopyNamesHoldNothingThatBreaksAVaultLink) {
  // The characters : # [ ] | and ^ are removed, not replaced, so a|b^c becomes abc. A stem left
  // empty, as in [:#], becomes imported-transcript. Parentheses, commas and accents stay.
  const struct {
    const char* original;
    const char* name;
  } cases[] = {
      {"/in/plan: #2 [b].txt", "plan 2 b-imported-2025-03-04_05-06-07.txt"},
      {"/in/a|b^c.srt", "abc-imported-2025-03-04_05-06-07.srt"},
      {"/in/[:#].vtt", "imported-transcript-imported-2025-03-04_05-06-07.vtt"},
      {"/in/Caf\xC3\xA9 (draft), v2.md", "Caf\xC3\xA9 (draft), v2-imported-2025-03-04_05-06-07.md"},
  };
  for (const auto& c : cases) {
    auto kept = archive(std::string(c.original), "words");
    ASSERT_TRUE(kept.has_value()) << c.original << ": " << kept.error().message;
    EXPECT_EQ(*kept, folder_ + "/" + c.name) << c.original;
  }
  // The header still names the original as it was.
  EXPECT_NE(contents(folder_ + "/plan 2 b-imported-2025-03-04_05-06-07.txt")
                .find("original_path: \"/in/plan: #2 [b].txt\"\n"),
            std::string::npos);

  // archiveAudio takes a path and no content, so this original has to exist. The copy follows the
  // same naming rule and gets no header.
  const std::string audio = dir_.path() + "/call: #3 [final].m4a";
  std::ofstream(audio, std::ios::binary) << "audio bytes";
  auto copied = ImportPipeline::archiveAudio(platform::FileSystem::posix(), audio, folder_, now_,
                                             platform::TimeZone::utc());
  ASSERT_TRUE(copied.has_value()) << copied.error().message;
  EXPECT_EQ(*copied, folder_ + "/call 3 final-imported-2025-03-04_05-06-07.m4a");
  EXPECT_EQ(contents(*copied), "audio bytes");
}

TEST_F(ImportPipelineArchiveTest, SecondCopyInTheSameSecondKeepsTheFirst) {
  // The three calls share stem, extension and time and so ask for the same name. The later ones
  // get a number after the time stamp, starting at 2.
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
  // No folder can be made below a plain file, and that holds for root as well.
  std::ofstream(dir_.path() + "/Notes") << "a file where the folder should be";
  auto kept = archive(std::string("/in/talk.vtt"), "x");
  ASSERT_FALSE(kept.has_value());
  EXPECT_TRUE(kept.error().message.starts_with(folder_ + ": ")) << kept.error().message;
  EXPECT_EQ(contents(dir_.path() + "/Notes"), "a file where the folder should be");

  std::filesystem::remove(dir_.path() + "/Notes");
  // Here the folder exists, but mode 0500 lets it be listed and entered, not written to. The
  // failure comes at writing the copy, and names() can still show that nothing was left.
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
