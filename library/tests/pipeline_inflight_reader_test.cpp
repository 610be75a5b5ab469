/*
 * Checks how status files of running pipeline jobs are read, judged and cleaned up. A file is
 * named after its marker and holds key=value lines; parse() judges it live, stale or unreadable,
 * and read() does this for a whole folder, returns the live runs newest first and, if asked,
 * removes the stale files. Small table tests cover labels, percentages and markers. The later
 * tests put writers in competition with the pruning, first at exact points through file system
 * wrappers and then with a real child process, to show that a freshly replaced file is never lost.
 */
#include "klovi/library/pipeline_inflight_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "klovi/library/bounded_directory.h"
#include "klovi/library/pipeline_phase.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_system_wrapper.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/child_role.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::library {
namespace {

using Kind = PipelineInflightReader::Parsed::Kind;
using Fields = std::map<std::string, std::string>;

// A fixed present, equal to the time inside kMeeting, so a run with that marker has an age of 0
// unless started_at says otherwise.
constexpr double kNow = 1'700'000'000;
constexpr std::int32_t kLivePid = 4242;
const std::string kMeeting = "TRANSCRIPT_PENDING_1700000000_7";

// Stands in for the check on real processes, so the results do not depend on what happens to run
// on the machine.
bool alive(std::int32_t pid) { return pid == kLivePid; }

// Replaces a status file the way the pipeline and the import queue do: a new
// dot-named file renamed over it, so the replacement has a new inode.
void replaceWhole(const std::string& path, const std::string& text) {
  // The path must contain a slash. The temporary file goes into the same folder, because a rename
  // is atomic only within one file system. Its leading dot keeps the reader from taking it for a
  // status file.
  const auto slash = path.rfind('/');
  const std::string temp = path.substr(0, slash) + "/.writer." + path.substr(slash + 1);
  klovi::testing::writeFile(temp, text);
  if (::rename(temp.c_str(), path.c_str()) != 0) ADD_FAILURE() << "rename " << path;
}

class InflightTest : public ::testing::Test {
 protected:
  InflightTest() { ::mkdir(folder().c_str(), 0700); }
  std::string folder() const { return PipelineInflightReader::directory(state_.path()); }
  std::string at(const std::string& name) const { return folder() + "/" + name; }
  // Writes the file in place, which is enough while nothing else uses the folder; tests with a
  // competing writer use replaceWhole.
  void put(const std::string& name, const std::string& text) {
    klovi::testing::writeFile(at(name), text);
  }
  // Reads with the fixed time and the fake liveness check. Passing another file system lets a test
  // step in between the reader's operations.
  std::vector<PipelineInflightRun> read(bool prune, platform::FileSystem* fs = nullptr) {
    return PipelineInflightReader::read(fs ? *fs : fs_, random_, state_.path(), kNow, alive, prune);
  }
  // Keeps the order in which the reader returned the runs.
  std::vector<std::string> markers(bool prune = false) {
    std::vector<std::string> out;
    for (const auto& run : read(prune)) out.push_back(run.marker);
    return out;
  }
  bool exists(const std::string& name) const { return ::access(at(name).c_str(), F_OK) == 0; }

