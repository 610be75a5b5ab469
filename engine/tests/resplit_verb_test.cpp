// `klovi-engine resplit` run as a real child process on real files: a
// forty-minute two-track AAC recording (made at test time) whose transcript
// lies beside it as the engine writes it gets its cut candidates and is
// split into piece notes in a real vault (a new note, a profile delivery and
// a marker note) with their ledger lines and the archive of the split note,
// the audio untouched; bad command lines and manifests are refused with
// their status and line and nothing written; a run killed while it waits
// for a summary finishes on the next run without a second note or ledger
// line, and so does one stopped right after it wrote a note.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "import_sandbox.h"
#include "klovi/engine/resplit_run_record.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/transcription/transcript.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using json::JSONValue;
using klovi::testing::LoopbackServer;
using testing::ImportSandbox;
using testing::ProcessResult;
using testing::readFile;
using testing::runProgram;

// The texts are compared whole with standard error, so a change of wording in the engine has to be
// repeated here.
const std::string kUsage =
    "usage:\n  klovi-engine resplit candidates <audio_path> [--transcript <json>] [--segments]\n"
    "  klovi-engine resplit transcript <audio_path>\n"
    "  klovi-engine resplit apply <manifest.json>\n";
const std::string kCandidatesUsage =
    "usage: klovi-engine resplit candidates <audio_path> [--transcript <json>] [--segments]\n";

// A two-track AAC recording of `minutes` minutes (track 0 silent, track 1 a
// steady tone well above the silence floor, so the microphone is never
// silent), made by copying one encoded minute over and over.
std::string makeRecording(const fs::path& folder, const std::string& name, int minutes) {
  // The two intermediate files lie in the same folder as the result, because the list names the
  // minute by its bare file name and ffmpeg looks that up relative to the list.
  const std::string minute = (folder / "minute.m4a").string();
  const std::string list = (folder / "minutes.txt").string();
  const std::string out = (folder / name).string();
  // Encodes the single minute with both tracks. The first input becomes track 0 and the second
  // track 1, and the volume filter applies to track 1 alone.
  EXPECT_EQ(runProgram({"ffmpeg",
                        "-nostdin",
                        "-v",
                        "error",
                        "-y",
                        "-f",
                        "lavfi",
                        "-i",
                        "anullsrc=r=16000:cl=mono",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=300:sample_rate=16000",
                        "-t",
                        "60",
                        "-map",
                        "0:a",
                        "-map",
                        "1:a",
                        "-filter:a:1",
                        "volume=2",
                        "-c:a",
                        "aac",
                        minute}),
            0);
  std::string entries;
  for (int i = 0; i < minutes; ++i) entries += "file 'minute.m4a'\n";
  testing::writeFile(list, entries);
  // Joins the copies with `-c copy`, so nothing is encoded again and forty minutes cost little
  // more than one. Both tracks are mapped by hand, since ffmpeg would otherwise keep just one
  // audio stream.
  EXPECT_EQ(runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0",
                        "-i", list, "-map", "0:a:0", "-map", "0:a:1", "-c", "copy", out}),
            0);
  fs::remove(minute);
  fs::remove(list);
  return out;
}

// A transcript as the engine writes one, built turn by turn.
class Talk {
 public:
  // Adds one turn and moves the clock to its end. The three quality values are the same for every
  // turn, so turns differ only in time, speaker and text.
  void say(double start, double end, const std::string& speaker, const std::string& text) {
    JSONValue::Object raw{
        {"start", JSONValue::number(start)},         {"end", JSONValue::number(end)},
        {"text", JSONValue::string(text)},           {"speaker", JSONValue::string(speaker)},
        {"no_speech_prob", JSONValue::number(0.02)}, {"compression_ratio", JSONValue::number(1.3)},
        {"avg_logprob", JSONValue::number(-0.2)}};
    segments_.emplace_back(std::move(raw));
    t_ = end;
  }
  // Turns of the two speakers every 6 seconds from `t` until `until`.
  void discuss(double until, const std::string& topic) {
    // The speakers alternate, starting with "me", and `item` rises after the reply, so a question
    // and its answer share a number. From 0 until 600 this gives 100 turns, the last one starting
    // at 594.
    bool me = true;
    int item = 1;
    // A turn is added only if its whole 6 seconds fit, so the clock can stop short of `until`.
    // From 699 until 1380 there is room for 113 turns, and the clock ends at 1377.
    while (t_ + 6 <= until) {
      const double start = t_;
      if (me) {
        say(start, start + 5.5, "me", fmt::format("I will draft item {} for the {}", item, topic));
      } else {
        say(start, start + 5.5, "others",
            fmt::format("we can review point {} in the {} sync", item++, topic));
      }
      // say() left the clock at start + 5.5. Moving it to start + 6 keeps half a second between
      // turns, which is not reported as a silence gap.
      t_ = start + 6;
      me = !me;
    }
  }
  void pause(double seconds) { t_ += seconds; }
  double t() const { return t_; }
  // Goes through the engine's own transcript writer, so the file has the form the engine reads. A
  // failed write is reported by the expectation and gives an empty text instead of reading a
  // missing value.
  std::string document() const {
    auto text = writeDocument(transcriptDocument(segments_, "en"));
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }
  std::size_t size() const { return segments_.size(); }

