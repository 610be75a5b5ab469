// The resplit's building blocks: the log, slicing, the segment list, titles
// and slugs, the piece note, bucket destinations, writing pieces and the
// archive of the split note, on the in-memory file system.
#include "klovi/engine/resplit_pipeline.h"

#include <gtest/gtest.h>

#include <sstream>

#include "klovi/json/parser.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "segment_fixtures.h"

namespace klovi::engine {
namespace {

using json::JSONValue;
using testing::seg;
using Destination = ResplitPipeline::Destination;
using ResplitError = ResplitPipeline::ResplitError;

// Exercises the steps of a resplit one by one: naming the log, cutting segments into a piece,
// deriving title, slug and note text, parsing a bucket's destination, writing the piece and
// archiving the split note. The steps that only compute are tested as tables of input and expected
// output. Those that touch files run in ResplitWriteTest, whose in-memory file system, manual
// clock and captured log make paths, time stamps and messages exact. A wrapper around that file
// system changes the note in the middle of an archive to test the check made before the note is
// removed.
std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TEST(ResplitPipelineLogTest, PrefixAndMessageAreOneCleanLine) {
  // A missing, empty or blank tag gives the plain prefix. Brackets and control characters turn
  // into spaces, so a tag can't close the prefix early. The literal with \x01 is split in two
  // because the "b" after it would be read as another hex digit.
  const std::vector<std::pair<std::optional<std::string>, std::string>> tags = {
      {std::nullopt, "[resplit] "},
      {"", "[resplit] "},
      {"   \t", "[resplit] "},
      {"job]7\n", "[resplit job 7] "},
      {" [a\x01"
       "b\xc2\x85] ",
       "[resplit a b] "},
  };
  for (const auto& [tag, prefix] : tags) {
    EXPECT_EQ(ResplitPipeline::logPrefix(tag), prefix) << tag.value_or("<none>");
  }
  // The log takes its tag from this variable.
  platform::FixedEnvironment env(
      std::map<std::string, std::string>{{"KLOVI_RESPLIT_LOG_TAG", "run 4"}});
  std::ostringstream err;
  ResplitPipeline::Log log(err, env);
  // Line feed, tab, DEL and the Unicode line separator each become a space, which keeps a message
  // on one line. The literal is split because "d" is a hex digit too.
  log("two\nlines\tand\x7f"
      "del\u2028sep");
  EXPECT_EQ(err.str(), "[resplit run 4] two lines and del sep\n");
}

TEST(ResplitPipelineTest, SliceKeepsSegmentsStartingInsideAndRebasesThem) {
  const std::vector<Segment> segments = {
      seg(R"({"start":59.5,"end":61,"text":"before"})"),
      seg(R"({"start":60,"end":65,"text":"first","speaker":"me"})"),
      seg(R"({"start":90,"end":"late","text":"odd end"})"),
      seg(R"({"start":120,"end":121,"text":"next bucket"})"),
      seg(R"({"text":"no start"})"),
  };
  // The range includes its start and excludes its end: 60 is in, 120 belongs to the next bucket.
  // Only the start of a segment counts, so the one from 59.5 to 61 stays out although it reaches
  // into the range.
  const std::vector<Segment> piece = ResplitPipeline::slice(segments, 60, 120);
  ASSERT_EQ(piece.size(), 2u);
  // Times become relative to the piece: 60 to 65 turns into 0 to 5.
  EXPECT_EQ(*writeDocument(piece[0].encode()),
            R"({"end":5,"speaker":"me","start":0,"text":"first"})");
  // The written text shows only "0", which would look the same for an integer, so the kind is
  // checked separately.
  EXPECT_EQ(piece[0].raw().at("start").kind(), JSONValue::Kind::number);
  // The start moves from 90 to 30, while an end that isn't a number is passed on as it was.
  EXPECT_EQ(*writeDocument(piece[1].encode()), R"({"end":"late","start":30,"text":"odd end"})");
  // A segment without a start is treated as starting at 0, so it belongs to a slice from 0 and to
  // no later one. Without an end the slice runs to the last segment.
  EXPECT_EQ(testing::texts(ResplitPipeline::slice(segments, 0, std::nullopt)),
            (std::vector<std::string>{"before", "first", "odd end", "next bucket", "no start"}));
  EXPECT_EQ(testing::texts(ResplitPipeline::slice(segments, 100, std::nullopt)),
            (std::vector<std::string>{"next bucket"}));
  // A range that ends before it starts is empty, not an error.
  EXPECT_TRUE(ResplitPipeline::slice(segments, 200, 100).empty());
}

TEST(ResplitPipelineTest, DurationAndSegmentListReadEndsAsTheOutputNeeds) {
  const std::vector<Segment> segments = {
      seg(R"({"start":3,"end":9,"text":"a","speaker":"me"})"),
      seg(R"({"start":12,"text":"b"})"),
      seg(R"({"start":4,"end":2,"speaker":5})"),
  };
  // The 12 comes from the second segment: it has no end, so its start counts, and that is later
  // than the 9 of the first.
  EXPECT_EQ(ResplitPipeline::duration(segments), 12);
  EXPECT_EQ(ResplitPipeline::duration({}), 0);
  // With neither a start nor a usable end the segment counts as 0.
  EXPECT_EQ(ResplitPipeline::duration({seg(R"({"end":"x"})")}), 0);
  const JSONValue::Array list = ResplitPipeline::segmentList(segments);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], JSONValue::object({{"start", JSONValue::number(3)},
                                        {"end", JSONValue::number(9)},
                                        {"text", JSONValue::string("a")},
                                        {"speaker", JSONValue::string("me")}}));
  // Each entry needs an end, so a missing one is filled with the start.
  EXPECT_EQ(list[1], JSONValue::object({{"start", JSONValue::number(12)},
                                        {"end", JSONValue::number(12)},
                                        {"text", JSONValue::string("b")}}));
  // An end before the start is raised to the start, here from 2 to 4. A missing text becomes
  // empty, and a speaker that isn't a string is left out.
  EXPECT_EQ(list[2], JSONValue::object({{"start", JSONValue::number(4)},
                                        {"end", JSONValue::number(4)},
                                        {"text", JSONValue::string("")}}));
}

