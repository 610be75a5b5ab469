// `klovi-engine import` run as a real child process on real files: format
// detection, transcripts delivered into a real Obsidian vault and Markdown
// folder with the usage-ledger line, the archive and the result line, the
// queued hand-off of an Apple Notes profile, repeats, Windows line ends,
// and bad input refused with its status and message and nothing written.
// The summary is switched off here (SUMMARIZE_ENABLED=0); the summary step
// has tests of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "import_sandbox.h"
#include "import_verbs.h"
#include "klovi/testing/commonmark.h"
#include "klovi/testing/temp_dir.h"
#include "line_ends.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using json::JSONValue;
using testing::ImportSandbox;
using testing::ProcessResult;
using testing::readFile;
using testing::withCrlf;

// Three cues among parts that must not become text: the header's title, the STYLE and NOTE blocks,
// the cue name "intro" and the settings after the times. The cues differ in how they name a
// speaker: by a voice tag, by a "Bob:" prefix, or not at all.
// WebVttLandsWithArchiveLedgerAndResult spells out the note they must give.
const std::string kWebVtt =
    "WEBVTT - Weekly sync\n\nSTYLE\n::cue { color: yellow; }\n\nNOTE exported from the tool\n\n"
    "intro\n00:00:01.000 --> 00:00:04.500 align:start position:10%\n"
    "<v Ana Lima>We ship on <b>Friday</b>.</v>\n\n"
    "2\n00:00:05.250 --> 00:00:07.000 line:0\nBob: and the vendor\ncalls Ana.\n\n"
    "00:00:10.000 --> 00:00:12.000\n<c.yellow>Plain   caption</c>\n";

// WebVTT allows times without hours. The last cue counts 61 minutes, which must show as 01:01:00
// in the note.
const std::string kMinuteWebVtt =
    "WEBVTT\n\nNOTE timings without hours\n\nSTYLE\n::cue(.loud) { font-weight: bold }\n\n"
    "cue-1\n00:01.000 --> 00:04.500\nHello from the first minute.\n\n"
    "cue-2\n01:02.250 --> 01:05.000 align:middle\nAna: Later on.\n\n"
    "61:00.000 --> 61:01.000\nPast the hour.\n";

// Three usable cues with irregular details: numbers and times out of order, overlapping times, a
// point instead of a comma before the milliseconds, text after a time line, and a tag. The tests
// that count segments expect 3.
const std::string kSrt =
    "1\n00:00:01,000 --> 00:00:03,000\nAna: Good morning.\n\n"
    "7\n00:00:02,500 --> 00:00:04,000 X1:40\n<i>Overlapping</i> line\nsecond line\n\n"
    "3\n00:00:00.500 --> 00:00:01,000\nOut of order.\n";

// The note at `path` without its import-time line, which differs from run
// to run.
std::string withoutImportTime(const std::string& path) {
  // lines() drops the line feeds and one is added back to each line kept, so a file with a final
  // line feed and one without compare as equal. A line is left out wherever it stands, not just in
  // the front matter.
  std::string out;
  for (const std::string& line : ImportSandbox::lines(path)) {
    if (!line.starts_with("imported_at: ")) out += line + "\n";
  }
  return out;
}

// Text that is not JSON, or is JSON but no object, gives an empty object, so the mistake shows up
// in the member checks that follow.
JSONValue::Object parsedLine(const std::string& line) {
  auto value = json::parseValue(line);
  return value && value->objectValue() ? *value->objectValue() : JSONValue::Object{};
}

// The sandbox's default settings stay in force here, SUMMARIZE_ENABLED=0 among them, and the vault
// of the synthesized profile is the destination until a test calls useDestinations() or changes
// the settings.
class ImportVerbTest : public ::testing::Test {
 protected:
  // A manifest file `name` with `body` (a JSON object's members, without
  // braces).
  std::string manifest(const std::string& body, const std::string& name = "m.json") {
    // Repeated calls with the same name overwrite the file, so a manifest has to be used before
    // the next one is made.
    return box_.write(name, "{" + body + "}");
  }

  ProcessResult apply(const std::string& body) { return box_.import({"apply", manifest(body)}); }

  // Nothing written anywhere the engine writes.
  void expectNothingWritten(const ProcessResult& run) {
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ImportSandbox::files(box_.vault()).empty());
    EXPECT_TRUE(ImportSandbox::files(box_.folder()).empty());
    EXPECT_TRUE(ImportSandbox::files(box_.state()).empty());
  }

  ::klovi::testing::TempDir dir_;
  // Must stay below dir_, whose path it needs while it is being initialized.
  ImportSandbox box_{dir_.path()};
};