  klovi::testing::TempDir state_;
  platform::FileSystem& fs_ = platform::FileSystem::posix();
  // The fixed seed makes whatever the reader draws from it the same on every run.
  platform::SeededRandom random_{7};
};

// The stage decides before the phase, and the percentage shows only while transcribing.
TEST(PipelinePhase, LabelsTable) {
  using O = std::optional<std::string_view>;
  struct Case {
    std::string phase;
    std::optional<int> percent;
    O stage;
    std::string expected;
  };
  // A download of the model has its own text only together with the stage "transcribing". Stages
  // are case-sensitive: "Transcribing" is not known, so the phase "queued" decides. "uploading"
  // with 50 shows no number, since only transcription phases do. Percentages outside the range are
  // clamped, so 250 shows as 100% and -3 as 0%.
  const std::vector<Case> cases = {
      {"downloading-model", std::nullopt, "transcribing", "Downloading speech model\u2026"},
      {"downloading-model", std::nullopt, std::nullopt, "Summarizing\u2026"},
      {"queued", 40, "summarizing", "Summarizing\u2026"},
      {"summarizing", std::nullopt, std::nullopt, "Summarizing\u2026"},
      {"queued", std::nullopt, std::nullopt, "Queued"},
      {"queued", std::nullopt, "Transcribing", "Queued"},
      {"uploading", 50, std::nullopt, "Working\u2026"},
      {"transcribing", std::nullopt, std::nullopt, "Transcribing\u2026"},
      {"model-preparing", 42, std::nullopt, "Transcribing 42%"},
      {"finishing", 100, std::nullopt, "Transcribing 100%"},
      {"other", 250, "transcribing", "Transcribing 100%"},
      {"other", -3, "transcribing", "Transcribing 0%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PipelinePhase::label(c.phase, c.percent, c.stage), c.expected) << c.phase;
  }
}

TEST(PipelinePhase, PercentTable) {
  // One to three digits with a value up to 100 are accepted, so "007" is 7. "0050" fails because
  // of its four digits although its value would fit. Signs, spaces and a percent sign are refused,
  // not skipped.
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"0", 0},
      {"100", 100},
      {"007", 7},
      {"42", 42},
      {"101", std::nullopt},
      {"1000", std::nullopt},
      {"0050", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"", std::nullopt},
      {"5%", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(PipelinePhase::unsignedPercent(text), expected) << text;
  }
}

// A marker is one of two prefixes followed by exactly two groups of digits. An import marker must
// also be a valid one, so "import_1_2" and the name with a trailing space are neither.
TEST(PipelineInflightReader, MarkersTable) {
  struct Case {
    std::string marker;
    bool valid;
    bool import;
    std::optional<double> time;
  };
  // The time is the first group of digits, up to 999999999999. One more makes 1000000000000, which
  // leaves the marker valid but without a time, so the two questions need separate answers.
  const std::vector<Case> cases = {
      {"TRANSCRIPT_PENDING_1700000000_7", true, false, 1700000000},
      {"IMPORT_12_3", true, true, 12},
      {"TRANSCRIPT_PENDING_999999999999_1", true, false, 999999999999},
      {"TRANSCRIPT_PENDING_1000000000000_1", true, false, std::nullopt},
      {"TRANSCRIPT_PENDING_JOINED_1_2", false, false, std::nullopt},
      {"TRANSCRIPT_PENDING_1a_2", false, false, std::nullopt},
      {"TRANSCRIPT_PENDING_1_2_3", false, false, std::nullopt},
      {"TRANSCRIPT_PENDING_1_", false, false, std::nullopt},
      {"IMPORT__2", false, false, std::nullopt},
      {"import_1_2", false, false, std::nullopt},
      {"IMPORT_1_2 ", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PipelineInflightReader::isValidMarker(c.marker), c.valid) << c.marker;
    EXPECT_EQ(PipelineInflightReader::isImportMarker(c.marker), c.import) << c.marker;
    EXPECT_EQ(PipelineInflightReader::markerTimestamp(c.marker), c.time) << c.marker;
  }
}

// Stale and unreadable must stay apart, because pruning deletes stale files and leaves unreadable
// ones alone.
TEST(PipelineInflightReader, JudgingOneFileTable) {
  const std::string pid = "pid=" + std::to_string(kLivePid);
  struct Case {
    std::string marker;
    Fields fields;
    Kind expected;
  };
  // Process id 2147483648 is one more than a signed 32-bit number can hold. A started_at of
  // 1699956800 is 43,200 seconds, or 12 hours, before kNow and still live; one second earlier is
  // stale, and so is 43,201 seconds in the future. In the last row the marker's own time is used
  // and is far too old. A marker field, if present, must agree with the file name.
  const std::vector<Case> cases = {
      {kMeeting, {{"pid", "4242"}, {"phase", "queued"}}, Kind::live},
      {kMeeting, {{"pid", "+4242"}, {"phase", "queued"}, {"marker", kMeeting}}, Kind::live},
      {kMeeting,
       {{"pid", "4242"}, {"phase", "queued"}, {"marker", "IMPORT_1_2"}},
       Kind::unreadable},
      {"TRANSCRIPT_PENDING_JOINED_1700000000_7",
       {{"pid", "4242"}, {"phase", "q"}},
       Kind::unreadable},
      {"TRANSCRIPT_PENDING_1000000000000_7", {{"pid", "4242"}, {"phase", "q"}}, Kind::unreadable},
      {kMeeting, {{"phase", "queued"}}, Kind::unreadable},
      {kMeeting, {{"pid", "4242 "}, {"phase", "queued"}}, Kind::unreadable},
      {kMeeting, {{"pid", "2147483648"}, {"phase", "queued"}}, Kind::unreadable},
      {kMeeting, {{"pid", "4242"}, {"phase", ""}}, Kind::unreadable},
      {kMeeting, {{"pid", "4242"}}, Kind::unreadable},
      // Liveness is judged before the phase.
      {kMeeting, {{"pid", "99"}}, Kind::stale},
      {kMeeting, {{"pid", "0"}, {"phase", "queued"}}, Kind::stale},
      {kMeeting, {{"pid", "4242"}, {"phase", "q"}, {"started_at", "1699956800"}}, Kind::live},
      {kMeeting, {{"pid", "4242"}, {"phase", "q"}, {"started_at", "1699956799"}}, Kind::stale},
      {kMeeting, {{"pid", "4242"}, {"phase", "q"}, {"started_at", "1700043201"}}, Kind::stale},
      // An unusable started_at falls back to the marker's time.
      {kMeeting, {{"pid", "4242"}, {"phase", "q"}, {"started_at", "-5"}}, Kind::live},
      {"TRANSCRIPT_PENDING_1600000000_7", {{"pid", "4242"}, {"phase", "q"}}, Kind::stale},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PipelineInflightReader::parse(c.fields, c.marker, kNow, alive).kind, c.expected)
        << c.marker << " " << ::testing::PrintToString(c.fields);
  }
}