TEST(ResplitPipelineTest, TitleComesFromTheSummaryOrTheFallback) {
  const std::string longTopic(100, 'x');
  // The TL;DR line may be indented, a heading may not. The heading "Summary" is passed over as it
  // names no topic, and an empty TL;DR lets the next heading decide. The long topic is cut from
  // 100 to 80 characters.
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"TL;DR without its full stops", "# Notes\n  **TL;DR:**   Ship the beta on Friday...  \n",
       "Ship the beta on Friday"},
      {"topic heading after the summary heading", "## Summary\ntext\n## Hiring plan \n",
       "Hiring plan"},
      {"indented heading does not count", " ## Indented\n", "fallback"},
      {"empty TL;DR is no title", "**TL;DR:**   \n## Topic\n", "Topic"},
      {"neither", "just text", "fallback"},
      {"at most 80 characters", "## " + longTopic, std::string(80, 'x')},
      {"empty summary", "", "fallback"},
  };
  for (const auto& [name, summary, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ResplitPipeline::title(summary, "fallback"), expected);
  }
}

TEST(ResplitPipelineTest, SlugKeepsWordCharactersBetweenSingleHyphens) {
  // Runs of spaces, hyphens and punctuation shrink to one hyphen, while underscores stay. Outer
  // spaces vanish but a leading hyphen in the title survives. "e" followed by a combining accent
  // becomes the single character, so both spellings give one slug. A title with no word characters
  // gives "untitled", and the length stops at 60.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Q3 Planning: Budget & Hiring!", "q3-planning-budget-hiring"},
      {"  --Already -- hyphenated_name  ", "-already-hyphenated_name"},
      {"?!.,", "untitled"},
      {"", "untitled"},
      {"Caf\u00e9 \u00c9quipe", "caf\u00e9-\u00e9quipe"},
      {"Cafe\u0301", "caf\u00e9"},
      {std::string(70, 'a'), std::string(60, 'a')},
  };
  for (const auto& [title, slug] : cases) EXPECT_EQ(ResplitPipeline::slug(title), slug) << title;
}