 private:
  std::vector<Segment> segments_;
  double t_ = 0;
};

// Forty minutes: a budget meeting that ends with a sign-off and a long
// pause, a hiring meeting that moves on to the roadmap, a sign-off and a
// five-minute pause, then a launch meeting to the end.
Talk fortyMinutes() {
  // The times below fix the expected candidates, ranges and duration in the tests, so a change to
  // one turn or pause moves those numbers as well.
  Talk talk;
  talk.discuss(600, "budget");
  talk.say(600, 604, "others", "Thanks for your time, everyone.");
  // The sign-off ended at 604, so the next turn starts at 699, where the tests cut the first
  // piece.
  talk.pause(95);
  talk.discuss(1380, "hiring");
  // The clock stands at 1377 here, so this sentence ends at exactly 1380.
  talk.say(talk.t(), talk.t() + 3, "me", "Okay, moving on to the roadmap.");
  talk.pause(3);
  talk.discuss(1800, "roadmap");
  // After 69 roadmap turns from 1383 the clock stands at 1797, so the sign-off ends at 1800. The
  // pause then puts the first launch turn at 2100.
  talk.say(talk.t(), talk.t() + 3, "others", "Alright, I gotta jump, see you tomorrow.");
  talk.pause(300);
  // Fifty turns fill the last 300 seconds. The final one runs from 2394 to 2399.5, which is the
  // duration the engine reports.
  talk.discuss(2400, "launch");
  return talk;
}

// Keeps the lines that contain `piece`, in file order, so a test can match the results by index
// with the buckets of its manifest.
std::vector<std::string> linesWith(const std::string& file, const std::string& piece) {
  std::vector<std::string> out;
  for (const std::string& line : ImportSandbox::lines(file)) {
    if (line.find(piece) != std::string::npos) out.push_back(line);
  }
  return out;
}

// A missing key and a value that is not an array both give an empty list. An item that is not a
// string becomes a placeholder, so the count stays right and a comparison with real paths fails
// visibly.
std::vector<std::string> strings(const JSONValue::Object& result, const std::string& key) {
  std::vector<std::string> out;
  auto found = result.find(key);
  if (found == result.end() || found->second.arrayValue() == nullptr) return out;
  for (const JSONValue& item : *found->second.arrayValue()) {
    out.push_back(item.stringValue() ? *item.stringValue() : "<not a string>");
  }
  return out;
}

// The recording is encoded once for the whole suite, and each test works on its own copy, so no
// test can see what another did to the audio or left beside it.
class ResplitVerbTest : public ::testing::Test {
 protected:
  // Runs before the first test. The results are held through static pointers, because a static
  // function has no fixture object to keep them in.
  static void SetUpTestSuite() {
    recordings_ = new klovi::testing::TempDir();
    long_ = new std::string(makeRecording(recordings_->path(), "long.m4a", 40));
  }
  static void TearDownTestSuite() {
    delete long_;
    delete recordings_;
  }

  void SetUp() override {
    box_.useDestinations("vault");
    fs::create_directories(box_.path("rec"));
    audio_ = box_.path("rec/all day.m4a");
    fs::copy_file(*long_, audio_);
    // Keeps the audio's bytes from before the run, so a test can show afterwards that the engine
    // did not touch them.
    audioBytes_ = readFile(audio_);
    // The transcript lies under the name the engine looks for beside the audio, so these tests
    // need no speech model.
    box_.write("rec/all day.m4a.transcript.json", fortyMinutes().document());
  }

  ProcessResult resplit(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "resplit"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The child runs in the sandbox root, so relative paths in arguments and manifests, such as
    // "rec/all day.m4a", start there. The engine's messages show them in full.
    return testing::runProcess(argv, "", box_.environment(), box_.path(""));
  }

  std::string ledger() const { return box_.state() + "/usage.jsonl"; }

  // Nothing of the run anywhere: no note, no state, nothing beside the
  // audio but its transcript, and the audio as it was.
  void expectNothingWritten(const ProcessResult& run) {
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(ImportSandbox::files(box_.vault()).empty());
    EXPECT_TRUE(ImportSandbox::files(box_.state()).empty());
    // The exact list also rules out the silence measurement file, which a successful run does
    // leave beside the audio.
    EXPECT_EQ(ImportSandbox::files(box_.path("rec")),
              (std::vector<std::string>{"all day.m4a", "all day.m4a.transcript.json"}));
  }

  static klovi::testing::TempDir* recordings_;
  static std::string* long_;
  // Has to be declared before `box_`, whose initializer uses its path. Members are built in order
  // of declaration and destroyed in reverse, so the folder also outlives the sandbox.
  klovi::testing::TempDir temp_;
  ImportSandbox box_{fs::path(temp_.path())};
  std::string audio_;
  std::string audioBytes_;
};