// Values that do not fit are dropped one by one while the run itself stays live.
TEST(PipelineInflightReader, LiveRunFieldsAsTheWriterGaveThem) {
  const auto meeting = PipelineInflightReader::parse({{"pid", "4242"},
                                                      {"phase", "transcribing"},
                                                      {"pct", "0050"},
                                                      {"stage", "Transcribing"},
                                                      {"audio", "~/a.m4a"},
                                                      {"target", "/vault/n.md"},
                                                      {"source", "import"},
                                                      {"input", "/in.txt"},
                                                      {"updated_at", "1"}},
                                                     kMeeting, kNow, alive);
  ASSERT_EQ(meeting.kind, Kind::live);
  // Percent is absent because "0050" has four digits, stage because of its capital letter, and
  // audio because "~/a.m4a" is no absolute path. The source stays "recording" whatever the file
  // says, since the marker is no import marker, and for the same reason the input is not kept.
  EXPECT_EQ(*meeting.run, (PipelineInflightRun{.marker = kMeeting,
                                               .pid = 4242,
                                               .phase = "transcribing",
                                               .startedAt = kNow,
                                               .recordedAt = kNow,
                                               .target = "/vault/n.md",
                                               .source = HistorySource::recording}));
  EXPECT_EQ(meeting.run->label(), "Transcribing\u2026");

  // For an import the source and input fields do count. started_at lies 100 seconds after kNow,
  // which is tolerated, while recordedAt still comes from the marker. The relative audio path is
  // dropped.
  const auto import = PipelineInflightReader::parse({{"pid", "4242"},
                                                     {"phase", "summarizing"},
                                                     {"pct", "100"},
                                                     {"stage", "summarizing"},
                                                     {"started_at", "1700000100"},
                                                     {"source", "import"},
                                                     {"input", "/in.txt"},
                                                     {"audio", "rel.m4a"}},
                                                    "IMPORT_1699999000_2", kNow, alive);
  ASSERT_EQ(import.kind, Kind::live);
  EXPECT_EQ(*import.run, (PipelineInflightRun{.marker = "IMPORT_1699999000_2",
                                              .pid = 4242,
                                              .phase = "summarizing",
                                              .percent = 100,
                                              .stage = "summarizing",
                                              .startedAt = 1700000100,
                                              .recordedAt = 1699999000,
                                              .source = HistorySource::importText,
                                              .input = "/in.txt"}));
  // Only the exact word "import" means a text import. Other spellings, an empty value and, below,
  // a missing field all count as an audio import.
  for (const char* source : {"import-audio", "Import", ""}) {
    EXPECT_EQ(PipelineInflightReader::parse({{"pid", "4242"}, {"phase", "q"}, {"source", source}},
                                            "IMPORT_1699999000_2", kNow, alive)
                  .run->source,
              HistorySource::importAudio)
        << source;
  }
  EXPECT_EQ(PipelineInflightReader::parse({{"pid", "4242"}, {"phase", "q"}}, "IMPORT_1699999000_2",
                                          kNow, alive)
                .run->source,
            HistorySource::importAudio);
}