TEST(ResplitPipelineTest, NoteBodyNamesTheWholeRecordingAndTheRange) {
  // Hours appear only when needed: 65 seconds is 01:05 and 3725 is 01:02:05. Quotes in the title
  // are escaped to keep the front matter valid, and the transcript is folded away below the
  // summary.
  EXPECT_EQ(ResplitPipeline::noteBody("Budget \"Q3\"", "/r/all day.m4a", 65, 3725, "## Summary\nok",
                                      "## 🎙️ Transcript\n"),
            "---\ntitle: \"Budget \\\"Q3\\\"\"\nsource_audio: \"/r/all day.m4a\"\n"
            "source_range: 01:05-01:02:05\ngenerated_by: klovi-resplit\n---\n\n"
            "## Summary\nok\n\n---\n\n<details>\n<summary>📜 Full transcript</summary>\n\n"
            "## 🎙️ Transcript\n\n\n</details>\n");
  // Without a summary the transcript is the body itself, with no fold, and an open range ends in
  // "end".
  EXPECT_EQ(ResplitPipeline::noteBody("T", "/r/a.m4a", 0, std::nullopt, "", "words"),
            "---\ntitle: \"T\"\nsource_audio: \"/r/a.m4a\"\nsource_range: 00:00-end\n"
            "generated_by: klovi-resplit\n---\n\nwords");
}

TEST(ResplitPipelineTest, DestinationsParseOrNameTheirFault) {
  // Destination::parse takes an object, so the text is read as JSON first. The check guards
  // against a mistyped table entry.
  auto parse = [](std::string_view json) {
    auto value = json::parseValue(json);
    EXPECT_TRUE(value && value->objectValue()) << json;
    return Destination::parse(*value->objectValue());
  };
  // A path is kept exactly, including its leading space, whereas a profile id is trimmed. Null,
  // blank and absent profile ids all mean that none was named.
  const std::vector<std::pair<std::string, Destination>> good = {
      {R"({"type":"discard"})", Destination{}},
      {R"({"type":"new","path":" ~/a.md"})", Destination{Destination::Type::newNote, " ~/a.md"}},
      {R"({"type":"marker","note_path":"n.md","marker_id":"M1"})",
       Destination{Destination::Type::marker, "", "n.md", "M1"}},
      {R"({"type":"profile"})", Destination{Destination::Type::profile}},
      {R"({"type":"profile","profile_id":null})", Destination{Destination::Type::profile}},
      {R"({"type":"profile","profile_id":"  \n"})", Destination{Destination::Type::profile}},
      {R"({"type":"profile","profile_id":" vault "})",
       Destination{Destination::Type::profile, "", "", "", "vault"}},
  };
  for (const auto& [json, expected] : good) {
    auto parsed = parse(json);
    ASSERT_TRUE(parsed.has_value()) << json;
    EXPECT_EQ(*parsed, expected) << json;
  }
  // Types are matched with their case, and one that isn't a string counts as missing. An empty
  // path is as bad as none. A numeric profile_id is an error, where null is accepted.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({})", "unknown destination: <missing>"},
      {R"({"type":3})", "unknown destination: <missing>"},
      {R"({"type":"New","path":"a.md"})", "unknown destination: New"},
      {R"({"type":"inbox"})", "unknown destination: inbox"},
      {R"({"type":"new","path":""})", "unknown destination: new destination is missing `path`"},
      {R"({"type":"marker","note_path":"n.md"})",
       "unknown destination: marker destination needs `note_path` + `marker_id`"},
      {R"({"type":"profile","profile_id":7})",
       "unknown destination: profile destination's `profile_id` must be a string"},
  };
  for (const auto& [json, text] : bad) {
    auto parsed = parse(json);
    ASSERT_FALSE(parsed.has_value()) << json;
    // All faults share one kind, so only the text tells them apart.
    EXPECT_EQ(parsed.error().kind, ResplitError::Kind::unknownDestination);
    EXPECT_EQ(parsed.error().text(), text);
  }
}

class ResplitWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs_.createDirectories("/vault/notes", 0755)); }

  // Returns a marker text for a file that can't be read, so a comparison fails and shows what
  // happened.
  std::string read(const std::string& path) {
    return platform::readFile(fs_, path).value_or("<missing>");
  }
  // An ASSERT in a helper ends only the helper; the test goes on with its failure recorded.
  void put(const std::string& path, std::string_view text) {
    ASSERT_TRUE(platform::writeFileAtomically(fs_, path, text));
  }
  // The text, title and time are fixed, so a test varies only the destination. On success the
  // optional holds the path of the file written, or nothing if the piece was discarded.
  [[nodiscard]] std::expected<std::optional<std::string>, ResplitError> write(
      const Destination& destination) {
    return ResplitPipeline::write("PIECE", destination, "Title", at(1700000000), fs_, env_, log_);
  }

  // The order of these members matters: the file system is built from the clock, and the log from
  // the stream and the environment, so each must be declared after what it uses.
  platform::ManualClock clock_{at(1700000000)};
  platform::MemFileSystem fs_{clock_};
  platform::FixedEnvironment env_{{}, "/home/u"};
  std::ostringstream err_;
  ResplitPipeline::Log log_{err_, env_};
};

TEST_F(ResplitWriteTest, NewNoteNeverReplacesAFile) {
  auto first = write({Destination::Type::newNote, "/vault/notes/Budget.md"});
  ASSERT_TRUE(first.has_value());
  // The first star opens the expected, the second the optional path in it.
  EXPECT_EQ(**first, "/vault/notes/Budget.md");
  auto second = write({Destination::Type::newNote, "/vault/notes/Budget.md"});
  ASSERT_TRUE(second.has_value() && *second);
  // Only the difference is checked, so the way a free name is chosen may change without breaking
  // this test.
  EXPECT_NE(**second, "/vault/notes/Budget.md");
  EXPECT_EQ(read(**first), "PIECE");
  EXPECT_EQ(read(**second), "PIECE");
  // The second write first says that it is moving aside, then names the file it wrote.
  EXPECT_EQ(err_.str(),
            "[resplit] wrote new note: /vault/notes/Budget.md\n"
            "[resplit] target Budget.md exists; writing to " +
                platform::baseName(**second) +
                " instead\n"
                "[resplit] wrote new note: " +
                **second + "\n");
}

TEST_F(ResplitWriteTest, NewNoteMakesItsMissingFolders) {
  auto written = write({Destination::Type::newNote, "/vault/a/b/c.md"});
  ASSERT_TRUE(written.has_value());
  // Neither /vault/a nor /vault/a/b existed: SetUp creates only /vault/notes.
  EXPECT_EQ(read("/vault/a/b/c.md"), "PIECE");
}

TEST_F(ResplitWriteTest, MarkerIsReplacedOrThePieceAppended) {
  // Only the first marker is replaced, and the text around it stays as it is. An appended piece is
  // set off by one blank line whether or not the note ended with a line break, so "no marker" and
  // "no marker\n" give the same result. The id is matched with its case.
  const std::vector<std::tuple<const char*, std::string, std::string, std::string>> cases = {
      {"replaced", "head\n<!-- M1 --> tail <!-- M1 -->", "head\nPIECE tail <!-- M1 -->",
       "replaced marker in "},
      {"appended after a line end", "no marker", "no marker\n\nPIECE\n",
       "marker not found, appended to "},
      {"appended to an ending line", "no marker\n", "no marker\n\nPIECE\n",
       "marker not found, appended to "},
      {"marker case differs", "<!-- m1 -->", "<!-- m1 -->\n\nPIECE\n",
       "marker not found, appended to "},
  };
  for (const auto& [name, before, after, line] : cases) {
    SCOPED_TRACE(name);
    // The stream lives as long as the fixture, so each case clears the lines of the one before.
    err_.str("");
    put("/vault/notes/day.md", before);
    auto written = write({Destination::Type::marker, "", "/vault/notes/day.md", "M1"});
    ASSERT_TRUE(written.has_value() && *written);
    EXPECT_EQ(**written, "/vault/notes/day.md");
    EXPECT_EQ(read("/vault/notes/day.md"), after);
    EXPECT_EQ(err_.str(), "[resplit] " + line + "/vault/notes/day.md\n");
  }
}