// The static members are defined here and stay null until SetUpTestSuite() fills them.
klovi::testing::TempDir* ResplitVerbTest::recordings_ = nullptr;
std::string* ResplitVerbTest::long_ = nullptr;

TEST_F(ResplitVerbTest, CommandLineMistakesGetTheirUsageAndStatus) {
  // This is valid JSON, but its `segments` is a number, so the file can be parsed and still not be
  // read as a transcript.
  box_.write("bad.json", "{\"segments\": 3}");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  // Status 1 stands for a mistake in the command line, and status 2 for an audio or transcript
  // file that is missing or cannot be used. The case with `--bogus` fixes the order: it names a
  // missing audio file as well, and the audio is reported.
  const std::vector<Case> cases = {
      {"no subcommand", {}, 1, kUsage},
      {"unknown subcommand", {"split"}, 1, "unknown resplit subcommand: split\n" + kUsage},
      {"candidates alone", {"candidates"}, 1, kCandidatesUsage},
      {"candidates with an option first", {"candidates", "--segments"}, 1, kCandidatesUsage},
      {"segments twice",
       {"candidates", audio_, "--segments", "--segments"},
       1,
       "resplit candidates: unexpected argument \"--segments\"\n" + kCandidatesUsage},
      {"unknown option",
       {"candidates", audio_, "--tr\"x"},
       1,
       "resplit candidates: unexpected argument \"--tr\\\"x\"\n" + kCandidatesUsage},
      {"transcript without a path",
       {"candidates", audio_, "--transcript"},
       1,
       "resplit candidates: --transcript needs a path\n" + kCandidatesUsage},
      {"transcript with an empty path",
       {"candidates", audio_, "--transcript", ""},
       1,
       "resplit candidates: --transcript needs a path\n" + kCandidatesUsage},
      {"audio missing",
       {"candidates", "rec/none.m4a"},
       2,
       "[resplit] audio missing: " + box_.path("rec/none.m4a") + "\n"},
      {"audio checked before the options",
       {"candidates", "rec/none.m4a", "--bogus"},
       2,
       "[resplit] audio missing: " + box_.path("rec/none.m4a") + "\n"},
      {"transcript given twice",
       {"candidates", audio_, "--transcript", "a", "--transcript", "b"},
       1,
       "resplit candidates: unexpected argument \"--transcript\"\n" + kCandidatesUsage},
      {"transcript missing",
       {"candidates", audio_, "--transcript", "none.json"},
       2,
       "[resplit] transcript missing: " + box_.path("none.json") + "\n"},
      {"transcript unreadable",
       {"candidates", audio_, "--transcript", "bad.json"},
       2,
       "[resplit] transcript JSON is unreadable: " + box_.path("bad.json") + "\n"},
      {"transcript without its audio",
       {"transcript"},
       1,
       "usage: klovi-engine resplit transcript <audio_path>\n"},
      {"transcript of a folder",
       {"transcript", "rec"},
       2,
       "[resplit] audio missing: " + box_.path("rec") + "\n"},
      {"apply without a manifest",
       {"apply"},
       1,
       "usage: klovi-engine resplit apply <manifest.json>\n"},
      {"apply with two",
       {"apply", "a.json", "b.json"},
       1,
       "usage: klovi-engine resplit apply <manifest.json>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult run = resplit(c.arguments);
    EXPECT_EQ(run.status, c.status);
    // Standard error is compared whole, so an extra progress line before the refusal would fail
    // the case too.
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  fs::remove(box_.path("bad.json"));
  // Standard output was already checked for each case, so a default result is passed and only the
  // folders are looked at.
  expectNothingWritten(ProcessResult{});
}

TEST_F(ResplitVerbTest, BadManifestsAreRefusedBeforeAnythingIsWritten) {
  // This transcript breaks off in the middle. The last case names it, and its manifest is
  // otherwise correct.
  box_.write("broken.json", "{\"segments\":");
  // `audio` and `fine` are correct fragments. A case puts one fault next to them, so the refusal
  // can only come from that fault.
  const std::string audio = R"("source_audio":"rec/all day.m4a")";
  const std::string fine = R"({"start":0,"destination":{"type":"new","path":"Vault/a.md"}})";
  struct Case {
    const char* name;
    std::string manifest;  // empty: no manifest file
    int status;
    std::string line;
  };
  // Faults in the manifest itself give status 1, while missing audio or an unusable transcript
  // gives status 2. Buckets are counted from 0 in the messages: the empty bucket after a correct
  // one is "bucket 1". An entry that is not an object makes the whole list count as no buckets.
  const std::vector<Case> cases = {
      {"no manifest", "", 1, "manifest is not a readable file: " + box_.path("m.json")},
      {"not JSON", "{\"buckets\":", 1, "manifest is not valid JSON: " + box_.path("m.json")},
      {"not an object", "[1]", 1, "manifest is not valid JSON: " + box_.path("m.json")},
      {"no source audio", R"({"buckets":[)" + fine + "]}", 1, "manifest must include source_audio"},
      {"empty source audio", R"({"source_audio":"","buckets":[)" + fine + "]}", 1,
       "manifest must include source_audio"},
      {"source audio missing", R"({"source_audio":"rec/x.m4a","buckets":[)" + fine + "]}", 2,
       "source audio missing: " + box_.path("rec/x.m4a")},
      {"no buckets", "{" + audio + "}", 1, "manifest has no buckets"},
      {"empty buckets", "{" + audio + R"(,"buckets":[]})", 1, "manifest has no buckets"},
      {"bucket not an object", "{" + audio + R"(,"buckets":[)" + fine + ",3]}", 1,
       "manifest has no buckets"},
      {"empty bucket", "{" + audio + R"(,"buckets":[)" + fine + ",{}]}", 1,
       "bucket 1 has no finite numeric `start`"},
      {"start as a string", "{" + audio + R"(,"buckets":[{"start":"0"}]})", 1,
       "bucket 0 has no finite numeric `start`"},
      {"start true", "{" + audio + R"(,"buckets":[{"start":true}]})", 1,
       "bucket 0 has no finite numeric `start`"},
      {"end true", "{" + audio + R"(,"buckets":[{"start":0,"end":true}]})", 1,
       "bucket 0 has a non-numeric `end` (use a number, or null for \"to the end of the "
       "recording\")"},
      {"no destination", "{" + audio + R"(,"buckets":[{"start":0,"end":null}]})", 1,
       "bucket 0 has no destination"},
      {"destination type with a capital",
       "{" + audio + R"(,"buckets":[{"start":0,"destination":{"type":"New","path":"a.md"}}]})", 1,
       "bucket 0: unknown destination: New"},
      {"marker without its id",
       "{" + audio +
           R"(,"buckets":[{"start":0,"destination":{"type":"marker","note_path":"a.md"}}]})",
       1, "bucket 0: unknown destination: marker destination needs `note_path` + `marker_id`"},
      {"transcript that does not decode",
       "{" + audio + R"(,"transcript_json":"broken.json","buckets":[)" + fine + "]}", 2,
       "transcript JSON is unreadable: " + box_.path("broken.json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest of the previous case has to go first, or the case without a manifest would read
    // it. Removing a file that does not exist is no error.
    fs::remove(box_.path("m.json"));
    if (!c.manifest.empty()) box_.write("m.json", c.manifest);
    ProcessResult run = resplit({"apply", "m.json"});
    EXPECT_EQ(run.status, c.status);
    // Only the end is compared, so other lines may come before the refusal.
    EXPECT_TRUE(run.err.ends_with("[resplit] " + c.line + "\n")) << run.err;
    // Checked after each case, so a file written by mistake is reported under the case that caused
    // it. Several cases contain a correct bucket, whose note must not appear either.
    expectNothingWritten(run);
  }
  // The helper compares file names in the folder; the bytes of the audio are compared here, once
  // for all the cases.
  EXPECT_EQ(readFile(audio_), audioBytes_);
}

TEST_F(ResplitVerbTest, FortyMinuteRecordingGetsItsCandidatesWithoutTranscribingAgain) {
  ProcessResult run = resplit({"candidates", "rec/all day.m4a", "--segments"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The shortened word matches both "transcribing" and "re-transcribing", so either log line would
  // fail the test.
  EXPECT_EQ(run.err.find("transcrib"), std::string::npos) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  EXPECT_EQ(ImportSandbox::text(result, "audio"), audio_);
  EXPECT_EQ(ImportSandbox::text(result, "transcript_json"), audio_ + ".transcript.json");
  const Talk talk = fortyMinutes();
  // The expected count comes from a second, identical conversation: 100 budget, 113 hiring, 69
  // roadmap and 50 launch turns plus three single sentences, 335 in all.
  EXPECT_EQ(result.at("segment_count"), JSONValue::integer(static_cast<std::int64_t>(talk.size())));
  EXPECT_EQ(result.at("duration_seconds").numericValue(), 2399.5);  // the last turn's end
  ASSERT_NE(result.at("segments").arrayValue(), nullptr);
  EXPECT_EQ(result.at("segments").arrayValue()->size(), talk.size());

  const JSONValue::Array* candidates = result.at("candidates").arrayValue();
  // The array is used through a pointer below, so a missing or wrongly typed list has to end the
  // test here.
  ASSERT_NE(candidates, nullptr);
  std::vector<std::pair<double, std::string>> found;
  for (const JSONValue& candidate : *candidates) {
    const JSONValue::Object& object = *candidate.objectValue();
    found.emplace_back(*object.at("t").numericValue(), *object.at("reason").stringValue());
  }
  // A spoken cue is placed at the end of its sentence, a silence at the start of the next turn:
  // the thanks end at 604, and 604 + 95 gives 699. The 3-second pause after 1380 is too short to
  // be listed.
  const std::vector<std::pair<double, std::string>> expected = {
      {604, "dialogue:'thanks for your time'"},
      {699, "silence_gap_95s"},
      {1380, "dialogue:'moving on'"},
      {1800, "dialogue:'I gotta jump/hop'"},
      {2100, "silence_gap_300s"},
  };
  EXPECT_EQ(found, expected);
  // The microphone's silences were measured once and kept beside the audio.
  EXPECT_TRUE(fs::exists(audio_ + ".silence-session.json"));
  EXPECT_EQ(readFile(audio_), audioBytes_);
}

// One manifest covers a new note, a discarded range, a profile delivery, a marker note and a range
// past the end, so the test also shows how they affect each other's numbering and counts.
TEST_F(ResplitVerbTest, ApplyTurnsTheRecordingIntoPieceNotesInTheVault) {
  box_.write("Vault/All day.md", "# All day\nraw notes\n");
  // There is text on both sides of the marker, so the test can tell an insertion at the marker
  // from an overwritten or appended note.
  box_.write("Vault/Launch.md", "# Launch\n<!-- SPLIT_HERE -->\nafter\n");
  // The second bucket lies inside the range of the first, in the pause between 604 and 699, so it
  // has no segments. The last one starts at 5000, long after the final turn at 2399.5. The spaces
  // around the marker and the title are there to be trimmed.
  box_.write("m.json",
             R"({"source_audio":"rec/all day.m4a","source_note":"Vault/All day.md",)"
             R"("source_marker":" REC_1 ","source_started_at":1700000000,)"
             R"("archive_dir":"archive","buckets":[)"
             R"({"start":0,"end":699,"destination":{"type":"new","path":"Vault/Meetings"}},)"
             R"({"start":650,"end":660,"destination":{"type":"discard"}},)"
             R"({"start":699,"end":1800,"title":" Hiring and roadmap ",)"
             R"("destination":{"type":"profile","profile_id":"vault"}},)"
             R"({"start":1800,"end":null,"destination":{"type":"marker",)"
             R"("note_path":"Vault/Launch.md","marker_id":"SPLIT_HERE"}},)"
             R"({"start":5000,"destination":{"type":"new","path":"Vault/late.md"}}]})");
  ProcessResult run = resplit({"apply", "m.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  const std::vector<std::string> written = strings(result, "written");
  // Five buckets give three notes: the discarded one and the one past the end add nothing to the
  // list.
  ASSERT_EQ(written.size(), 3u) << run.out;
  // The path "Vault/Meetings" has no file name ending in .md, so it is taken as a folder and the
  // note gets a name from its bucket number, counted from 1.
  EXPECT_EQ(written[0], box_.vault() + "/Meetings/recording-segment-1.md");
  // The profile delivery chooses the file name itself, so only the folder is checked.
  EXPECT_TRUE(written[1].starts_with(box_.vault() + "/")) << written[1];
  EXPECT_EQ(written[2], box_.vault() + "/Launch.md");
  EXPECT_FALSE(result.contains("queued"));
  EXPECT_NE(run.err.find("[resplit] bucket 4 has no segments; skipping\n"), std::string::npos);
  EXPECT_NE(run.err.find("[resplit] bucket 1: range 10:50-11:00 segments=0 dest=discard\n"),
            std::string::npos)
      << run.err;

  // Each note names the whole recording and its own stretch of it.
  const std::vector<std::string> ranges = {"00:00-11:39", "11:39-30:00", "30:00-end"};
  // The ranges are the bucket bounds in minutes and seconds: 699 is 11 × 60 + 39, so 11:39, and
  // 1800 is 30:00. An `end` of null is written as "end".
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(written[i]);
    const std::string note = readFile(written[i]);
    EXPECT_NE(note.find("source_audio: \"" + audio_ + "\"\n"), std::string::npos);
    EXPECT_NE(note.find("source_range: " + ranges[i] + "\ngenerated_by: klovi-resplit\n"),
              std::string::npos);
  }
  EXPECT_NE(readFile(written[0]).find("I will draft item 1 for the budget"), std::string::npos);
  // The first hiring turn starts at 699, exactly where this bucket ends. It must go to the next
  // piece and not appear in both.
  EXPECT_EQ(readFile(written[0]).find("hiring"), std::string::npos);
  EXPECT_NE(readFile(written[1]).find("title: \"Hiring and roadmap\""), std::string::npos);
  // The piece stands where the marker comment was, below the heading. It is called segment 4
  // because the number is the bucket's place in the manifest, not a count of written notes.
  EXPECT_TRUE(readFile(written[2]).starts_with("# Launch\n---\ntitle: \"recording-segment-4\""));
  EXPECT_TRUE(readFile(written[2]).ends_with("\nafter\n"));

  // One line per piece, stamped at the recording's time, and the split.
  const std::vector<std::string> pieces = linesWith(ledger(), "\"source\":\"split\"");
  ASSERT_EQ(pieces.size(), 3u);
  // Each stamp is `source_started_at` plus the bucket's start: 1700000000 + 699 gives 1700000699,
  // and + 1800 gives 1700001800.
  EXPECT_TRUE(pieces[0].starts_with(R"({"ts":1700000000,"dur_sec":)")) << pieces[0];
  EXPECT_TRUE(pieces[1].starts_with(R"({"ts":1700000699,)")) << pieces[1];
  EXPECT_TRUE(pieces[2].starts_with(R"({"ts":1700001800,)")) << pieces[2];
  EXPECT_NE(pieces[0].find("\"target\":\"" + written[0] + "\""), std::string::npos);
  EXPECT_NE(pieces[0].find("\"marker\":\"SPLIT_"), std::string::npos);
  EXPECT_NE(pieces[0].find("\"status\":\"ok\",\"summary\":\"skipped\""), std::string::npos);
  const std::vector<std::string> split = linesWith(ledger(), "\"event\":\"split\"");
  ASSERT_EQ(split.size(), 1u);
  // The split has a line of its own, with the source note as target and the trimmed marker.
  // `pieces` counts the three written notes, not the five buckets.
  EXPECT_NE(split[0].find(R"("target":")" + box_.vault() + R"(/All day.md","audio":")" + audio_ +
                          R"(","marker":"REC_1","event":"split","pieces":3,"archived":true})"),
            std::string::npos)
      << split[0];

  // The split note is archived with the pieces it became, then removed.
  EXPECT_FALSE(fs::exists(box_.vault() + "/All day.md"));
  const std::vector<std::string> archived = ImportSandbox::files(box_.path("archive"));
  ASSERT_EQ(archived.size(), 1u);
  const std::string copy = readFile(box_.path("archive/" + archived[0]));
  EXPECT_TRUE(archived[0].starts_with("All day-pre-split-")) << archived[0];
  // The archived copy lists the written notes in bucket order in its front matter, and the
  // original text follows unchanged.
  EXPECT_NE(copy.find("split_into:\n  - \"" + written[0] + "\"\n  - \"" + written[1] +
                      "\"\n  - \"" + written[2] + "\"\n---\n\n# All day\nraw notes\n"),
            std::string::npos)
      << copy;

  // The audio is never cut; the run leaves no record behind.
  EXPECT_EQ(readFile(audio_), audioBytes_);
  EXPECT_EQ(ImportSandbox::files(box_.path("rec")),
            (std::vector<std::string>{"all day.m4a", "all day.m4a.silence-session.json",
                                      "all day.m4a.transcript.json"}));
  // The folder of run records may be missing or empty. Existence is tested first, because asking
  // whether a missing folder is empty would throw.
  EXPECT_FALSE(fs::exists(box_.state() + "/resplit-runs") &&
               !fs::is_empty(box_.state() + "/resplit-runs"));
}

// The three buckets show the three outcomes of a stopped run: the first is kept, the second fails
// and the third is not attempted.
TEST_F(ResplitVerbTest, FailedPieceStopsTheRunAndKeepsEarlierPieces) {
  box_.write("Vault/All day.md", "notes");
  // A file at this path makes it impossible to create the folder for the second note, whatever
  // rights the test runs with.
  box_.write("Vault/blocker", "a file where a folder should be");
  box_.write(
      "m.json",
      R"({"source_audio":"rec/all day.m4a","source_note":"Vault/All day.md",)"
      R"("buckets":[)"
      R"({"start":0,"end":699,"destination":{"type":"new","path":"Vault/one.md"}},)"
      R"({"start":699,"end":1800,"destination":{"type":"new","path":"Vault/blocker/two.md"}},)"
      R"({"start":1800,"destination":{"type":"new","path":"Vault/three.md"}}]})");
  ProcessResult run = resplit({"apply", "m.json"});
  // Status 3 tells a run that stopped partway from one refused at the start, and the result line
  // still lists what was written.
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(strings(ImportSandbox::result(run), "written"),
            std::vector<std::string>{box_.vault() + "/one.md"});
  EXPECT_NE(run.err.find("[resplit] write failed: " + box_.vault() + "/blocker/two.md: "),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(box_.vault() + "/three.md"));
  // The source note stays where it was, because part of the recording has not reached any note.
  EXPECT_EQ(readFile(box_.vault() + "/All day.md"), "notes");
  EXPECT_EQ(linesWith(ledger(), "\"source\":\"split\"").size(), 1u);
  // The finished piece has its ledger line, but the split as a whole is not recorded.
  EXPECT_TRUE(linesWith(ledger(), "\"event\":\"split\"").empty());
}

// A queued piece is not yet a note. Archiving the source at this point would leave the vault with
// neither, so it has to stay.
TEST_F(ResplitVerbTest, QueuedPiecesLeaveTheSourceNoteInPlace) {
  box_.write("Vault/All day.md", "notes");
  box_.write("m.json",
             R"({"source_audio":"rec/all day.m4a","source_note":"Vault/All day.md",)"
             R"("buckets":[{"start":0,"destination":{"type":"profile","profile_id":"notion"}}]})");
  ProcessResult run = resplit({"apply", "m.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  EXPECT_TRUE(strings(result, "written").empty());
  ASSERT_EQ(strings(result, "queued").size(), 1u);
  EXPECT_NE(run.err.find("no bucket produced a note; leaving the original in place: " +
                         box_.vault() + "/All day.md"),
            std::string::npos);
  EXPECT_EQ(readFile(box_.vault() + "/All day.md"), "notes");
  const std::vector<std::string> pieces = linesWith(ledger(), "\"source\":\"split\"");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NE(pieces[0].find("\"status\":\"queued\""), std::string::npos);
  // There is no target path to record for a queued piece. Its marker ties the ledger line to the
  // entry in the `queued` list instead.
  EXPECT_EQ(pieces[0].find("\"target\""), std::string::npos);
  EXPECT_NE(pieces[0].find("\"marker\":\"" + strings(result, "queued")[0] + "\""),
            std::string::npos);
}

// The summary request of the second piece never gets an answer: the run is
// killed while it waits, after its first piece is written and recorded.
TEST_F(ResplitVerbTest, RunKilledMidwayFinishesOnTheNextRunWithoutRepeats) {
  std::string answer;
  // Writes the answer as a quoted JSON string with its line breaks escaped, so it can be put into
  // the response body as it is.
  json::appendString(answer, "**TL;DR:** Budget talk.\n\n## Summary\nok",
                     json::WritePolicy::canonical());
  const std::string body = R"({"choices":[{"message":{"role":"assistant","content":)" + answer +
                           R"(},"finish_reason":"stop"}]})";
  // The server's handler opens this gate to tell the test that the second request has arrived. It
  // is declared before the server, so it outlives the handler that refers to it.
  klovi::testing::Gate second;
  LoopbackServer server;
  server.server().Post("/v1/chat/completions",
                       [&](const httplib::Request& req, httplib::Response& res) {
                         // Only the second piece, from 699 to 1800, contains the word "hiring", so
                         // its request alone is held back. The request for the first piece is
                         // answered at once.
                         if (req.body.find("hiring") != std::string::npos) {
                           second.open();
                           server.gate().wait();
                         }
                         res.set_content(body, "application/json");
                       });
  server.start();
  // With this setting gone the run asks for summaries, and the endpoint below sends those requests
  // to the server above.
  box_.settings.erase("SUMMARIZE_ENABLED");
  box_.settings["OLLAMA_ENDPOINT"] = server.url("");
  box_.write("Vault/All day.md", "notes");
  box_.write("m.json",
             R"({"source_audio":"rec/all day.m4a","source_note":"Vault/All day.md",)"
             R"("buckets":[)"
             R"({"start":0,"end":699,"destination":{"type":"new","path":"Vault/one.md"}},)"
             R"({"start":699,"end":1800,"destination":{"type":"profile","profile_id":"vault"}},)"
             R"({"start":1800,"destination":{"type":"new","path":"Vault/three.md"}}]})");

  std::vector<std::string> argv = {KLOVI_ENGINE_BINARY, "resplit", "apply", "m.json"};
  // Started directly and not through resplit(), which would wait for the child to end. Its output
  // is discarded, so it cannot block on a full pipe while the test waits.
  klovi::testing::ChildProcess child(argv, {.env = box_.environment(),
                                            .in = klovi::testing::Stdio::discard(),
                                            .out = klovi::testing::Stdio::discard(),
                                            .err = klovi::testing::Stdio::discard(),
                                            .dir = box_.path("")});
  // Once the second request has arrived, the first piece is finished, because the buckets are
  // handled in order. This makes the moment of the kill certain without a timed sleep.
  ASSERT_TRUE(second.waitFor(120));
  // SIGKILL cannot be caught, so the engine has no chance to clean up. What the next run knows
  // must already be on disk.
  child.kill(SIGKILL);
  // A child ended by a signal is reported as 128 plus the signal number, here 128 + 9 = 137.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  // Releases the handler that is still waiting and lets the second run's request for the same
  // piece through.
  server.gate().open();
  ASSERT_EQ(ImportSandbox::files(box_.vault()), (std::vector<std::string>{"All day.md", "one.md"}));
  // Keeps the first note's text, to show later that the second run did not write it again.
  const std::string first = readFile(box_.vault() + "/one.md");

  ProcessResult rerun = resplit({"apply", "m.json"});
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_NE(rerun.err.find("[resplit] resuming an unfinished run of this manifest\n"),
            std::string::npos);
  const std::vector<std::string> written = strings(ImportSandbox::result(rerun), "written");
  // The result lists all three pieces, including the one made by the killed run, so a caller gets
  // the complete list from the run that finishes.
  ASSERT_EQ(written.size(), 3u) << rerun.out;
  EXPECT_EQ(written[0], box_.vault() + "/one.md");
  EXPECT_EQ(written[2], box_.vault() + "/three.md");
  EXPECT_EQ(readFile(written[0]), first);
  // Three notes and the archive: nothing twice.
  std::vector<std::string> notes = ImportSandbox::files(box_.vault());
  // The manifest names no archive folder, so the archive lies inside the vault. It is left out
  // here and counted separately below.
  std::erase_if(notes, [](const std::string& name) { return name.starts_with("_archive/"); });
  EXPECT_EQ(notes.size(), 3u) << ::testing::PrintToString(notes);
  // Three piece lines and one split line over both runs: the first piece is not recorded a second
  // time.
  EXPECT_EQ(linesWith(ledger(), "\"source\":\"split\"").size(), 3u);
  EXPECT_EQ(linesWith(ledger(), "\"event\":\"split\"").size(), 1u);
  EXPECT_EQ(ImportSandbox::files(box_.vault() + "/_archive").size(), 1u);
  // The title comes from the TL;DR of the served answer, without its full stop: "Budget talk."
  // becomes "Budget talk".
  EXPECT_NE(readFile(written[0]).find("title: \"Budget talk\""), std::string::npos);

  // Finished: the same manifest now is a new split.
  EXPECT_TRUE(!fs::exists(box_.state() + "/resplit-runs") ||
              fs::is_empty(box_.state() + "/resplit-runs"));
}

// A run stopped right after it wrote a note, before the note's ledger line:
// its record names the note it planned. The next run takes that note as
// written (its content is the planned one) and makes only what is missing;
// a planned note that never reached the disk is made.
TEST_F(ResplitVerbTest, NotePlannedAndWrittenBeforeACrashIsNotWrittenAgain) {
  // The same text goes into the file and into the record, so the engine finds the record to be
  // about this manifest.
  const std::string manifest =
      R"({"source_audio":"rec/all day.m4a","buckets":[)"
      R"({"start":0,"end":699,"destination":{"type":"new","path":"Vault/one.md"}},)"
      R"({"start":699,"destination":{"type":"new","path":"Vault/two.md"}}]})";
  box_.write("m.json", manifest);
  // No real run would produce this text, so it would be visible at once if the engine wrote the
  // note again.
  box_.write("Vault/one.md", "THE NOTE THE STOPPED RUN WROTE");
  // Only the state folder is set. It is the sandbox's own, so the record is saved where the child
  // process looks for it.
  platform::FixedEnvironment env(
      std::map<std::string, std::string>{{"KLOVI_STATE_DIR", box_.state()}});
  // Builds the record in this process to get a state that a kill could hardly hit on purpose. The
  // two numbers at the end return in the markers checked below.
  ResplitRunRecord record = ResplitRunRecord::open(platform::FileSystem::posix(), env,
                                                   box_.path("m.json"), manifest, 1700000000, 77);
  record.pieces[0].plannedPath = box_.vault() + "/one.md";
  // The digest is taken of exactly the text on disk, which is how the next run recognises the note
  // as the planned one.
  record.pieces[0].plannedDigest = ResplitRunRecord::digest("THE NOTE THE STOPPED RUN WROTE");
  record.pieces[0].summaryWord = "skipped";
  // This piece has a planned path but no file, as if the run had stopped just before writing. A
  // plan alone must not count as a written note.
  record.pieces[1].plannedPath = box_.vault() + "/two.md";
  record.pieces[1].plannedDigest = ResplitRunRecord::digest("never written");
  ASSERT_TRUE(record.save(platform::FileSystem::posix()));

  ProcessResult run = resplit({"apply", "m.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(strings(ImportSandbox::result(run), "written"),
            (std::vector<std::string>{box_.vault() + "/one.md", box_.vault() + "/two.md"}));
  EXPECT_NE(run.err.find("[resplit] bucket 0 was written by an earlier run: " + box_.vault() +
                         "/one.md\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(readFile(box_.vault() + "/one.md"), "THE NOTE THE STOPPED RUN WROTE");
  // The missing note is made from the recording, starting at 699 seconds, or 11:39. Its content
  // need not match the digest that was planned for it.
  EXPECT_NE(readFile(box_.vault() + "/two.md").find("source_range: 11:39-end"), std::string::npos);
  // The exact list shows that no second note was made under another name beside "one.md".
  EXPECT_EQ(ImportSandbox::files(box_.vault()), (std::vector<std::string>{"one.md", "two.md"}));
  const std::vector<std::string> pieces = linesWith(ledger(), "\"source\":\"split\"");
  ASSERT_EQ(pieces.size(), 2u);
  // The markers are built from the record's two numbers and the piece number counted from 1. The
  // resumed run keeps those numbers, and the first piece gets the ledger line the stopped run did
  // not write.
  EXPECT_NE(pieces[0].find("\"marker\":\"SPLIT_1700000000_77_1\""), std::string::npos);
  EXPECT_NE(pieces[1].find("\"marker\":\"SPLIT_1700000000_77_2\""), std::string::npos);
}

}  // namespace
}  // namespace klovi::engine