// While the engine waits for its speech model the pipeline keeps the
// engine's wait object: the run carries its facts, and anything else there
// reads as no wait.
TEST(PipelineInflightReader, AModelWaitIsReadWithItsFacts) {
  // Kept in a variable because the path has to appear both in the JSON value and in the expected
  // sentence.
  const std::string folder =
      "/h/Documents/huggingface/models/velmarin/sondrel-coreml/"
      "openai_whisper-tiny";
  const auto waiting = PipelineInflightReader::parse(
      {{"pid", "4242"},
       {"phase", "downloading-model"},
       {"stage", "transcribing"},
       {"model_wait",
        R"({"bytes":77691713,"fault":"no network connection to the model hub",)"
        R"("file":"ggml-tiny.bin","folder":")" +
            folder + R"(","hub_reachable":false,"model":"tiny","retry_in":60,"size":"78 MB"})"}},
      kMeeting, kNow, alive);
  ASSERT_EQ(waiting.kind, Kind::live);
  // ASSERT, because the lines below look inside the optional value.
  ASSERT_TRUE(waiting.run->modelWait);
  EXPECT_EQ(waiting.run->modelWait->model, "tiny");
  EXPECT_EQ(waiting.run->modelWait->folder, folder);
  EXPECT_FALSE(waiting.run->modelWait->hubReachable);
  EXPECT_EQ(waiting.run->modelWait->retryIn, 60);
  // With the hub unreachable the sentence gives that as the cause and leaves out the fault text.
  // The file is downloaded under one name but has to be stored under another, so the sentence
  // names both.
  EXPECT_EQ(waiting.run->modelWait->sentence(),
            "The model hub can't be reached, so the speech model tiny (78 MB) can't be "
            "downloaded yet. Klovi keeps trying; putting ggml-tiny.bin in " +
                folder + " as ggml-model.bin ends the wait.");
  // An incomplete object such as one with only a model counts as no wait, the same as text that is
  // not JSON. The run is still returned, so a bad value here does not hide a running job.
  for (const char* value : {"", "{}", R"({"model":"tiny"})", "[1]", "not json"}) {
    EXPECT_EQ(PipelineInflightReader::parse(
                  {{"pid", "4242"}, {"phase", "downloading-model"}, {"model_wait", value}},
                  kMeeting, kNow, alive)
                  .run->modelWait,
              std::nullopt)
        << value;
  }
}

TEST(SpeechModelWait, AnotherFaultIsSaidAsItIs) {
  // The raw strings need the extra delimiter j because the text contains a closing bracket
  // followed by a quote, which would end a plain raw string. The object has no hub_reachable,
  // which counts as reachable, and no file name, so the sentence says "the model" instead.
  const auto wait = SpeechModelWait::parse(
      R"j({"fault":"the model hub answered with an error (HTTP 503)","folder":"/m/f",)j"
      R"j("model":"base","size":"150 MB"})j");
  ASSERT_TRUE(wait);
  EXPECT_TRUE(wait->hubReachable);
  EXPECT_EQ(wait->sentence(),
            "The speech model base (150 MB) didn't download: the model hub answered with an "
            "error (HTTP 503). Klovi keeps trying; putting the model in /m/f as ggml-model.bin "
            "ends the wait.");
}