TEST_F(ResplitWriteTest, MissingMarkerNoteGetsANewNoteBesideIt) {
  auto written = write({Destination::Type::marker, "", "/vault/notes/gone.md", "M1"});
  ASSERT_TRUE(written.has_value() && *written);
  // The name is built from the missing note's stem and the time passed to write, in the same
  // folder, so the piece isn't lost with its marker note.
  EXPECT_EQ(**written, "/vault/notes/gone-from-split-1700000000.md");
  EXPECT_EQ(read(**written), "PIECE");
  // This line stands alone: the fallback doesn't log the usual "wrote new note".
  EXPECT_EQ(err_.str(),
            "[resplit] marker dest note is not a readable file: /vault/notes/gone.md; falling back "
            "to new note\n");
}

TEST_F(ResplitWriteTest, MarkerNoteThatIsNotUtf8IsRefusedUntouched) {
  // 0xff and 0xfe never occur in UTF-8. The marker is present, so the refusal comes from the
  // encoding and not from a failed search.
  put("/vault/notes/bin.md", "\xff\xfe<!-- M1 -->");
  auto written = write({Destination::Type::marker, "", "/vault/notes/bin.md", "M1"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), (ResplitError{ResplitError::Kind::writeFailed,
                                           "/vault/notes/bin.md: is not readable utf-8"}));
  EXPECT_EQ(read("/vault/notes/bin.md"), "\xff\xfe<!-- M1 -->");
}

TEST_F(ResplitWriteTest, DiscardWritesNothingAndProfileIsNotWritten) {
  auto discarded = write(Destination{});
  // Discarding is a success without a path, not an error.
  ASSERT_TRUE(discarded.has_value());
  EXPECT_FALSE(discarded->has_value());
  EXPECT_EQ(err_.str(), "[resplit] discarded bucket: Title\n");
  // Profile destinations go through delivery, so one that reaches write is refused as an error and
  // not quietly skipped.
  auto profile = write({Destination::Type::profile});
  ASSERT_FALSE(profile.has_value());
  EXPECT_EQ(profile.error().text(),
            "unknown destination: a profile destination is delivered, not written");
}

TEST_F(ResplitWriteTest, WriteIntoAFileInPlaceOfAFolderFailsNamingThePath) {
  // A file stands where the folder should be, so the folder can't be made.
  put("/vault/blocker", "file");
  auto written = write({Destination::Type::newNote, "/vault/blocker/n.md"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ResplitError::Kind::writeFailed);
  // Only the path at the front is fixed; the reason after it is left open.
  EXPECT_TRUE(written.error().message.starts_with("/vault/blocker/n.md: "))
      << written.error().message;
}

TEST_F(ResplitWriteTest, ArchiveKeepsTheNoteUnderAHeaderThenRemovesIt) {
  put("/vault/notes/All day.md", "original\nbytes");
  auto archived =
      ResplitPipeline::archiveSource("/vault/notes/All day.md", "/vault/_archive",
                                     {"/vault/notes/a.md", "/vault/notes/b \"2\".md"},
                                     at(1700000000), platform::TimeZone::utc(), fs_, log_);
  ASSERT_TRUE(archived.has_value()) << archived.error().text();
  // The time stamp is 1700000000 in UTC, and the file name writes its time with hyphens instead of
  // colons.
  EXPECT_EQ(*archived, "/vault/_archive/All day-pre-split-2023-11-14_22-13-20.md");
  // The original text follows the header unchanged, without an added line break at its end. Quotes
  // in the paths are escaped.
  EXPECT_EQ(read(*archived),
            "---\narchived_by: klovi-resplit\narchived_at: 2023-11-14 22:13:20\n"
            "original_path: \"/vault/notes/All day.md\"\nsplit_into:\n"
            "  - \"/vault/notes/a.md\"\n  - \"/vault/notes/b \\\"2\\\".md\"\n---\n\n"
            "original\nbytes");
  // The archive is a move in effect: once the copy exists, the note is gone.
  EXPECT_FALSE(fs_.stat("/vault/notes/All day.md").has_value());
  EXPECT_EQ(err_.str(), "[resplit] archived original to " + *archived + "\n");

  // A second archive of a note of the same name in the same second takes
  // a free name.
  put("/vault/notes/All day.md", "again");
  // The note had to be written again because the first archive removed it. Name and time are the
  // same, so the first choice of file name is taken.
  auto again = ResplitPipeline::archiveSource("/vault/notes/All day.md", "/vault/_archive", {},
                                              at(1700000000), platform::TimeZone::utc(), fs_, log_);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *archived);
  // The last 14 characters are the whole original text, so the first archive was not overwritten.
  EXPECT_EQ(read(*archived).substr(read(*archived).size() - 14), "original\nbytes");
}

