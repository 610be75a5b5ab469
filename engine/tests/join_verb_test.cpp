// `klovi-engine join` as a real child process: recordings made with sox,
// espeak-ng and ffmpeg, a vault, a recordings folder, and a small script in
// the transcribe pipeline's place that records what it was handed.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "join_audio.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using klovi::testing::ProcessResult;
using klovi::testing::readFile;
using klovi::testing::writeFile;
using testing::makeRecording;
using testing::Recording;

// Stands in for transcribe-and-append.sh: writes its arguments and the
// vault it was given to "handed", prints to its standard output, and ends
// as PIPELINE_END says (an exit status, or "kill").
constexpr char kPipelineStandIn[] = R"(#!/bin/bash
printf '%s\n' "$@" "vault=${KLOVI_DELIVER_VAULT-none}" > "$JOIN_HANDED"
echo "pipeline output goes to standard error"
case ${PIPELINE_END:-0} in
  kill) kill -KILL $$ ;;
  *) exit "${PIPELINE_END:-0}" ;;
esac
)";

class JoinVerbTest : public ::testing::Test {
 protected:
  // The recordings folder "rec" is deliberately left out, so a test can tell from its absence that
  // a run stopped before writing audio. The .obsidian folder is what marks Vault as an Obsidian
  // vault; a note under "Loose", which has none above it, gets no vault.
  JoinVerbTest() {
    for (const char* folder : {"home", "state", "Vault/.obsidian", "Vault/Meetings", "lib", "in"}) {
      fs::create_directories(root_ / folder);
    }
    writeFile(path("lib/transcribe-and-append.sh"), kPipelineStandIn);
  }

  // Absolute path of a name under the test's root. It checks nothing, so it also serves for files
  // that are meant to be missing.
  std::string path(const std::string& name) const { return (root_ / name).string(); }
  std::string recordings() const { return path("rec"); }

  // Recordings go to "in", apart from the folder the join writes to, so listing recordings() shows
  // the join's output without its inputs.
  std::string record(const std::string& name, const Recording& recipe) {
    return makeRecording(root_ / "in", name, recipe);
  }

  // Builds the child's environment from scratch, so the result does not depend on the machine
  // running the tests. TZ is fixed because clock times in file names are turned into absolute
  // times. KLOVI_DELIVER_VAULT starts with a wrong value on purpose: a join that merely let it
  // through would hand on "/inherited/vault" instead of the note's own vault or none.
  std::vector<std::string> environment() const {
    std::map<std::string, std::string> all = {{"HOME", path("home")},
                                              {"KLOVI_STATE_DIR", path("state")},
                                              {"KLOVI_AUDIO_DIR", recordings()},
                                              {"LIB_DIR", path("lib")},
                                              {"JOIN_HANDED", path("handed")},
                                              {"KLOVI_DELIVER_VAULT", "/inherited/vault"},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"TZ", "UTC"}};
    // Overrides come after the defaults, so a test's value wins over the one above for the same
    // key.
    for (const auto& [key, value] : settings) all[key] = value;
    std::vector<std::string> env;
    for (const auto& [key, value] : all) {
      // The word "<unset>" leaves the variable out altogether. An empty value would not do the
      // same: the script's ${KLOVI_DELIVER_VAULT-none} prints "none" for an unset variable but
      // nothing for an empty one.
      if (value != "<unset>") env.push_back(key + "=" + value);
    }
    return env;
  }

  std::vector<std::string> argv(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all = {KLOVI_ENGINE_BINARY, "join"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }

  // The child runs with the root as its working directory, which is why a relative argument such
  // as "m.json" comes back in messages as path("m.json").
  ProcessResult join(const std::vector<std::string>& arguments) {
    return klovi::testing::runProcess(argv(arguments), "", environment(), root_.string());
  }

  // `join apply` of a manifest with these inputs and a new note at `note`.
  ProcessResult applyNew(const std::vector<std::string>& inputs, const std::string& note) {
    // Builds the inside of a JSON array by hand: inputs a and b become "a","b", with the comma
    // placed before each item but the first. Nothing is escaped, so the paths must not contain
    // quotes or backslashes.
    std::string list;
    for (const std::string& input : inputs) list += (list.empty() ? "\"" : ",\"") + input + "\"";
    writeFile(path("m.json"), R"({"inputs":[)" + list +
                                  R"(],"destination":{"type":"new","path":")" + note + R"("}})");
    return join({"apply", path("m.json")});
  }

  // Parses the whole of standard output as one JSON object. Anything else, including empty output,
  // gives an empty object, so tests check the exit status before they look up keys.
  static json::JSONValue::Object result(const ProcessResult& run) {
    auto value = json::parseValue(run.out);
    if (!value || value->objectValue() == nullptr) return {};
    return *value->objectValue();
  }

  // The names in a folder, hidden ones included; none when it is missing.
  static std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) {
      out.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so the names are sorted to let tests compare them
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Splits at newlines and keeps finished lines only: "a\n\nb" gives "a" and "", and drops "b".
  // Blank lines must survive because an empty note path is handed to the script as one, and a
  // count of lines also shows that the last one was ended.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(text.substr(start, end - start));
    }
    return out;
  }

  // The final error message is usually the one under test, after progress lines that may vary.
  // With no finished line at all this gives an empty string.
  static std::string lastLine(const std::string& text) {
    const auto all = lines(text);
    return all.empty() ? "" : all.back();
  }

  // Environment changes for later runs, by variable name. They stay in force for the rest of the
  // test, until the same key is set again.
  std::map<std::string, std::string> settings;
  // Must be declared before root_, whose initialiser reads it; members are initialised in the
  // order of declaration, and both are ready before the constructor body creates folders.
  klovi::testing::TempDir temp_;
  fs::path root_ = temp_.path();
};