TEST_F(InflightTest, FolderIsReadNewestFirstSkippingWhatIsNoStatusFile) {
  EXPECT_TRUE(read(false).empty());
  // Two phase lines, to see which one wins.
  const std::string body = "pid=4242\nphase=queued\nphase=summarizing\n";
  // The first four names are status files and the other four are not: one starts with a dot, one
  // ends in .tmp, one is a leftover prune name and one has no suffix. Runs of the same second are
  // ordered by marker as plain text, descending, so _9 comes before _10 and the import marker
  // comes last among them.
  for (const char* name :
       {"TRANSCRIPT_PENDING_1700000000_9.status", "TRANSCRIPT_PENDING_1700000000_10.status",
        "IMPORT_1700000000_99.status", "TRANSCRIPT_PENDING_1699999999_1.status",
        ".TRANSCRIPT_PENDING_1700000000_1.status", "TRANSCRIPT_PENDING_1700000000_2.status.tmp",
        ".tmp.prune.3F2504E0-4F89-41D3-9A0C-0305E82C3301", "TRANSCRIPT_PENDING_1700000000_3"}) {
    put(name, body);
  }
  EXPECT_EQ(markers(), (std::vector<std::string>{
                           "TRANSCRIPT_PENDING_1700000000_9", "TRANSCRIPT_PENDING_1700000000_10",
                           "IMPORT_1700000000_99", "TRANSCRIPT_PENDING_1699999999_1"}));
  // The first phase line counts.
  EXPECT_EQ(read(false).front().phase, "queued");
}

// A file of exactly kReadCap bytes is read and one byte more is skipped. The padding sits in a
// line of its own, so it changes neither the process id nor the phase.
TEST_F(InflightTest, FilesPastTheCapOrNotRegularAreSkippedAndKept) {
  const std::string head = "pid=4242\nphase=queued\n#";
  put("TRANSCRIPT_PENDING_1700000000_1.status",
      head + std::string(PipelineInflightReader::kReadCap - head.size(), 'x'));
  put("TRANSCRIPT_PENDING_1700000000_2.status",
      head + std::string(PipelineInflightReader::kReadCap - head.size() + 1, 'x'));
  // The link points to a file with valid live content, so it can only be refused for being a link.
  put("elsewhere", "pid=4242\nphase=queued\n");
  ASSERT_EQ(
      ::symlink(at("elsewhere").c_str(), at("TRANSCRIPT_PENDING_1700000000_3.status").c_str()), 0);
  ASSERT_EQ(::mkdir(at("TRANSCRIPT_PENDING_1700000000_4.status").c_str(), 0700), 0);
  // Opening a pipe for reading normally waits for a writer, and there is none here; a reader that
  // opened it that way would hang.
  ASSERT_EQ(::mkfifo(at("TRANSCRIPT_PENDING_1700000000_5.status").c_str(), 0600), 0);
  // Pruning is switched on to show that skipped entries are not treated as stale and stay in the
  // folder.
  EXPECT_EQ(markers(true), (std::vector<std::string>{"TRANSCRIPT_PENDING_1700000000_1"}));
  for (int i = 2; i <= 5; ++i) {
    EXPECT_TRUE(exists("TRANSCRIPT_PENDING_1700000000_" + std::to_string(i) + ".status")) << i;
  }
}

// File 1 has a dead process and file 2 started 43,201 seconds ago, so both are stale. File 3 has
// no valid marker and file 4 no phase; they are unreadable and have to survive, as does the live
// file 5. That leaves three names.
TEST_F(InflightTest, PruningRemovesStaleFilesOnlyAndOnlyWhenAsked) {
  put("TRANSCRIPT_PENDING_1700000000_1.status", "pid=99\nphase=queued\n");
  put("TRANSCRIPT_PENDING_1700000000_2.status", "pid=4242\nphase=q\nstarted_at=1699956799\n");
  put("TRANSCRIPT_PENDING_JOINED_1700000000_3.status", "pid=99\nphase=queued\n");
  put("TRANSCRIPT_PENDING_1700000000_4.status", "pid=4242\n");
  put("TRANSCRIPT_PENDING_1700000000_5.status", "pid=4242\nphase=queued\n");
  EXPECT_EQ(markers(false), (std::vector<std::string>{"TRANSCRIPT_PENDING_1700000000_5"}));
  EXPECT_TRUE(exists("TRANSCRIPT_PENDING_1700000000_1.status"));
  EXPECT_EQ(markers(true), (std::vector<std::string>{"TRANSCRIPT_PENDING_1700000000_5"}));
  EXPECT_FALSE(exists("TRANSCRIPT_PENDING_1700000000_1.status"));
  EXPECT_FALSE(exists("TRANSCRIPT_PENDING_1700000000_2.status"));
  EXPECT_TRUE(exists("TRANSCRIPT_PENDING_JOINED_1700000000_3.status"));
  EXPECT_TRUE(exists("TRANSCRIPT_PENDING_1700000000_4.status"));
  // Nothing is left under a temporary name.
  EXPECT_EQ(BoundedDirectory::names(fs_, folder(), 64).size(), 3u);
}