TEST_F(ResplitWriteTest, ArchiveOfAMissingNoteFailsAndWritesNothing) {
  auto archived =
      ResplitPipeline::archiveSource("/vault/notes/none.md", "/vault/_archive", {}, at(1700000000),
                                     platform::TimeZone::utc(), fs_, log_);
  ASSERT_FALSE(archived.has_value());
  EXPECT_EQ(archived.error().text(),
            "/vault/notes/none.md is not a readable regular file; nothing archived");
  // The source is checked before the archive folder is made, so not even an empty folder is left.
  EXPECT_FALSE(fs_.stat("/vault/_archive").has_value());
}

// Another program rewrites the note while its copy is being written.
class RewritingFileSystem final : public platform::FileSystemWrapper {
 public:
  // The wrapper keeps its own copy of the path; calls it doesn't override are left to the base
  // class.
  RewritingFileSystem(platform::FileSystem& target, std::string note)
      : FileSystemWrapper(target), note_(std::move(note)) {}
  [[nodiscard]] std::expected<void, platform::Error> rename(const std::string& from,
                                                            const std::string& to) override {
    // A rename into the archive folder is the moment the finished copy takes its place: the note
    // has been read but not yet removed. The edit goes to the wrapped file system, so it doesn't
    // pass through this override again.
    if (to.find("_archive") != std::string::npos) {
      EXPECT_TRUE(platform::writeFileAtomically(target(), note_, "edited meanwhile"));
    }
    return target().rename(from, to);
  }

 private:
  std::string note_;
};

TEST_F(ResplitWriteTest, ArchiveLeavesANoteThatChangedMeanwhile) {
  put("/vault/notes/day.md", "original");
  RewritingFileSystem rewriting(fs_, "/vault/notes/day.md");
  auto archived =
      ResplitPipeline::archiveSource("/vault/notes/day.md", "/vault/_archive", {}, at(1700000000),
                                     platform::TimeZone::utc(), rewriting, log_);
  // A changed note is no failure: the copy was made, and only the removal is skipped.
  ASSERT_TRUE(archived.has_value());
  EXPECT_EQ(read("/vault/notes/day.md"), "edited meanwhile");
  // The copy holds the text from before the edit, so both versions survive.
  EXPECT_TRUE(read(*archived).ends_with("---\n\noriginal"));
  // The warning comes before the usual line, which is logged in this case too.
  EXPECT_EQ(err_.str(),
            "[resplit] the original changed while it was being archived; it was left in place: "
            "/vault/notes/day.md\n[resplit] archived original to " +
                *archived + "\n");
}

TEST_F(ResplitWriteTest, FileIdentityFollowsTheFileAndItsChanges) {
  put("/vault/notes/n.md", "one");
  const auto before = ResplitPipeline::fileIdentity(fs_, "/vault/notes/n.md");
  ASSERT_TRUE(before.has_value());
  // For a regular file both functions give the same identity, so their results can be compared
  // with each other.
  EXPECT_EQ(before, ResplitPipeline::regularFileIdentity(fs_, "/vault/notes/n.md"));
  // "one" and "two" have the same length, so the size can't show the change. Moving the clock lets
  // the second write have a later time.
  clock_.advance(std::chrono::seconds(1));
  put("/vault/notes/n.md", "two");
  EXPECT_NE(before, ResplitPipeline::fileIdentity(fs_, "/vault/notes/n.md"));
  // A folder exists but has no identity as a regular file; the next line covers a path where
  // nothing exists.
  EXPECT_FALSE(ResplitPipeline::regularFileIdentity(fs_, "/vault/notes").has_value());
  EXPECT_FALSE(ResplitPipeline::fileIdentity(fs_, "/vault/none").has_value());
  EXPECT_TRUE(ResplitPipeline::isReadableRegularFile(fs_, "/vault/notes/n.md"));
  EXPECT_FALSE(ResplitPipeline::isReadableRegularFile(fs_, "/vault/notes"));
}

}  // namespace
}  // namespace klovi::engine