// Compares onsets in seconds with 0.05 to spare. The size check comes first because the loop
// indexes got by want's length; when it fails it leaves this helper only, and the calling test
// carries on.
void expectNear(const std::vector<double>& got, const std::vector<double>& want,
                const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 0.05) << what << " burst " << i;
  }
}

TEST_F(JoinVerbTest, ThreeRecordingsBecomeOneFileWhoseTracksLineUp) {
  // Plain and fragmented files, one with speech on the microphone track.
  const std::string a = record("2025-03-04_10-00-00.m4a", {.seconds = 4, .toneAt = 1});
  // This 3-second input follows a 4-second one, so its tone at 0.5 belongs at 4.5 in the joined
  // file.
  const std::string b =
      record("2025-03-04_10-05-00.m4a", {.seconds = 3,
                                         .toneAt = 0.5,
                                         .fragmented = true,
                                         .words = "Let us pick this up again after the break."});
  const std::string c = record("2025-03-04_10-09-00.m4a", {.seconds = 5, .toneAt = 2});
  const std::string note = path("Vault/Meetings/Team sync.md");

  ProcessResult run = applyNew({a, b, c}, note);
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string joined = recordings() + "/2025-03-04_10-00-00_joined.m4a";
  const auto line = result(run);
  // The result line has exactly the four keys read below; a new key has to be added here too.
  ASSERT_EQ(line.size(), 4u) << run.out;
  EXPECT_EQ(*line.at("joined_audio").stringValue(), joined);
  EXPECT_EQ(*line.at("target").stringValue(), note);
  EXPECT_EQ(line.at("input_count").intValue(), 3);
  EXPECT_EQ(line.at("stream_count").intValue(), 2);
  // Standard output carries the result line only; the pipeline's own
  // output went to standard error.
  EXPECT_EQ(lines(run.out).size(), 1u);
  EXPECT_NE(run.err.find("pipeline output goes to standard error"), std::string::npos);
  // Hidden names are listed as well, so this also shows that no temporary file stays behind after
  // a successful join.
  EXPECT_EQ(names(recordings()), std::vector<std::string>{"2025-03-04_10-00-00_joined.m4a"});

  // Input k begins where the inputs before it end; each track keeps its
  // place inside its input's stretch.
  const auto system = testing::decodedTrack(joined, 0);
  const auto mic = testing::decodedTrack(joined, 1);
  // The inputs last 4, 3 and 5 seconds, 12 together.
  EXPECT_NEAR(testing::decodedSeconds(system), 12, 0.1);
  // The inputs start at 0, 4 and 7, so their tones at 1, 0.5 and 2 land at 1, 4.5 and 9.
  expectNear(testing::burstOnsets(system), {1, 4.5, 9}, "system track");
  const auto micOnsets = testing::burstOnsets(mic);
  // Speech breaks into an unknown number of bursts, so the microphone track cannot be compared
  // with a full list. The first and last bursts are tones, which this track carries half a second
  // after the system track: 1.5 and 9.5.
  ASSERT_GE(micOnsets.size(), 3u);
  EXPECT_NEAR(micOnsets.front(), 1.5, 0.05);
  EXPECT_GE(micOnsets[1], 4.0 - 0.05);  // the speech, inside the second stretch
  EXPECT_NEAR(micOnsets.back(), 9.5, 0.05);

  // The note stub with its pending marker, and the hand-off.
  const auto stub = lines(readFile(note));
  // One heading line and one marker line, and nothing more, since the transcript is to take the
  // marker's place.
  ASSERT_EQ(stub.size(), 2u);
  EXPECT_TRUE(
      std::regex_match(stub[0], std::regex("> \U0001F9F7 \\*\\*Joined recording\\*\\* \u2014 "
                                           "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
      << stub[0];
  std::smatch marker;
  // The marker id holds changing digits, so it is captured from the note and then compared with
  // what the script received. The two must be the same, or the pipeline would look for a marker
  // that the note does not contain.
  ASSERT_TRUE(std::regex_match(stub[1], marker,
                               std::regex("<!-- (TRANSCRIPT_PENDING_JOINED_\\d+_\\d+) -->")))
      << stub[1];
  // One line for each argument in the order the pipeline expects, joined audio, note and marker
  // id, and then the vault. The inherited vault has been replaced by the one that contains the
  // note.
  EXPECT_EQ(lines(readFile(path("handed"))),
            (std::vector<std::string>{joined, note, marker[1].str(), "vault=" + path("Vault")}));
  EXPECT_EQ(names(path("Vault/Meetings")), std::vector<std::string>{"Team sync.md"});
  // The newline at each end pins this as a complete line of its own within the other progress
  // output.
  EXPECT_NE(run.err.find("\n[join] running pipeline \u2192 " + note + " (marker=" +
                         marker[1].str() + "), delivering to the vault at " + path("Vault") + "\n"),
            std::string::npos)
      << run.err;
}

TEST_F(JoinVerbTest, TracksJoinByPositionWhateverTheInputsHold) {
  // An input with only track 0 leaves track 1 silent for its stretch.
  const std::string a = record("2025-03-04_10-00-00.m4a", {.seconds = 3, .toneAt = 1});
  // One track only, the system one; the inputs on either side have two.
  const std::string b = record("2025-03-04_10-04-00.m4a", {.seconds = 3, .toneAt = 1, .tracks = 1});
  const std::string c = record("2025-03-04_10-08-00.m4a", {.seconds = 3, .toneAt = 1});
  ProcessResult run = join({"files", "--note", path("Vault/Meetings/Sync.md"), a, b, c});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("[join] warning: input stream counts disagree [2, 1, 2] \u2014 tracks "
                         "are joined by position (0 = system, 1 = mic), and an input without a "
                         "track leaves it silent for its stretch\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(result(run).at("stream_count").intValue(), 2);
  const std::string joined = recordings() + "/2025-03-04_10-00-00_joined.m4a";
  const auto system = testing::decodedTrack(joined, 0);
  const auto mic = testing::decodedTrack(joined, 1);
  // Each input lasts 3 seconds, so the system tones at 1 fall at 1, 4 and 7.
  expectNear(testing::burstOnsets(system), {1, 4, 7}, "system track");
  // The middle input would have had its microphone tone at 4.5. If its missing track were skipped
  // instead of filled, the third input's tone would move from 7.5 to 4.5.
  expectNear(testing::burstOnsets(mic), {1.5, 7.5}, "mic track");
  // Full length, 3 times 3 seconds, so the silent stretch takes up real time on the track.
  EXPECT_NEAR(testing::decodedSeconds(mic), 9, 0.1);
}

TEST_F(JoinVerbTest, InputsJoinInTheOrderGivenAndTheNameFollowsTheEarliest) {
  // Out of order and with overlapping clocks: joined one after the other as
  // listed; the file is named after the earliest.
  const std::string late = record("2025-03-04_11-00-00.m4a", {.seconds = 3, .toneAt = 2});
  // This starts one second before the other and lasts three, so the two recordings overlap by the
  // clock.
  const std::string early = record("2025-03-04_10-59-59.m4a", {.seconds = 3, .toneAt = 1});
  ProcessResult run = join({"files", "--note", path("Vault/Meetings/Sync.md"), late, early});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string joined = recordings() + "/2025-03-04_10-59-59_joined.m4a";
  EXPECT_EQ(*result(run).at("joined_audio").stringValue(), joined);
  // The listed order puts the later recording first: its tone at 2 stays at 2, and the other's
  // tone at 1 moves to 3 + 1 = 4. Sorting by time would have given 1 and 5.
  expectNear(testing::burstOnsets(testing::decodedTrack(joined, 0)), {2, 4}, "system track");
}

TEST_F(JoinVerbTest, NeverReplacesAFile) {
  const std::string a = record("2025-03-04_10-00-00.m4a", {.seconds = 2, .toneAt = 1});
  const std::string b = record("2025-03-04_10-03-00.m4a", {.seconds = 2, .toneAt = 1});
  fs::create_directories(recordings());
  writeFile(recordings() + "/2025-03-04_10-00-00_joined.m4a", "an earlier join");
  // A dangling link still occupies its name, although fs::exists follows it and reports nothing
  // there. The join has to treat it as taken and go on to "-3".
  fs::create_symlink("/nowhere", recordings() + "/2025-03-04_10-00-00_joined-2.m4a");
  writeFile(path("Vault/Meetings/Sync.md"), "my own note");

  ProcessResult run = join({"files", "--note", path("Vault/Meetings/Sync.md"), a, b});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(*result(run).at("joined_audio").stringValue(),
            recordings() + "/2025-03-04_10-00-00_joined-3.m4a");
  // The note is numbered by its own folder: Sync.md is taken and Sync-2.md is free, whatever
  // number the audio received.
  EXPECT_EQ(*result(run).at("target").stringValue(), path("Vault/Meetings/Sync-2.md"));
  EXPECT_NE(run.err.find("[join] " + path("Vault/Meetings/Sync.md") +
                         " already exists \u2014 wrote the new note to " +
                         path("Vault/Meetings/Sync-2.md") + " instead\n"),
            std::string::npos);
  EXPECT_EQ(readFile(recordings() + "/2025-03-04_10-00-00_joined.m4a"), "an earlier join");
  EXPECT_EQ(readFile(path("Vault/Meetings/Sync.md")), "my own note");
  EXPECT_EQ(names(path("Vault/Meetings")), (std::vector<std::string>{"Sync-2.md", "Sync.md"}));
}

TEST_F(JoinVerbTest, AMarkerNoteAndAFailingPipelineKeepTheJoinedAudio) {
  const std::string a = record("2025-03-04_10-00-00.m4a", {.seconds = 2, .toneAt = 1});
  const std::string b = record("2025-03-04_10-03-00.m4a", {.seconds = 2, .toneAt = 1});
  // A note outside any vault: no vault is handed on, even though this
  // process has one set.
  fs::create_directories(path("Loose"));
  // The note already holds its marker, so the join writes no stub and hands on the id given with
  // --marker.
  writeFile(path("Loose/Meeting.md"), "notes\n<!-- TRANSCRIPT_PENDING_1_2 -->\n");
  const std::string joined = recordings() + "/2025-03-04_10-00-00_joined.m4a";
  // One way for the pipeline to end: the value for PIPELINE_END, the join's exit status, and the
  // start of its last error line, which is left empty when the pipeline succeeds.
  struct Case {
    const char* end;
    int status;
    std::string line;
  };
  // A script killed by SIGKILL is reported as rc=137, that is 128 + 9. Whatever the pipeline's own
  // code was, the join itself ends with 4.
  for (const Case& c : std::vector<Case>{
           {"0", 0, ""},
           {"1", 4, "transcribe-and-append.sh failed (rc=1) \u2014 the joined audio is kept at "},
           {"kill", 4,
            "transcribe-and-append.sh failed (rc=137) \u2014 the joined audio is kept at "}}) {
    SCOPED_TRACE(c.end);
    // Each round needs a fresh folder. With the previous round's file still there, the next join
    // would be named "_joined-2" and the expected path would not match.
    fs::remove_all(recordings());
    settings["PIPELINE_END"] = c.end;
    ProcessResult run = join(
        {"files", "--marker", "TRANSCRIPT_PENDING_1_2", "--note", path("Loose/Meeting.md"), a, b});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(lines(readFile(path("handed"))),
              (std::vector<std::string>{joined, path("Loose/Meeting.md"), "TRANSCRIPT_PENDING_1_2",
                                        "vault=none"}));
    EXPECT_TRUE(fs::exists(joined));
    if (c.status != 0) {
      EXPECT_EQ(lastLine(run.err), "[join] " + c.line + joined);
      // The result line is printed for a finished run only, so a caller reading standard output
      // never takes a failed one for done.
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(readFile(path("Loose/Meeting.md")), "notes\n<!-- TRANSCRIPT_PENDING_1_2 -->\n");
}

TEST_F(JoinVerbTest, ADefaultNoteFollowsTheMeetingDestination) {
  const std::string a = record("2025-03-04_10-00-00.m4a", {.seconds = 2, .toneAt = 1});
  const std::string b = record("2025-03-04_10-03-00.m4a", {.seconds = 2, .toneAt = 1});
  // Writes the destinations file anew with both profiles in it each time; only the default for
  // meetings changes, and it must name one of the two profile ids.
  auto destinations = [&](const std::string& meeting) {
    writeFile(path("destinations.json"),
              R"({"v":1,"defaults":{"meeting":")" + meeting + R"("},"profiles":[)" +
                  R"({"profile_id":"vault","connector":"obsidian","display_name":"Vault",)" +
                  R"("config":{"vault_path":")" + path("Vault") + R"("}},)" +
                  R"({"profile_id":"notion","connector":"notion","display_name":"Team wiki",)" +
                  R"("config":{"data_source_id":"0123456789abcdef0123456789abcdef"}}]})");
  };
  // Set once for both runs below; the second sees the rewritten file under the same path.
  settings["KLOVI_DESTINATIONS_FILE"] = path("destinations.json");

  // A destination that places notes itself: no stub, an empty note path.
  destinations("notion");
  ProcessResult run = join({"files", "--default-note", path("Notes/Meeting.md"), a, b});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(*result(run).at("target").stringValue(), "");
  const auto handed = lines(readFile(path("handed")));
  // Has to stop the test when it fails, since the lines below index up to 3. The empty note path
  // counts as a line because the script prints each argument with a newline.
  ASSERT_EQ(handed.size(), 4u);
  EXPECT_EQ(handed[1], "");
  EXPECT_TRUE(std::regex_match(handed[2], std::regex("TRANSCRIPT_PENDING_JOINED_\\d+_\\d+")));
  EXPECT_EQ(handed[3], "vault=none");
  EXPECT_NE(run.err.find("[join] meetings go to Team wiki, which cannot replace a marker, so no "
                         "placeholder note is written \u2014 Team wiki places the note\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("[join] running pipeline standalone (marker=" + handed[2] + ")\n"),
            std::string::npos);
  // The path given with --default-note is a suggestion: for this destination not even its folder
  // is created.
  EXPECT_FALSE(fs::exists(path("Notes")));

  // The vault: the stub goes to its inbox.
  destinations("vault");
  run = join({"files", "--default-note", path("Notes/Meeting.md"), a, b});
  ASSERT_EQ(run.status, 0) << run.err;
  // Only the file name of the suggested note is kept. Notes/Meeting.md becomes inbox/Meeting.md in
  // the vault, and the missing inbox folder is created on the way.
  EXPECT_EQ(*result(run).at("target").stringValue(), path("Vault/inbox/Meeting.md"));
  EXPECT_EQ(lines(readFile(path("handed")))[3], "vault=" + path("Vault"));
  EXPECT_EQ(lines(readFile(path("Vault/inbox/Meeting.md"))).size(), 2u);
}

TEST_F(JoinVerbTest, AStubThatCannotBeWrittenKeepsTheJoinedAudio) {
  const std::string a = record("2025-03-04_10-00-00.m4a", {.seconds = 2, .toneAt = 1});
  const std::string b = record("2025-03-04_10-03-00.m4a", {.seconds = 2, .toneAt = 1});
  // A plain file in place of the folder makes creating the note fail for any user, while a
  // permission bit would not stop root.
  writeFile(path("Blocked"), "a file where the note's folder should be");
  ProcessResult run = join({"files", "--note", path("Blocked/Meeting.md"), a, b});
  EXPECT_EQ(run.status, 3);
  const std::string joined = recordings() + "/2025-03-04_10-00-00_joined.m4a";
  // The middle of the message is the system's own reason, whose wording may differ, so only its
  // start and end are compared.
  EXPECT_TRUE(lastLine(run.err).starts_with("[join] could not write the note stub at " +
                                            path("Blocked/Meeting.md") + ": "))
      << run.err;
  EXPECT_TRUE(lastLine(run.err).ends_with(" \u2014 the joined audio is kept at " + joined));
  EXPECT_TRUE(fs::exists(joined));
  // The pipeline is not started without a note to write to. The audio is finished by then and is
  // kept, because making it again would repeat the whole join.
  EXPECT_FALSE(fs::exists(path("handed")));
}

TEST_F(JoinVerbTest, BadInputIsRefusedWithNothingWritten) {
  const std::string good = record("2025-03-04_10-00-00.m4a", {.seconds = 2, .toneAt = 1});
  const std::string other = record("2025-03-04_10-03-00.m4a", {.seconds = 2, .toneAt = 1});
  // A different sample rate from the 48000 Hz of the others. The file is readable, so the failure
  // comes from the join step, with status 3 and not 2.
  const std::string slow =
      record("2025-03-04_10-06-00.m4a", {.seconds = 2, .toneAt = 1, .rate = 44100});
  // A file with no audio tracks at all, which can be opened but gives nothing to join.
  const std::string video = record("video.m4a", {.tracks = 0});
  writeFile(path("in/empty.m4a"), "");
  writeFile(path("notes.txt"), "not a recording\n");
  const std::string plain = readFile(other);
  // Half of an unfragmented file. It counts as unreadable; the join does not try to save the first
  // half.
  writeFile(path("in/cut-plain.m4a"), plain.substr(0, plain.size() / 2));
  const std::string fragmented =
      record("2025-03-04_10-09-00.m4a", {.seconds = 3, .toneAt = 1, .fragmented = true});
  // Only the header of a fragmented recording: a recorder stopped at once.
  const std::string headerOnly =
      readFile(fragmented).substr(0, readFile(fragmented).find("moof") - 4);
  writeFile(path("in/header-only.m4a"), headerOnly);

  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    // Expected exit status: 2 when an input is missing, unreadable or has no audio, 3 when the
    // inputs cannot be joined with each other.
    int status;
    std::string line;  // the last line on standard error, after "[join] "
  };
  // Advice that ends the message for each unreadable input. The reader's own reason stands between
  // the path and this text.
  const std::string stopped =
      ". A recording that stopped in its first seconds, before any audio reached the disk, has "
      "nothing to read; leave it out of the join";
  for (const Case& c : std::vector<Case>{
           {"missing", {good, path("in/gone.m4a")}, 2, "input missing: " + path("in/gone.m4a")},
           {"a folder", {good, path("in")}, 2, "input missing: " + path("in")},
           {"dash name", {"-rf.m4a", good}, 2, "input missing: " + path("-rf.m4a")},
           {"outside the recordings",
            {good, "../" + root_.filename().string() + "/notes.txt"},
            2,
            "could not read " + path("notes.txt") + " \u2014 "},
           {"empty file",
            {good, path("in/empty.m4a")},
            2,
            "could not read " + path("in/empty.m4a") + " \u2014 "},
           {"cut plain file",
            {path("in/cut-plain.m4a"), good},
            2,
            "could not read " + path("in/cut-plain.m4a") + " \u2014 "},
           {"header only",
            {good, path("in/header-only.m4a")},
            2,
            path("in/header-only.m4a") + " has no audio to join"},
           {"no audio track", {good, video}, 2, video + " has no audio to join"},
           {"sample rates differ",
            {good, slow},
            3,
            "join failed: track 0 of 2025-03-04_10-06-00.m4a is aac 44100 Hz, 1 channel(s), but "
            "the joined track is aac 48000 Hz, 1 channel(s); a stream copy cannot mix them"},
       }) {
    SCOPED_TRACE(c.name);
    // The "--" ends the options, so that "-rf.m4a" is taken as a file name and reported as a
    // missing input instead of an unknown option.
    std::vector<std::string> args = {"files", "--note", path("Vault/Meetings/Sync.md"), "--"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    ProcessResult run = join(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(lastLine(run.err).starts_with("[join] " + c.line)) << run.err;
    // A row whose text stops at the dash is an unreadable input. The reason after the dash is left
    // open, but the advice must close the output.
    if (c.line.ends_with("\u2014 ")) {
      EXPECT_TRUE(run.err.ends_with(stopped + "\n")) << run.err;
    }
    EXPECT_EQ(run.out, "");
    // Holds whether the folder was never created or was left empty. Hidden names count, so a
    // temporary file left by the failed join would be caught.
    EXPECT_TRUE(names(recordings()).empty());
    EXPECT_EQ(names(path("Vault/Meetings")), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(path("handed")));
  }
}

TEST_F(JoinVerbTest, UsageAndManifestErrorsComeFirst) {
  // Never created. Rows that use it still expect their usage error and not a missing input, which
  // shows that arguments are checked before the files are looked at.
  const std::string a = path("in/a.m4a");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // An empty string means that no manifest is written, which the row for a missing manifest
    // relies on.
    std::string manifest;  // written to m.json when set
    int status;
    std::string err;  // the whole of standard error
  };
  const std::string usage =
      "usage:\n  klovi-engine join inspect <a.m4a> [<b.m4a> \u2026]\n  klovi-engine join apply "
      "<manifest.json>\n  klovi-engine join files --note <path> [--marker <id>] [--] <a.m4a> "
      "<b.m4a> [\u2026]\n  klovi-engine join files --default-note <path> [--] <a.m4a> <b.m4a> "
      "[\u2026]\n";
  // The manifest rows name inputs such as "a" that do not exist, for the same reason: the shape of
  // the manifest is judged first. Each row changes one thing, so the expected message can come
  // from one check only.
  for (const Case& c : std::vector<Case>{
           {"no subcommand", {}, "", 1, usage},
           {"unknown subcommand", {"merge"}, "", 1, "unknown join subcommand: merge\n" + usage},
           {"inspect nothing",
            {"inspect"},
            "",
            1,
            "usage: klovi-engine join inspect <a.m4a> [<b.m4a> \u2026]\n"},
           {"apply two",
            {"apply", "x", "y"},
            "",
            1,
            "usage: klovi-engine join apply <manifest.json>\n"},
           {"no manifest",
            {"apply", "m.json"},
            "",
            1,
            "[join] manifest is not a readable file: " + path("m.json") + "\n"},
           {"not json",
            {"apply", "m.json"},
            "{",
            1,
            "[join] manifest is not valid JSON: " + path("m.json") + "\n"},
           {"one input",
            {"apply", "m.json"},
            R"({"inputs":["a"]})",
            1,
            "[join] manifest needs at least 2 inputs to join\n"},
           {"number input",
            {"apply", "m.json"},
            R"({"inputs":["a",5]})",
            1,
            "[join] every manifest input must be a path string, got 5\n"},
           {"empty input",
            {"apply", "m.json"},
            R"({"inputs":["","a"]})",
            1,
            "[join] every manifest input must be a path string, got \n"},
           {"marker without id",
            {"apply", "m.json"},
            R"({"inputs":["a","b"],"destination":{"type":"marker","note_path":"n.md"}})",
            1,
            "[join] destination type=marker needs note_path and marker_id\n"},
           {"new without path",
            {"apply", "m.json"},
            R"({"inputs":["a","b"],"destination":{"type":"new"}})",
            1,
            "[join] destination type=new needs a path\n"},
           {"no type",
            {"apply", "m.json"},
            R"({"inputs":["a","b"]})",
            1,
            "[join] unsupported destination type: None\n"},
           {"odd type",
            {"apply", "m.json"},
            R"({"inputs":["a","b"],"destination":{"type":"merge"}})",
            1,
            "[join] unsupported destination type: merge\n"},
           {"one file",
            {"files", "--note", "n.md", a},
            "",
            1,
            "[join] need at least 2 input .m4a files\n"},
           {"unknown option",
            {"files", "--note", "n.md", "--verbose", a, a},
            "",
            1,
            "[join] unknown option: --verbose\n" + usage},
           {"option without value",
            {"files", a, a, "--note"},
            "",
            1,
            "[join] --note needs a value\n"},
           {"empty value", {"files", "--note", "", a, a}, "", 1, "[join] --note needs a value\n"},
           {"default with marker",
            {"files", "--default-note", "n.md", "--marker", "m", a, a},
            "",
            1,
            "[join] --default-note cannot be combined with --note or --marker\n"},
           {"no note",
            {"files", a, a},
            "",
            1,
            "[join] join files needs --note <path> or --default-note <path>\n"},
           {"marker alone",
            {"files", "--marker", "m", a, a},
            "",
            1,
            "[join] --marker needs --note\n"},
       }) {
    SCOPED_TRACE(c.name);
    // Removes the manifest of the row before, which would otherwise be read by the next one.
    // Removing a file that is not there is no error.
    fs::remove(path("m.json"));
    if (!c.manifest.empty()) writeFile(path("m.json"), c.manifest);
    ProcessResult run = join(c.args);
    EXPECT_EQ(run.status, c.status);
    // Compared whole and not by its last line, so a stray progress line or a second complaint also
    // fails the row.
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // Checked once after all rows: none of them got as far as creating the recordings folder.
  EXPECT_FALSE(fs::exists(recordings()));
}

TEST_F(JoinVerbTest, WhatStopsTheRunBeforeAnyAudioIsWritten) {
  const std::string a = record("2025-03-04_10-00-00.m4a", {.seconds = 2, .toneAt = 1});
  const std::string b = record("2025-03-04_10-03-00.m4a", {.seconds = 2, .toneAt = 1});
  // An unknown word after "--" is an input, here a missing one.
  ProcessResult run = join({"files", "--note", "n.md", "--", a, "--verbose"});
  // Before "--" the same word would be an unknown option and end with status 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(lastLine(run.err), "[join] input missing: " + path("--verbose"));

  // Without a marker a missing note is simply created. With one it must exist already, since the
  // marker is supposed to be inside it.
  run = join({"files", "--note", path("gone.md"), "--marker", "M", a, b});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(lastLine(run.err),
            "[join] marker dest note missing: " + path("gone.md") + " \u2014 aborting");

  // Both inputs are good here, so what stops the run is the missing pipeline. It is looked for
  // before joining, to avoid a long join that nothing could then transcribe.
  settings["LIB_DIR"] = "<unset>";
  run = join({"files", "--note", path("n.md"), a, b});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(lastLine(run.err),
            "[join] LIB_DIR is not set, so the transcribe pipeline cannot be found \u2014 run "
            "this through bin/klovi-join, which sets it");
  // A folder that exists but does not hold the script, which gets a message of its own with the
  // full path that was tried.
  settings["LIB_DIR"] = path("home");
  run = join({"files", "--note", path("n.md"), a, b});
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(lastLine(run.err),
            "[join] the transcribe pipeline is not at " + path("home/transcribe-and-append.sh"));
  // Covers all four runs above, as does the check on the note: none of them may leave audio or a
  // stub.
  EXPECT_FALSE(fs::exists(recordings()));
  EXPECT_FALSE(fs::exists(path("n.md")));
}

TEST_F(JoinVerbTest, InspectListsEveryPathAndNeverFails) {
  const std::string a = record("2025-03-04_10-00-00.m4a", {.seconds = 3, .toneAt = 1});
  const std::string one = record("one-track.m4a", {.seconds = 2, .toneAt = 1, .tracks = 1});
  writeFile(path("in/empty.m4a"), "");
  // 2025-03-05 08:00:00 UTC; the name has no date, so this one counts.
  fs::last_write_time(
      one, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1741161600)));
  // Mixes absolute and relative paths, one unreadable file and one missing file. The answers must
  // come back in the order of the arguments, as the indexes below assume.
  ProcessResult run = join({"inspect", a, "in/one-track.m4a", path("in/empty.m4a"), "gone.m4a"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto inputs = *result(run).at("inputs").arrayValue();
  ASSERT_EQ(inputs.size(), 4u);
  const auto& first = *inputs[0].objectValue();
  EXPECT_EQ(*first.at("path").stringValue(), a);
  EXPECT_EQ(first.at("exists").boolValue(), true);
  EXPECT_EQ(first.at("stream_count").intValue(), 2);
  EXPECT_NEAR(*first.at("duration_seconds").numericValue(), 3, 0.03);
  EXPECT_EQ(*first.at("timestamp").stringValue(), "2025-03-04_10-00-00");
  // 10:00:00 UTC on 4 March 2025 in Unix seconds, taken from the file name. It holds only because
  // the child runs with TZ=UTC.
  EXPECT_EQ(first.at("sort_key").numericValue(), 1741082400.0);
  EXPECT_EQ(first.at("size_bytes").intValue(), static_cast<std::int64_t>(fs::file_size(a)));
  const auto& stream = *first.at("streams").arrayValue()->at(1).objectValue();
  EXPECT_EQ(stream.at("index").intValue(), 1);
  EXPECT_EQ(*stream.at("codec_name").stringValue(), "aac");
  EXPECT_EQ(stream.at("channels").intValue(), 1);
  // The duration is a string with six decimals. AAC stores whole frames of 1024 samples and 3
  // seconds at 48000 Hz make 140.625 of them, so the pattern leaves room for a length slightly
  // over 3.
  EXPECT_TRUE(std::regex_match(*stream.at("duration").stringValue(), std::regex("3\\.0\\d{5}")));

  const auto& second = *inputs[1].objectValue();
  EXPECT_EQ(*second.at("path").stringValue(), one);
  EXPECT_EQ(second.at("stream_count").intValue(), 1);
  // Taken from the modification time set above, written in the same form as a name's date and
  // time.
  EXPECT_EQ(*second.at("timestamp").stringValue(), "2025-03-05_08-00-00");

  const auto& empty = *inputs[2].objectValue();
  // An unreadable file is still listed with all its fields, as zeros and an empty stream list, and
  // the reason goes to standard error.
  EXPECT_EQ(empty.at("streams").arrayValue()->size(), 0u);
  EXPECT_EQ(empty.at("stream_count").intValue(), 0);
  EXPECT_EQ(empty.at("duration_seconds").numericValue(), 0.0);
  EXPECT_EQ(empty.at("size_bytes").intValue(), 0);
  EXPECT_NE(run.err.find("[join] could not read " + path("in/empty.m4a")), std::string::npos);

  // Compares the whole object, so a missing file has these two keys and no others.
  EXPECT_EQ(*inputs[3].objectValue(),
            (json::JSONValue::Object{{"path", json::JSONValue::string(path("gone.m4a"))},
                                     {"exists", json::JSONValue::boolean(false)}}));
}

TEST_F(JoinVerbTest, AKilledJoinLeavesTheInputsAndARerunJoinsOnce) {
  // Ten minutes each, so the kill lands while the file is being written.
  const std::string base = record("base.m4a", {.seconds = 30, .toneAt = 1});
  std::vector<std::string> inputs;
  for (const char* name :
       {"2025-03-04_10-00-00.m4a", "2025-03-04_10-10-00.m4a", "2025-03-04_10-20-00.m4a"}) {
    inputs.push_back(path(std::string("in/") + name));
    // Playing the 30-second base once and then looping it 19 more times gives 20 × 30 = 600
    // seconds. The audio is copied, not encoded again, which keeps this step quick.
    ASSERT_EQ(
        testing::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "19", "-i",
                             base, "-map", "0:a", "-c", "copy", "-f", "mp4", inputs.back()}),
        0);
  }
  std::vector<std::string> before;
  // The contents are kept in memory so that the inputs can be compared byte for byte after the
  // kill.
  for (const std::string& input : inputs) before.push_back(readFile(input));
  std::vector<std::string> args = {"files", "--note", path("Vault/Meetings/Long.md")};
  args.insert(args.end(), inputs.begin(), inputs.end());

  using klovi::testing::Stdio;
  // Started as a live child instead of through join(), which returns only when the process has
  // ended and leaves no moment to kill it.
  klovi::testing::ChildProcess child(argv(args), {.env = environment(),
                                                  .in = Stdio::discard(),
                                                  .out = Stdio::discard(),
                                                  .err = Stdio::pipe(),
                                                  .dir = root_.string()});
  // Waits for the progress line that announces the join, so the kill does not depend on a guessed
  // delay. An empty read also ends the loop, so the test cannot hang here if the line never comes.
  for (std::string line; !(line = child.readErrLine()).empty();) {
    if (line.starts_with("[join] joining 3 inputs")) break;
  }
  child.kill(SIGKILL);
  // SIGKILL is 9, so the status is 137. A join that had already finished would give 0 and fail
  // here, which is why the inputs are so long.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(readFile(inputs[i]), before[i]);
  // A killed process cannot clean up, so an unfinished file may remain, but only under its
  // temporary name and never under one that looks like a finished recording.
  for (const std::string& name : names(recordings())) EXPECT_TRUE(name.starts_with(".klovi-join-"));
  EXPECT_FALSE(fs::exists(path("Vault/Meetings/Long.md")));

  ProcessResult rerun = join(args);
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  // The list includes hidden names, so the rerun has also cleared away what the killed run left.
  // The plain "_joined" name shows that the first attempt did not use it up.
  EXPECT_EQ(names(recordings()), std::vector<std::string>{"2025-03-04_10-00-00_joined.m4a"});
  EXPECT_EQ(names(path("Vault/Meetings")), std::vector<std::string>{"Long.md"});
  // The three copies of one recording, one after the other.
  EXPECT_NEAR(testing::decodedSeconds(
                  testing::decodedTrack(recordings() + "/2025-03-04_10-00-00_joined.m4a", 1)),
              3 * testing::decodedSeconds(testing::decodedTrack(inputs[0], 1)), 0.1);
}

}  // namespace
}  // namespace klovi::engine