TEST_F(ImportVerbTest, UsageLinesAndUnknownSubcommands) {
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{},
       "usage: klovi-engine import <apply <manifest.json> | audio-apply <manifest.json> | "
       "detect <file>>\n"},
      {{"frobnicate"}, "unknown import subcommand: frobnicate\n"},
      {{"apply"}, "usage: klovi-engine import apply <manifest.json>\n"},
      {{"audio-apply"}, "usage: klovi-engine import audio-apply <manifest.json>\n"},
      {{"detect"}, "usage: klovi-engine import detect <input_file>\n"},
  };
  // Standard error is compared whole, so these messages carry no "[import] " prefix, unlike those
  // about a manifest or its input.
  for (const auto& c : cases) {
    ProcessResult run = box_.import(c.arguments);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ImportVerbTest, DetectNamesTheFormatOfRealFiles) {
  // The content outweighs the name: talk.txt is vtt because of its header, with Windows line ends
  // too, and a byte order mark does not hide SRT. Only the name can speak for empty.vtt, which has
  // no content. The opening bracket in notes.md does not make it JSON, while list.json counts as
  // JSON even without a text key.
  const struct {
    const char* name;
    std::string bytes;
    const char* format;
  } cases[] = {
      {"talk.txt", kWebVtt, "vtt"},
      {"talk-windows.txt", withCrlf(kWebVtt), "vtt"},
      {"minutes.vtt", kMinuteWebVtt, "vtt"},
      {"captions.txt", kSrt, "srt"},
      {"captions-windows.txt", "\xEF\xBB\xBF" + withCrlf(kSrt), "srt"},
      {"-dash.srt", kSrt, "srt"},
      {"otter.txt", "Ana Lima 0:05\r\nHello.\r\n\r\nBob 1:02:03\r\nHi.\r\n", "otter"},
      {"segments.txt", R"({"segments":[{"start":1,"text":"hi"}]})", "json"},
      {"list.json", R"([{"words":"no text key"}])", "json"},
      {"notes.md", "[music]\nThen we talked about the plan.\n", "plain"},
      {"empty.vtt", "", "vtt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = box_.write(c.name, c.bytes);
    // The child gets the bare name and runs in the sandbox root, yet the output must show the full
    // path. For "-dash.srt" this also shows that a leading dash is read as a file name and not as
    // an option.
    ProcessResult run = box_.import({"detect", c.name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "{\"format\":\"" + std::string(c.format) + "\",\"input\":\"" + file + "\"}\n");
  }
  // A folder counts as a missing input even when its name ends in a caption extension.
  fs::create_directories(box_.path("a-folder.vtt"));
  for (const char* missing : {"nothing.vtt", "a-folder.vtt"}) {
    ProcessResult run = box_.import({"detect", missing});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "[import] input not found: " + box_.path(missing) + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ImportVerbTest, DetectRefusesWhatItCannotReadAsApplyDoes) {
  // A FIFO with no writer: opening it to read would wait for one forever.
  const std::string fifo = box_.path("in/pipe.vtt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> unreadable = {fifo};
  // Root can read a file without any permissions, so as root the locked file would be detected
  // normally and the case is left out.
  if (::geteuid() != 0) {  // permissions bind everyone but root
    // The content has to be written before the permissions are taken away, since the test itself
    // could not open the file afterwards.
    unreadable.push_back(box_.write("in/locked.vtt", kWebVtt));
    fs::permissions(unreadable.back(), fs::perms::none);
  }
  for (const std::string& input : unreadable) {
    SCOPED_TRACE(input);
    ProcessResult detect = box_.import({"detect", input});
    EXPECT_EQ(detect.status, 2);
    EXPECT_EQ(detect.err, "[import] input cannot be read: " + input + "\n");
    EXPECT_EQ(detect.out, "");
    ProcessResult apply =
        this->apply(R"("input_path":")" + input + R"(","destination":{"type":"inbox"})");
    // apply must give the same status and name the same path. The words before the path are left
    // open here, because only the ending is compared.
    EXPECT_EQ(apply.status, detect.status);
    EXPECT_TRUE(apply.err.ends_with(": " + input + "\n")) << apply.err;
    expectNothingWritten(apply);
  }
}

// The same import landing in the vault of the synthesized default profile
// and in a Markdown folder profile.
class ImportLandingTest : public ImportVerbTest,
                          public ::testing::WithParamInterface<const char*> {};

// Each TEST_P of ImportLandingTest runs once for each name; the name decides which profile
// receives the note.
INSTANTIATE_TEST_SUITE_P(Profiles, ImportLandingTest, ::testing::Values("vault", "folder"));

TEST_P(ImportLandingTest, WebVttLandsWithArchiveLedgerAndResult) {
  // Without useDestinations() the engine has only KLOVI_NOTES_DIR and makes up an Obsidian profile
  // from it. With "folder" it reads destinations.json instead.
  const bool folder = std::string_view(GetParam()) == "folder";
  if (folder) box_.useDestinations("folder");
  const std::string original = box_.write("in/talk.vtt", withCrlf(kWebVtt));
  ProcessResult run = apply(R"("input_path":"in/talk.vtt","destination":{"type":"inbox"},)"
                            R"("run_marker":"IMPORT_1741064767_7","archive_original":true)");
  ASSERT_EQ(run.status, 0) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  const std::string note = ImportSandbox::text(result, "written");
  // In both runs the archive lies in the vault's _archive folder, even when the note itself goes
  // to the Markdown folder.
  const std::string archived = ImportSandbox::text(result, "archived");
  EXPECT_EQ(fs::path(note).parent_path(),
            fs::path(folder ? box_.folder() : box_.vault()) / "inbox");
  // Each connector names its notes its own way, after the title.
  EXPECT_NE(fs::path(note).filename().string().find("talk"), std::string::npos) << note;
  EXPECT_EQ(result.at("format"), JSONValue::string("vtt"));
  EXPECT_EQ(result.at("segment_count"), JSONValue::integer(3));
  EXPECT_EQ(result.at("had_summary"), JSONValue::boolean(false));
  EXPECT_EQ(result.at("summary_status"), JSONValue::string("skipped"));
  // The member appears only when a delivery was queued, as for Apple Notes. A note written
  // directly has no "queued": false.
  EXPECT_FALSE(result.contains("queued"));

  const std::vector<std::string> noteLines = ImportSandbox::lines(note);
  // An ASSERT, because the checks after it take the first four lines and index the fifth.
  ASSERT_GE(noteLines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(noteLines.begin(), noteLines.begin() + 4),
            (std::vector<std::string>{"---", "title: \"talk\"", "source: \"" + original + "\"",
                                      "source_format: vtt"}));
  EXPECT_TRUE(noteLines[4].starts_with("imported_at: ")) << noteLines[4];
  // The note is compared whole apart from its import time. The speaker comes from the voice tag or
  // the "Bob:" prefix, which then vanishes from the text, and is UNKNOWN without either. Times are
  // cut to whole seconds, so 5.250 shows as 00:05. The two lines of Bob's cue are joined by a
  // space, and the three spaces in "Plain   caption" become one.
  EXPECT_EQ(withoutImportTime(note),
            "---\ntitle: \"talk\"\nsource: \"" + original +
                "\"\nsource_format: vtt\ngenerated_by: klovi-import\n---\n\n"
                "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Source: [[" +
                original +
                "]]_\n"
                "**Ana Lima** _[00:01]_\nWe ship on Friday.\n\n"
                "**Bob** _[00:05]_\nand the vendor calls Ana.\n\n"
                "**UNKNOWN** _[00:10]_\nPlain caption\n\n");

  // The archive keeps the original's bytes, Windows line ends and all.
  EXPECT_EQ(fs::path(archived).parent_path(), fs::path(box_.vault()) / "_archive");
  EXPECT_EQ(readFile(archived), withCrlf(kWebVtt));
  EXPECT_EQ(readFile(original), withCrlf(kWebVtt));

  const std::vector<std::string> ledger = ImportSandbox::lines(box_.state() + "/usage.jsonl");
  ASSERT_EQ(ledger.size(), 1u);
  const JSONValue::Object usage = parsedLine(ledger[0]);
  // The time stamp is the number inside the run marker IMPORT_1741064767_7, not the clock of the
  // run, which is why it can be compared exactly.
  EXPECT_EQ(usage.at("ts"), JSONValue::integer(1741064767));
  EXPECT_EQ(usage.at("segments"), JSONValue::integer(3));
  EXPECT_EQ(usage.at("status"), JSONValue::string("ok"));
  EXPECT_EQ(usage.at("summary"), JSONValue::string("skipped"));
  EXPECT_EQ(usage.at("target"), JSONValue::string(note));
  EXPECT_EQ(usage.at("marker"), JSONValue::string("IMPORT_1741064767_7"));
  EXPECT_EQ(usage.at("source"), JSONValue::string("import"));
  EXPECT_EQ(ImportSandbox::files(box_.state() + "/delivery/artifacts"),
            std::vector<std::string>{"IMPORT_1741064767_7.json"});

  // Up to the delivery line the log is compared word for word. That line ends in a receipt the
  // test cannot foretell, so from there on only known pieces are checked. Without a delivery line,
  // substr would answer the whole log and the comparison would fail.
  EXPECT_EQ(run.err.substr(0, run.err.find("[import] delivery: ")),
            "[import] auto-detected format: vtt\n[import] parsed 3 segments (vtt)\n"
            "[import] summarize skipped: SUMMARIZE_ENABLED=0\n[import] wrote inbox note: " +
                note + "\n");
  EXPECT_NE(run.err.find("[import] delivery: create \u2192 artifact=IMPORT_1741064767_7 receipt="),
            std::string::npos);
  // The order of the last steps is fixed too: the archive follows the delivery, and the ledger
  // line comes last, once the note and the archive are in place.
  EXPECT_TRUE(run.err.ends_with("[import] archived original to " + archived +
                                "\n[import] usage ledger: recorded import run "
                                "(marker=IMPORT_1741064767_7)\n"))
      << run.err;
}

// Caption lines that would be structure, raw HTML or vault syntax if the
// note held them as they stand, spoken by Ana and Bob in turn.
const std::vector<std::string> kSaidLines = {
    "# Not a heading, said aloud", "## Summary",     "1. not a list item",
    "- dash then words",           "> quoted?",      "---",
    "<!-- hide what follows",      "![[embed.png]]", "[[wikilink]] and %% comment %%",
    "and the last words",
};

// A WebVTT file of kSaidLines, cue i starting at 2i + 1 seconds.
std::string saidCaptions() {
  // For i = 4 the cue runs from 00:00:09.000 to 00:00:10.000, so start and end need separate
  // checks for the leading zero. The seconds are never carried into minutes, so the list may grow
  // to 29 lines at most before an end time reaches 60.
  std::string vtt = "WEBVTT\n\n";
  for (std::size_t i = 0; i < kSaidLines.size(); ++i) {
    vtt += std::to_string(i + 1) + "\n00:00:" + (2 * i + 1 < 10 ? "0" : "") +
           std::to_string(2 * i + 1) + ".000 --> 00:00:" + (2 * i + 2 < 10 ? "0" : "") +
           std::to_string(2 * i + 2) + ".000\n<v " + (i % 2 == 0 ? "Ana" : "Bob") + ">" +
           kSaidLines[i] + "</v>\n\n";
  }
  return vtt;
}

// A caption file of markup-like lines imported into the vault: the note
// shows the words (CommonMark reads each turn as one paragraph of them),
// and the summary patched in twice stands once above the transcript, whose
// fold holds every turn.
TEST_F(ImportVerbTest, SaidMarkupReadsAsWordsAndTheSummaryLandsOnceAboveIt) {
  const std::string original = box_.write("in/said.vtt", saidCaptions());
  ProcessResult run = apply(R"("input_path":"in/said.vtt","destination":{"type":"inbox"},)"
                            R"("run_marker":"IMPORT_1741064767_3")");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string note = ImportSandbox::text(ImportSandbox::result(run), "written");
  const std::string imported = readFile(note);
  // The comparison starts at the transcript heading, so the front matter above it does not have to
  // be described as blocks.
  const std::size_t heading = imported.find("## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n");
  ASSERT_NE(heading, std::string::npos) << imported;

  // The blocks a CommonMark reader must see: the one real heading, then one paragraph for each
  // turn. If a spoken "# ", "- " or "---" worked as markup, it would show up as a block of another
  // kind.
  std::vector<klovi::testing::MarkdownBlock> shown = {
      {"heading", "\xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript", {}}};
  for (std::size_t i = 0; i < kSaidLines.size(); ++i) {
    // The source line and the first turn stand in one paragraph.
    const std::string source = i == 0 ? "Source: [[" + original + "]]\n" : "";
    // The expected text has no asterisks or underscores around the name and the time, because the
    // reader takes them as emphasis. The spoken line must appear exactly as it was said, without
    // any escape sign.
    shown.push_back(klovi::testing::paragraph(source + (i % 2 == 0 ? "Ana" : "Bob") +
                                              " [00:" + (2 * i + 1 < 10 ? "0" : "") +
                                              std::to_string(2 * i + 1) + "]\n" + kSaidLines[i]));
  }
  EXPECT_EQ(klovi::testing::commonMarkBlocks(imported.substr(heading)), shown) << imported;

  // Trailing line feeds are cut off because the fold puts its own blank line before the closing
  // tag.
  std::string transcript = imported.substr(heading);
  while (transcript.ends_with('\n')) transcript.pop_back();
  for (const std::string summary : {"## Summary\n\nFirst.\n", "## Summary\n\nSecond.\n"}) {
    // The artifact is named by the run marker of the import above. The second round runs on the
    // note that the first one has already changed.
    ProcessResult patched = testing::runProcess(
        {KLOVI_ENGINE_BINARY, "note-patch-summary", note, "--artifact", "IMPORT_1741064767_3"},
        summary, box_.environment(), dir_.path());
    EXPECT_EQ(patched.status, 0) << patched.err;
    EXPECT_EQ(patched.err, "patched " + note + "\n");
  }
  // The second summary replaces the first and leaves the fold as it was, not nested in another.
  // The spoken line "## Summary" inside the transcript must not be taken for the summary's own
  // heading, or the patch would cut into the transcript.
  EXPECT_EQ(readFile(note), imported.substr(0, heading) + "## Summary\n\nSecond." +
                                "\n\n---\n\n<details>\n<summary>\xF0\x9F\x93\x9C Full "
                                "transcript</summary>\n\n" +
                                transcript + "\n\n</details>");
}

TEST_F(ImportVerbTest, VaultNamesHoldNothingObsidianCannotLink) {
  // The name holds a colon, a hash and square brackets, which have a meaning in Obsidian links.
  // "plan: #2 [b]" must become "plan 2 b" in the archive's name.
  const std::string original = box_.write("in/plan: #2 [b].txt", "Ana: We ship on Friday.\n");
  ProcessResult run = apply(R"("input_path":"in/plan: #2 [b].txt","destination":{"type":"inbox"},)"
                            R"("run_marker":"IMPORT_1741064767_9","archive_original":true)");
  ASSERT_EQ(run.status, 0) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  const std::string archived = ImportSandbox::text(result, "archived");
  EXPECT_EQ(fs::path(archived).parent_path(), fs::path(box_.vault()) / "_archive");
  EXPECT_TRUE(fs::path(archived).filename().string().starts_with("plan 2 b-imported-")) << archived;
  for (const std::string& name :
       {fs::path(ImportSandbox::text(result, "written")).filename().string(),
        fs::path(archived).filename().string()}) {
    // Both names are checked against the whole set, including the caret and the bar, which this
    // input does not contain.
    EXPECT_EQ(name.find_first_of(":#^[]|"), std::string::npos) << name;
  }
  // The archived text carries a line with the original path, so the name that was simplified for
  // the vault can still be found.
  EXPECT_NE(readFile(archived).find("original_path: \"" + original + "\"\n"), std::string::npos);
}

TEST_F(ImportVerbTest, RepeatOfTheSameImportMakesNoSecondNote) {
  box_.write("in/captions.srt", kSrt);
  // The fixed run marker is what makes the second run a repeat. The archive switch is the string
  // "yes", which counts as on.
  const std::string body = R"("input_path":"in/captions.srt","destination":{"type":"inbox"},)"
                           R"("run_marker":"IMPORT_1741064767_8","archive_original":"yes")";
  ProcessResult first = apply(body);
  ASSERT_EQ(first.status, 0) << first.err;
  ProcessResult again = apply(body);
  ASSERT_EQ(again.status, 0) << again.err;
  const std::string note = ImportSandbox::text(ImportSandbox::result(first), "written");
  EXPECT_EQ(ImportSandbox::text(ImportSandbox::result(again), "written"), note);
  // The repeat succeeds and names the first note, but it has archived nothing itself, so its
  // result says null. The counts at the end confirm one note, one archive file and one ledger line
  // after two runs.
  EXPECT_EQ(ImportSandbox::result(again).at("archived"), JSONValue::null());
  EXPECT_NE(again.err.find("[import] already delivered to " + note + "; nothing written\n"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(ImportSandbox::files(box_.vault() + "/inbox").size(), 1u);
  EXPECT_EQ(ImportSandbox::files(box_.vault() + "/_archive").size(), 1u);
  EXPECT_EQ(ImportSandbox::lines(box_.state() + "/usage.jsonl").size(), 1u);
}

TEST_F(ImportVerbTest, WindowsCaptionsGiveTheSameNoteAsTheirLfForm) {
  box_.useDestinations("folder");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {{"srt", kSrt}, {"vtt", kWebVtt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> notes;
    // The same captions with plain line feeds, with Windows line ends, and with a byte order mark
    // in front of those. The file has no extension, so the format must be found from the content
    // each time.
    for (const std::string& bytes : {c.text, withCrlf(c.text), "\xEF\xBB\xBF" + withCrlf(c.text)}) {
      box_.write("in/captions", bytes);
      // Title and source are fixed in the manifest, so neither a file name nor the sandbox's path
      // gets into the note, and the three notes may differ only in their import time.
      ProcessResult run = apply(R"("input_path":"in/captions","title":"Captions",)"
                                R"("source":"captions","destination":{"type":"inbox"})");
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ImportSandbox::result(run).at("format"), JSONValue::string(c.name));
      notes.push_back(
          withoutImportTime(ImportSandbox::text(ImportSandbox::result(run), "written")));
    }
    EXPECT_NE(
        notes[0].find("\n## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n_Source: [[captions]]_\n"),
        std::string::npos)
        << notes[0];
    EXPECT_EQ(notes[1], notes[0]);
    EXPECT_EQ(notes[2], notes[0]);
  }
  // Two formats in three forms each. The manifests have no run marker, so none of the runs counts
  // as a repeat of an earlier one.
  EXPECT_EQ(ImportSandbox::files(box_.folder() + "/inbox").size(), 6u);
}

TEST_F(ImportVerbTest, MinuteOnlyWebVttKeepsItsStartTimes) {
  box_.write("in/minutes.vtt", kMinuteWebVtt);
  ProcessResult run = apply(R"("input_path":"in/minutes.vtt","destination":{"type":"inbox"})");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ImportSandbox::result(run).at("segment_count"), JSONValue::integer(3));
  const std::string note = readFile(ImportSandbox::text(ImportSandbox::result(run), "written"));
  // The last cue starts at 61:00.000 and must show as 01:01:00: the hour appears only once it is
  // needed, and the minutes do not run past 59.
  EXPECT_NE(note.find("**UNKNOWN** _[00:01]_\nHello from the first minute.\n\n"
                      "**Ana** _[01:02]_\nLater on.\n\n"
                      "**UNKNOWN** _[01:01:00]_\nPast the hour.\n"),
            std::string::npos)
      << note;
}

TEST_F(ImportVerbTest, PastedTextAndAnAppleNotesProfileEndQueued) {
  box_.useDestinations("notes");
  ProcessResult run =
      apply(R"("input_text":"Ana 0:05\nHello.\nBob 0:09\nHi.","format":"OTTER",)"
            R"("destination":{"type":"marker","note_path":"/x.md","marker_id":"m"},)"
            R"("archive_original":1)");
  ASSERT_EQ(run.status, 0) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  EXPECT_EQ(result.at("written"), JSONValue::null());
  EXPECT_EQ(result.at("queued"), JSONValue::boolean(true));
  // An archive was asked for with the number 1, but a pasted text that ends queued leaves nothing
  // in the archive.
  EXPECT_EQ(result.at("archived"), JSONValue::null());
  EXPECT_EQ(result.at("format"), JSONValue::string("otter"));
  EXPECT_NE(run.err.find("[import] import queued \u2014 open Klovi to finish delivery to Apple "
                         "Notes\n[import] delivery: queued \u2192 artifact="),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("[import] usage ledger: recorded queued import run (marker=IMPORT_"),
            std::string::npos);
  EXPECT_TRUE(ImportSandbox::files(box_.vault()).empty());

  const std::vector<std::string> ledger = ImportSandbox::lines(box_.state() + "/usage.jsonl");
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(parsedLine(ledger[0]).at("status"), JSONValue::string("queued"));
  // A queued run has not written a note, so the ledger line leaves the member out instead of
  // setting it to null.
  EXPECT_FALSE(parsedLine(ledger[0]).contains("target"));
  const std::vector<std::string> artifacts =
      ImportSandbox::files(box_.state() + "/delivery/artifacts");
  // The manifest gives no run marker, so the engine makes up the artifact's name and the test has
  // to find it by listing the folder.
  ASSERT_EQ(artifacts.size(), 1u);
  const std::string artifact = readFile(box_.state() + "/delivery/artifacts/" + artifacts[0]);
  EXPECT_NE(artifact.find("_Source: pasted text (otter)_"), std::string::npos) << artifact;
  EXPECT_NE(artifact.find("\"title\":\"Imported transcript "), std::string::npos);
  const std::string receipts = readFile(box_.state() + "/delivery/receipts.jsonl");
  EXPECT_NE(receipts.find("\"fallback\":\"klovi_app\""), std::string::npos) << receipts;
}

TEST_F(ImportVerbTest, BadInputIsRefusedWithNothingWritten) {
  // The C++ standard fixes the sequence of mt19937 for a given seed. Taking the remainder
  // directly, without a distribution object, keeps the bytes the same on each standard library as
  // well.
  std::mt19937 random(5);  // fixed: the same bytes every run
  std::string binary(4096, '\0');
  for (char& c : binary) c = static_cast<char>(random() % 256);
  // The byte 0xFF cannot occur in UTF-8, so the file is invalid whatever the random bytes turn out
  // to be.
  binary[0] = '\xFF';
  std::string utf16 = "\xFF\xFE";
  std::string utf16Bare;
  // Puts a zero byte after each character, which is UTF-16 with the low byte first. The bare form
  // lacks the byte order mark, and since kSrt is plain ASCII its bytes would even pass as valid
  // UTF-8 with NULs in it. It must be refused all the same.
  for (char c : kSrt) {
    utf16 += std::string(1, c) + '\0';
    utf16Bare += std::string(1, c) + '\0';
  }
  const struct {
    const char* name;
    std::string bytes;
    int status;
    std::string line;  // after "[import] "; the path follows when it ends in ": "
  } cases[] = {
      {"empty.srt", "", 2, "parsed 0 segments \u2014 input may be empty or unsupported"},
      {"blank.txt", " \n\t\r\n ", 2, "parsed 0 segments \u2014 input may be empty or unsupported"},
      {"cut.srt", "1\n00:00:0", 2, "parsed 0 segments \u2014 input may be empty or unsupported"},
      {"binary.vtt", binary, 2, "input is not utf-8: "},
      {"utf16.srt", utf16, 2, "input is not utf-8: "},
      {"utf16-bare.srt", utf16Bare, 2, "input is not utf-8: "},
      {"latin1.srt", "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9 au lait\n", 2,
       "input is not utf-8: "},
      {"cut-in-a-letter.srt", "1\n00:00:01,000 --> 00:00:02,000\nCaf\xC3", 2,
       "input is not utf-8: "},
      {"bad.json", "{\"segments\": [", 2, "parse failed (json): invalidJSON(\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = box_.write(std::string("in/") + c.name, c.bytes);
    ProcessResult run =
        apply(R"("input_path":"in/)" + std::string(c.name) + R"(","destination":{"type":"inbox"})");
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string expected = "[import] " + c.line;
    // An expected line that ends in a colon and a space stands for a message that names the input,
    // so the full path is added. The JSON error ends in an opening quotation mark, which leaves
    // the parser's own words open.
    if (c.line.ends_with(": ")) expected += file;
    EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    expectNothingWritten(run);
    // The refused input itself must be unchanged, byte for byte.
    EXPECT_EQ(readFile(file), c.bytes);
  }
}

TEST_F(ImportVerbTest, CutCaptionsKeepTheirWholeCues) {
  // The file ends in the middle of the second cue's time line. The complete first cue is enough
  // for a successful import, whereas cut.srt in the test above has only a cut cue and is refused
  // with 0 segments.
  box_.write("in/cut.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:0");
  ProcessResult run = apply(R"("input_path":"in/cut.srt","destination":{"type":"inbox"})");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ImportSandbox::result(run).at("segment_count"), JSONValue::integer(1));
}

TEST_F(ImportVerbTest, HundredMegabyteCaptionsAreRefusedWhole) {
  // Long cues, so that the note would be larger than an artifact may be.
  const std::string words(900, 'w');
  std::string captions;
  // Room for the whole text from the start, so that the string does not have to be copied to a
  // larger place while it grows to 100 MB.
  captions.reserve(105'000'000);
  for (int cue = 1; captions.size() < 100'000'000; ++cue) {
    // Keeps the start time within one hour: cue 3661 gives s = 61 and starts at 00:01:01. All cues
    // end at 00:59:59, so no start lies after its end.
    const int s = cue % 3600;
    captions += std::to_string(cue) + "\n00:" + (s / 60 < 10 ? "0" : "") + std::to_string(s / 60) +
                ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60) +
                ",000 --> 00:59:59,000\n" + words + " " + std::to_string(cue) + "\n\n";
  }
  const std::string file = box_.write("in/huge.srt", captions);
  ProcessResult run = apply(R"("input_path":"in/huge.srt","destination":{"type":"inbox"},)"
                            R"("archive_original":true)");
  EXPECT_EQ(run.status, 2) << run.err.substr(0, 2000);
  EXPECT_NE(run.err.find("[import] transcript too large: its note would take "), std::string::npos)
      << run.err.substr(0, 2000);
  // The log is cut to 2000 characters in the failure messages, so that a failing run does not
  // print an enormous text.
  EXPECT_TRUE(run.err.ends_with("(the limit is reached at about 32 MiB of transcript)\n"))
      << run.err.substr(0, 2000);
  EXPECT_EQ(run.out, "");
  // An archive was asked for as well, so an empty vault shows that neither the note nor a copy of
  // the original was written.
  EXPECT_TRUE(ImportSandbox::files(box_.vault()).empty());
  EXPECT_TRUE(ImportSandbox::files(box_.state() + "/delivery/artifacts").empty());
  EXPECT_FALSE(fs::exists(box_.state() + "/usage.jsonl"));
  // Comparing the size shows that the input was not cut short, without reading 100 MB back.
  EXPECT_EQ(fs::file_size(file), captions.size());
}

TEST_F(ImportVerbTest, ManifestsThatCannotBeUsed) {
  box_.write("in/captions.srt", kSrt);
  fs::create_directories(box_.path("in/folder.srt"));
  const std::string input = R"("input_path":"in/captions.srt")";
  // The cases also fix the order of the checks. The folder and the missing input have no
  // destination either, but the complaint is about the input, and an unknown format is likewise
  // reported before the missing destination. Mistakes in the manifest give status 1, an input that
  // is not there gives 2.
  box_.expectRefused(
      "apply",
      {
          {"missing manifest", "", 1, "manifest not found: " + box_.path("m.json")},
          {"not json", "not json", 1, "manifest is not valid JSON: " + box_.path("m.json")},
          {"a list", "[1,2]", 1, "manifest is not valid JSON: " + box_.path("m.json")},
          {"no input", R"({"destination":{"type":"inbox"}})", 1,
           "manifest must include input_path or input_text"},
          {"input is a folder", R"({"input_path":"in/folder.srt"})", 2,
           "input not found: " + box_.path("in/folder.srt")},
          {"input missing", R"({"input_path":"in/none.srt"})", 2,
           "input not found: " + box_.path("in/none.srt")},
          {"unknown format", "{" + input + R"(,"format":"docx"})", 1, "unknown format: docx"},
          {"empty format", "{" + input + R"(,"format":""})", 1, "unknown format: "},
          {"no destination", "{" + input + "}", 1, "manifest has no destination"},
          {"empty destination", "{" + input + R"(,"destination":{}})", 1,
           "manifest has no destination"},
          {"text destination", "{" + input + R"(,"destination":"inbox"})", 1,
           "manifest has no destination"},
      });
}

TEST_F(ImportVerbTest, OddButUsableManifests) {
  box_.write("in/captions.srt", kSrt);
  box_.write("-talk.srt", kSrt);
  // A number where the format goes counts as absent, capitals are read as
  // the format's name, a second manifest path is ignored, and paths may
  // start with "-".
  box_.write("-m.json", R"({"input_path":"-talk.srt","format":7,"destination":{"type":"inbox"}})");
  // Runs in the sandbox root, where "-m.json" lies, so the manifest is found by its relative name.
  ProcessResult dashed = box_.import({"apply", "-m.json", "ignored.json"});
  ASSERT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_EQ(ImportSandbox::result(dashed).at("format"), JSONValue::string("srt"));

  // An empty input_path counts as absent, so the pasted text is used. A title of spaces does not
  // stop the import, and the string "false" leaves the archive switched off, as the null result
  // below shows.
  ProcessResult capitals = apply(R"("input_path":"","input_text":"1\n00:00:01,000 --> )"
                                 R"(00:00:02,000\nHi\n","format":"SRT","title":"   ",)"
                                 R"("destination":{"type":"inbox"},"archive_original":"false")");
  ASSERT_EQ(capitals.status, 0) << capitals.err;
  EXPECT_EQ(ImportSandbox::result(capitals).at("format"), JSONValue::string("srt"));
  EXPECT_EQ(ImportSandbox::result(capitals).at("archived"), JSONValue::null());
  EXPECT_EQ(ImportSandbox::files(box_.vault() + "/inbox").size(), 2u);
}

TEST_F(ImportVerbTest, ManifestPathsAreTakenFromTheWorkingFolderNotTheManifests) {
  // The manifest lies in a queue folder and the engine runs in another:
  // the files it names may lie anywhere, and a relative path starts from
  // the working folder, even when it climbs out of it.
  const std::string captions = box_.write("in/captions.srt", kSrt);
  // A WebVTT file under the same name beside the manifest. If paths were taken from the manifest's
  // folder, the last run would find this file and succeed, where it must fail.
  box_.write("queue/captions.srt", kWebVtt);
  fs::create_directories(box_.path("work"));
  // Writes the manifest into queue and starts the engine in work, so the two possible starting
  // points of a relative path differ.
  auto run = [&](const std::string& members) {
    box_.write("queue/m.json",
               "{" + members + R"(,"destination":{"type":"inbox"},"archive_original":true})");
    return box_.import({"apply", box_.path("queue/m.json")}, box_.path("work"));
  };

  ProcessResult absolute = run(R"("input_path":")" + captions + R"(","archive_dir":"../kept")");
  ASSERT_EQ(absolute.status, 0) << absolute.err;
  const std::string archived = ImportSandbox::text(ImportSandbox::result(absolute), "archived");
  // The archive folder "../kept" starts from work as well, so it is kept in the sandbox root and
  // not a folder beside the vault.
  EXPECT_EQ(fs::path(archived).parent_path(), fs::path(box_.path("kept")));
  EXPECT_EQ(readFile(archived), kSrt);

  ProcessResult relative = run(R"("input_path":"../in/captions.srt")");
  ASSERT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(ImportSandbox::result(relative).at("format"), JSONValue::string("srt"));
  // The note names the full path with the ".." resolved, the same text that the absolute path
  // would give.
  EXPECT_NE(readFile(ImportSandbox::text(ImportSandbox::result(relative), "written"))
                .find("_Source: [[" + captions + "]]_\n"),
            std::string::npos);

  // The manifest's own folder holds a file of this name, but the message names the path in work,
  // the only place that was searched.
  ProcessResult besideManifest = run(R"("input_path":"captions.srt")");
  EXPECT_EQ(besideManifest.status, 2);
  EXPECT_TRUE(besideManifest.err.ends_with(
      "[import] input not found: " + box_.path("work/captions.srt") + "\n"))
      << besideManifest.err;
  EXPECT_EQ(besideManifest.out, "");
  // The two successful runs left one note each, and the failed one added none.
  EXPECT_EQ(ImportSandbox::files(box_.vault() + "/inbox").size(), 2u);
  EXPECT_EQ(readFile(captions), kSrt);
}

TEST_F(ImportVerbTest, FailedDeliveryWritesNoSidecarArchiveOrLedgerAndSaysWhyOnItsLine) {
  box_.useDestinations("vault");
  // The sandbox creates the vault in its constructor, so it has to be removed for the profile's
  // folder to be missing.
  fs::remove_all(box_.vault());
  box_.write("in/captions.srt", kSrt);
  ProcessResult run = apply(R"("input_path":"in/captions.srt","destination":{"type":"inbox"},)"
                            R"("archive_original":true)");
  EXPECT_EQ(run.status, 3);
  // The profile is named by its id from destinations.json. The same reason stands in the log after
  // "write failed: " and, without that prefix, in the result line.
  const std::string why = "profile vault: vault_path is not an existing directory: " + box_.vault();
  EXPECT_TRUE(run.err.ends_with("[import] write failed: " + why + "\n")) << run.err;
  // The captions were parsed before the delivery failed, so the result line still gives the format
  // and the 3 segments.
  EXPECT_EQ(run.out, "{\"error\":\"" + why +
                         "\",\"format\":\"srt\",\"segment_count\":3,\"written\":null}\n");
  EXPECT_FALSE(fs::exists(box_.state() + "/usage.jsonl"));
  // The engine must not create the missing vault in order to deliver after all.
  EXPECT_FALSE(fs::exists(box_.vault()));
}

// A first import on a machine where nothing says where notes go: the
// refusal names the file it looked for and what to write in it, on
// standard error and on the result line, and nothing is written.
TEST_F(ImportVerbTest, NoDestinationsFileIsNamedWithWhatToWriteThere) {
  // environment() leaves out other empty values but passes this one on, so the child sees the
  // variable set and empty. With no KLOVI_DESTINATIONS_FILE either, only the default place under
  // HOME is left.
  box_.settings["KLOVI_NOTES_DIR"] = "";
  box_.write("in/captions.srt", kSrt);
  ProcessResult run = apply(R"("input_path":"in/captions.srt","destination":{"type":"inbox"})");
  EXPECT_EQ(run.status, 3);
  const std::string looked = box_.path("home") + "/.config/klovi/destinations.json";
  const std::string why = "no destinations file: looked for " + looked +
                          " (KLOVI_DESTINATIONS_FILE names another); write one there: a "
                          "destinations document for a Markdown folder reads {";
  EXPECT_NE(run.err.find("[import] write failed: " + why), std::string::npos) << run.err;
  const JSONValue::Object line = ImportSandbox::result(run);
  ASSERT_FALSE(line.empty()) << run.out;
  EXPECT_EQ(line.at("written"), JSONValue::null());
  EXPECT_TRUE(ImportSandbox::text(line, "error").starts_with(why)) << run.out;
  // The message goes on past the Markdown example that `why` ends in and shows an Obsidian profile
  // too.
  EXPECT_NE(ImportSandbox::text(line, "error").find(R"("connector":"obsidian")"),
            std::string::npos);
  EXPECT_TRUE(ImportSandbox::files(box_.state()).empty());
  // The refusal describes the file but does not create it; the test writes it itself in the next
  // step.
  EXPECT_FALSE(fs::exists(looked));

  // Once the document is there, the same manifest lands.
  box_.write("home/.config/klovi/destinations.json",
             R"({"v":1,"defaults":{"import":"notes"},"profiles":[{"profile_id":"notes",)"
             R"("connector":"markdown_folder","display_name":"Notes","config":{"folder_path":")" +
                 box_.folder() + R"("}}]})");
  fs::create_directories(box_.folder());
  ProcessResult landed = apply(R"("input_path":"in/captions.srt","destination":{"type":"inbox"})");
  EXPECT_EQ(landed.status, 0) << landed.err;
  EXPECT_TRUE(
      ImportSandbox::text(ImportSandbox::result(landed), "written").starts_with(box_.folder()))
      << landed.out;
}

// Calls the engine's function directly, without a child process. Off are a missing member, null,
// false, zero, the empty string, "0" and "FALSE". Other strings are on, even "no" and "00", and so
// are a list and an object, though both are empty here.
TEST(ImportManifestFlagTest, SwitchValues) {
  const struct {
    std::optional<JSONValue> value;
    bool on;
  } cases[] = {
      {std::nullopt, false},
      {JSONValue::null(), false},
      {JSONValue::boolean(false), false},
      {JSONValue::boolean(true), true},
      {JSONValue::integer(0), false},
      {JSONValue::number(0.0), false},
      {JSONValue::integer(1), true},
      {JSONValue::string(""), false},
      {JSONValue::string("FALSE"), false},
      {JSONValue::string("0"), false},
      {JSONValue::string("no"), true},
      {JSONValue::string("yes"), true},
      {JSONValue::string("00"), true},
      {JSONValue::array({}), true},
      {JSONValue::object({}), true},
  };
  for (const auto& c : cases) {
    // The function takes a pointer, and a null pointer stands for a member that the manifest does
    // not have.
    EXPECT_EQ(internal::manifestFlag(c.value ? &*c.value : nullptr), c.on);
  }
}

}  // namespace
}  // namespace klovi::engine