// Runs `beforeMove` once, just before the prune moves a status file away, as
// a writer racing the reader would.
class RaceAtPrune : public platform::FileSystemWrapper {
 public:
  RaceAtPrune(platform::FileSystem& target, std::function<void()> beforeMove)
      : FileSystemWrapper(target), beforeMove_(std::move(beforeMove)) {}
  [[nodiscard]] std::expected<void, platform::Error> renameNoReplace(
      const std::string& from, const std::string& to) override {
    // The prune is recognised by the temporary name it moves the file to, so other renames pass
    // through untouched.
    if (beforeMove_ && to.find("/.tmp.prune.") != std::string::npos) {
      // The callback is taken out of the member before it is called, so it cannot run a second
      // time, not even when the moved file is put back.
      std::exchange(beforeMove_, nullptr)();
    }
    return FileSystemWrapper::renameNoReplace(from, to);
  }

 private:
  std::function<void()> beforeMove_;
};

// The reader judges the old content as stale, but by the time it moves the file away a live one
// has taken its place. It must notice that it holds another file than the one it judged, and put
// it back under its name.
TEST_F(InflightTest, FileReplacedBeforeThePruneMovesItIsMovedBack) {
  const std::string name = "TRANSCRIPT_PENDING_1700000000_1.status";
  put(name, "pid=99\nphase=queued\n");
  RaceAtPrune racing(fs_, [&] { replaceWhole(at(name), "pid=4242\nphase=writer\n"); });
  // The live replacement is not reported in this pass, since only the old content was judged; the
  // next read would find it.
  EXPECT_TRUE(read(true, &racing).empty());
  EXPECT_EQ(klovi::testing::readFile(at(name)), "pid=4242\nphase=writer\n");
  EXPECT_EQ(BoundedDirectory::names(fs_, folder(), 64), (std::vector<std::string>{name}));
}

TEST_F(InflightTest, NewerFileAtTheNameWinsOverTheMovedOne) {
  const std::string name = "TRANSCRIPT_PENDING_1700000000_1.status";
  put(name, "pid=99\nphase=queued\n");
  // A writer replaces the file, and a still newer one takes the name while
  // the replaced one is away under its temporary name.
  RaceAtPrune racing(fs_, [&] { replaceWhole(at(name), "pid=4242\nphase=second\n"); });
  // Wrapped around the first wrapper, so the steps are: "second" replaces the stale file and is
  // moved away, the reader looks at the temporary name, and at that moment "third" is written to
  // the free name.
  struct Newest : platform::FileSystemWrapper {
    Newest(platform::FileSystem& target, std::string path)
        : FileSystemWrapper(target), path_(std::move(path)) {}
    [[nodiscard]] std::expected<platform::FileStatus, platform::Error> lstat(
        const std::string& p) override {
      // Acts on the first look at the temporary name only; a later look must not write the file
      // again.
      if (p.find("/.tmp.prune.") != std::string::npos && !done_) {
        done_ = true;
        klovi::testing::writeFile(path_, "pid=4242\nphase=third\n");
      }
      return FileSystemWrapper::lstat(p);
    }
    std::string path_;
    bool done_ = false;
  } newest(racing, at(name));
  EXPECT_TRUE(read(true, &newest).empty());
  // Moving "second" back must not overwrite "third", which is newer. The moved file is dropped
  // instead, and the folder ends with a single name.
  EXPECT_EQ(klovi::testing::readFile(at(name)), "pid=4242\nphase=third\n");
  EXPECT_EQ(BoundedDirectory::names(fs_, folder(), 64), (std::vector<std::string>{name}));
}

TEST_F(InflightTest, OnlyTheFirstEntriesListedAreRead) {
  for (int i = 0; i < 300; ++i) {
    put("TRANSCRIPT_PENDING_1700000000_" + std::to_string(i) + ".status",
        "pid=4242\nphase=queued\n");
  }
  // Which files come first depends on the file system, so the expected names are taken from a
  // listing with the same cap instead of being written down.
  const auto firstListed = BoundedDirectory::names(fs_, folder(), 256);
  ASSERT_EQ(firstListed.size(), 256u - 2u);  // "." and ".." count toward the cap
  auto expected = firstListed;
  // Cuts off ".status", which is 7 characters, to get the marker.
  for (auto& name : expected) name.resize(name.size() - 7);
  // The runs all have the same time, so the order comes from the marker text alone, descending.
  std::sort(expected.begin(), expected.end(), std::greater<>());
  EXPECT_EQ(markers(), expected);
}

// The child writer: for each marker it leaves a stale file, then at once
// replaces it whole with a live one (the parent's pid), while the parent
// reads with pruning in a loop. Prints "done" at the end.
const bool kRoles = klovi::testing::addChildRoles({
    {"inflight-writer",
     [](const std::vector<std::string>& args) {
       // The arguments are the folder, the process id to write as live, and the number of files;
       // at() throws if one is missing.
       const std::string& folder = args.at(0);
       const std::string livePid = args.at(1);
       const int count = std::stoi(args.at(2));
       for (int round = 0; round < 20; ++round) {
         for (int i = 0; i < count; ++i) {
           const std::string path =
               folder + "/TRANSCRIPT_PENDING_1700000000_" + std::to_string(i) + ".status";
           // Process id 0 is never alive for the parent's check, so between these two calls the
           // file is a real target for pruning. That gap is where a careless prune would delete
           // the live file that follows.
           replaceWhole(path, "pid=0\nphase=stale\n");
           replaceWhole(path, "pid=" + livePid + "\nphase=live\n");
         }
       }
       // The parent waits for exactly this line, so it may be printed only after the last file is
       // live.
       std::puts("done");
       return 0;
     }},
});

// 20 rounds over 40 files make 800 changes from stale to live, against 200 pruning reads. Each
// round ends with every file live, so a missing file at the end means that a replacement was
// deleted.
TEST_F(InflightTest, PruningInALoopNeverRemovesAFileItsWriterReplaced) {
  constexpr int kCount = 40;
  const auto parent = static_cast<std::int32_t>(::getpid());
  klovi::testing::ChildProcess writer = klovi::testing::ChildProcess::inRole(
      "inflight-writer", {folder(), std::to_string(parent), std::to_string(kCount)});
  const auto isAlive = [parent](std::int32_t pid) { return pid == parent; };
  // Until the join, only this thread uses random_; the main thread just waits for the child's
  // output.
  std::thread pruner([&] {
    for (int i = 0; i < 200; ++i) {
      (void)PipelineInflightReader::read(fs_, random_, state_.path(), kNow, isAlive, true);
    }
  });
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that is still joinable,
  // which ends the program.
  EXPECT_EQ(writer.readLine(), "done\n");
  pruner.join();
  EXPECT_EQ(writer.wait(), 0);
  // Runs after both the writer and the pruning thread have finished, so the folder no longer
  // changes and the count is exact.
  const auto runs = PipelineInflightReader::read(fs_, random_, state_.path(), kNow, isAlive, true);
  EXPECT_EQ(runs.size(), static_cast<std::size_t>(kCount));
  for (const auto& run : runs) EXPECT_EQ(run.phase, "live") << run.marker;
  // No temporary prune name is left behind.
  for (const auto& name : BoundedDirectory::names(fs_, folder(), 256)) {
    EXPECT_FALSE(name.starts_with(".tmp.prune.")) << name;
  }
}

}  // namespace
}  // namespace klovi::library
