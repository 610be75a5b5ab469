// klovi-recorder's capture self-test modes as the real program: each runs
// beside a private PulseAudio daemon with its home, state and temporary
// folders in the test's own, and its report is read from the file its
// standard output was redirected to. Test builds with one rule broken show
// that a broken rule fails exactly the checks that hold it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/pulse_daemon.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::recorder {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

// What one run leaves behind. status stays -1 until the child has been waited for, and pid is kept
// because the program puts it into the names of its fixtures.
struct Report {
  int status = -1;
  std::string out;  // the report, as the file holds it
  long pid = 0;
};

// Keeps failures, totals, literals and blank lines in order, so a test can compare all that is not
// a passed check with one string. "ok   - a", "FAIL - b", "1/2 passed" becomes the last two lines.
std::string withoutOkLines(const std::string& report) {
  std::istringstream in(report);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 tests for a prefix only, so an "ok" later in a line does not count.
    if (line.rfind("ok   - ", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// Counts the passed checks themselves, independently of the total the report prints.
int okLines(const std::string& report) {
  std::istringstream in(report);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind("ok   - ", 0) == 0 ? 1 : 0;
  return n;
}

class SelftestModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon_.started());
    // These three folders are handed to the program and later checked for leftovers; 0700 keeps
    // them private to the user.
    for (const char* dir : {"home", "state", "tmp"}) ::mkdir((tmp_ / dir).c_str(), 0700);
  }

  std::vector<std::string> env(const std::string& tmpdir) const {
    std::vector<std::string> env = daemon_.env();
    // The daemon's own HOME entry must go first, as two entries of one name would leave it to the
    // reader which one wins.
    std::erase_if(env, [](const std::string& v) { return v.rfind("HOME=", 0) == 0; });
    // The slash binds tighter than the plus, so the path is joined first and the variable name put
    // in front.
    env.push_back("HOME=" + tmp_ / "home");
    env.push_back("KLOVI_STATE_DIR=" + tmp_ / "state");
    env.push_back("TMPDIR=" + tmpdir);
    return env;
  }

  // Runs `program` with `args`, its report into a file. The process's id is
  // known before the program starts: a shell prints its own and waits for
  // the test, which may lay out the temporary folder, then becomes the
  // program.
  Report run(const std::string& program, const std::vector<std::string>& args,
             const std::string& tmpdir, const std::function<void(long pid)>& before = nullptr) {
    // A new number per run keeps reports apart. The file lies beside home, state and tmp, not in
    // them, so expectNothingWritten does not trip over it.
    const std::string reportFile = tmp_ / ("report-" + std::to_string(++runs_));
    // $0 is the program and $@ its arguments. exec replaces the shell without a new process, so
    // the id it printed is also the program's.
    std::vector<std::string> argv{"/bin/sh", "-c", "echo $$ >&2; read _; exec \"$0\" \"$@\"",
                                  program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, ChildOptions{.env = env(tmpdir),
                                          .in = Stdio::pipe(),
                                          .out = Stdio::file(reportFile),
                                          .err = Stdio::pipe()});
    Report report;
    report.pid = std::stol(child.readErrLine());
    // The shell is still blocked in read here, so the callback can take names containing the pid
    // before the program looks for them.
    if (before) before(report.pid);
    child.send("\n");
    (void)child.readErrToEnd();
    // Standard error is drained first, so the child cannot block on a full pipe while the test
    // waits for it. Only after its exit is the report file complete.
    report.status = child.wait();
    report.out = klovi::testing::readFile(reportFile);
    return report;
  }
  Report run(const std::vector<std::string>& args) {
    return run(KLOVI_RECORDER_BINARY, args, tmp_ / "tmp");
  }

  // The daemon's counter of client connections, as a new client reads it.
  int clientIndex() const {
    // pactl is a client itself, so each call to this method moves the counter on by one.
    std::string info;
    EXPECT_EQ(daemon_.pactl({"info"}, &info), 0);
    std::smatch match;
    const std::regex index("Client Index: (\\d+)");
    EXPECT_TRUE(std::regex_search(info, match, index)) << info;
    // An empty match has no group to convert; -1 lets the test go on after the failure is
    // recorded.
    return match.empty() ? -1 : std::stoi(match[1]);
  }

  void expectNothingWritten() {
    for (const char* dir : {"home", "state", "tmp"}) {
      EXPECT_EQ(klovi::testing::filesBelow(tmp_ / dir), std::vector<std::string>{}) << dir;
      // Also catches an empty folder left behind, whatever the list of files above shows.
      EXPECT_TRUE(std::filesystem::is_empty(tmp_ / dir)) << dir;
    }
  }

  klovi::testing::PulseDaemon daemon_;
  klovi::testing::TempDir tmp_;
  int runs_ = 0;
};

// Compared byte for byte, so wording, order and totals are all fixed. In the literal line, 20
// characters of text, 11 spaces and the newline make the 32 bytes; the newline is printed as a
// backslash and an n.
const char* const kLevelReport =
    "ok   - level first offer publishes\n"
    "ok   - level record shape\n"
    "ok   - level record width\n"
    "ok   - level early offer withheld\n"
    "ok   - level file unchanged while withheld\n"
    "ok   - level due offer publishes\n"
    "ok   - level the held peak wins over the latest sample\n"
    "ok   - level window resets after a publish\n"
    "ok   - level silence publishes zero\n"
    "ok   - level an over-unity sample clamps to 1\n"
    "ok   - level …and the record is still exactly 32 bytes\n"
    "ok   - level a NaN sample publishes silence\n"
    "ok   - level a negative sample clamps to 0\n"
    "ok   - level time moving backwards publishes\n"
    "ok   - level …and re-anchors the window\n"
    "ok   - level file never grows\n"
    "ok   - level unopenable path yields no writer\n"
    "ok   - level a FIFO yields no writer rather than blocking the recorder\n"
    "ok   - level a symlink yields no writer\n"
    "ok   - level …and its target was not truncated\n"
    "ok   - level a directory yields no writer\n"
    "level-record-literal:[klovi-level 0.250000           \\n]\n"
    "level-record-bytes:32\n"
    "\n"
    "21/21 passed\n"
    "PASS\n";

// Ends with its total and no PASS line, unlike the level report.
const char* const kArmedReport =
    "ok   - armed go line\n"
    "ok   - armed quit line\n"
    "ok   - armed bad line\n"
    "ok   - armed empty line is bad\n"
    "ok   - armed trailing CR is bad\n"
    "ok   - armed armed line\n"
    "ok   - armed ready line\n"
    "ok   - armed released line\n"
    "armed-line-literal:[armed, pid=1\\n]\n"
    "ready-line-literal:[ready, pid=1\\n]\n"
    "released-line-literal:[released eof\\n]\n"
    "ok   - armed pipe\n"
    "ok   - armed readLine first\n"
    "ok   - armed readLine second (buffered)\n"
    "ok   - armed readLine EOF → nil\n"
    "ok   - armed pipe 2\n"
    "ok   - armed overlong line decides bad-line\n"
    "ok   - armed pipe 3\n"
    "ok   - armed partial line at EOF → nil\n"
    "ok   - armed pipe 4\n"
    "ok   - armed …and the fragment did not leak into the next read\n"
    "18/18 passed\n";

// Kept apart from the round trip because these six need no file: they still pass when the
// temporary folder is unusable.
const char* const kMicFormatChecks =
    "ok   - mic-format capture output is PCM\n"
    "ok   - mic-format capture output is 48 kHz\n"
    "ok   - mic-format capture output is mono\n"
    "ok   - mic-format capture output is float32\n"
    "ok   - mic-format capture output is little-endian\n"
    "ok   - mic-format capture output is interleaved\n";

// Five more checks, which with the six above make the 11 in the total.
const char* const kMicFormatRoundTrip =
    "ok   - mic-format level reader measures normalized PCM\n"
    "ok   - mic-format all normalized buffers append\n"
    "ok   - mic-format normalized PCM finalizes\n"
    "ok   - mic-format encoded track is 48 kHz mono\n"
    "ok   - mic-format encoded track decodes\n"
    "11/11 passed\n";

// The topology report's checks, a few from each family, in run order.
void expectTopologyInOrder(const std::string& out) {
  // Each search starts where the last match ended, so a line that is present but out of order is
  // not found.
  std::size_t at = 0;
  for (const char* line :
       {"ok   - aac 96000 → 48000 (hi-res DAC)\n", "ok   - aac ch 6 → 2 (multichannel tap)\n",
        "ok   - aac formatID is MPEG4AAC\n",
        "ok   - mono candidates keep 48000/2 as the final "
        "backstop\n",
        "ok   - construct 96000 (the hi-res abort)\n", "ok   - construct 44100 native\n",
        "ok   - asbd 48000/2/8 is usable\n", "ok   - asbd 96000 accepted (hi-res DAC)\n",
        "ok   - tapbuf single tap stream → (0,1), the untouched path\n",
        "ok   - rtrule interleaved is unaffected by the per-buffer flag\n",
        "ok   - current unprobed sentinel never matches\n", "ok   - verify: empty run\n",
        "ok   - asbdEquivalent: channels moved\n\n88/88 passed\nPASS\n"}) {
    const std::size_t found = out.find(line, at);
    // ASSERT leaves only this helper; the calling test carries on with its other modes.
    ASSERT_NE(found, std::string::npos) << line << out;
    at = found + std::string(line).size();
  }
  // The last entry must end the report, so nothing may follow PASS. The next check pins the first
  // entry to the very start.
  EXPECT_EQ(at, out.size());
  EXPECT_EQ(out.rfind("ok   - aac 96000 → 48000 (hi-res DAC)\n", 0), 0u);
}

TEST_F(SelftestModesTest, EachModeReportsWholeIntoAFileAndLeavesNothingBehind) {
  // Read before the modes run, as the base for the connection check below. If this call sees 5,
  // the later one must see 6; a mode that connected would make it 7 or more.
  const int clientsBefore = clientIndex();
  const Report topology = run({"--selftest-topology"});
  EXPECT_EQ(topology.status, 0);
  EXPECT_EQ(okLines(topology.out), 88);
  expectTopologyInOrder(topology.out);
  // Arguments after the mode must change nothing in the report.
  const Report level = run({"--selftest-level", "--extra", "ignored"});
  EXPECT_EQ(level.status, 0);
  EXPECT_EQ(level.out, kLevelReport);
  const Report armed = run({"--selftest-armed"});
  EXPECT_EQ(armed.status, 0);
  EXPECT_EQ(armed.out, kArmedReport);
  const Report mic = run({"--selftest-mic-format"});
  EXPECT_EQ(mic.status, 0);
  EXPECT_EQ(mic.out, std::string(kMicFormatChecks) + kMicFormatRoundTrip);
  // No mode connected to the sound server: the next client is the very
  // next one the daemon counts.
  EXPECT_EQ(clientIndex(), clientsBefore + 1);
  expectNothingWritten();
}

// The daemon is killed before the first run, so a mode that needed a sound server would fail here.
TEST_F(SelftestModesTest, WithoutASoundServerTheModesPassTheSame) {
  daemon_.kill(SIGKILL);
  for (const char* mode :
       {"--selftest-topology", "--selftest-level", "--selftest-armed", "--selftest-mic-format"}) {
    const Report report = run({mode});
    EXPECT_EQ(report.status, 0) << mode << report.out;
    EXPECT_EQ(report.out.find("FAIL"), std::string::npos) << report.out;
  }
  expectNothingWritten();
}

TEST_F(SelftestModesTest, ATemporaryFolderThatCannotHoldFixturesStopsWhatNeedsThem) {
  // A regular file where the temporary folder should be.
  const std::string notAFolder = tmp_ / "not-a-folder";
  klovi::testing::writeFile(notAFolder, "x");
  const Report level = run(KLOVI_RECORDER_BINARY, {"--selftest-level"}, notAFolder);
  EXPECT_EQ(level.status, 1);
  // The program builds this path from TMPDIR and its own pid, hence report.pid. The run ends at
  // the first failure, so the total is 0/1 instead of 21 checks.
  EXPECT_EQ(level.out, "FAIL - level writer could not open " + notAFolder +
                           "/klovi-level-selftest-" + std::to_string(level.pid) +
                           "/quicknote-level\n0/1 passed\nFAIL\n");
  const Report topology = run(KLOVI_RECORDER_BINARY, {"--selftest-topology"}, notAFolder);
  EXPECT_EQ(topology.status, 1);
  // One failed check stands in for the construction cases, which are left out: 80 pass where a
  // full run has 88.
  EXPECT_EQ(withoutOkLines(topology.out),
            "FAIL - AVAssetWriter available for construction cases: got no, want yes\n"
            "\n80/81 passed\nFAIL\n");
  EXPECT_EQ(okLines(topology.out), 80);
  const Report mic = run(KLOVI_RECORDER_BINARY, {"--selftest-mic-format"}, notAFolder);
  EXPECT_EQ(mic.status, 1);
  // 17 is EEXIST on Linux, since mkdir meets the regular file. Six format checks pass and the
  // round trip counts as one failure, so 6/7.
  EXPECT_EQ(mic.out, std::string(kMicFormatChecks) +
                         "FAIL - mic-format writer round trip: Error Domain=posix Code=17 "
                         "\"mkdir: File exists\"\n6/7 passed\n");
  // The armed mode needs no fixture.
  EXPECT_EQ(run(KLOVI_RECORDER_BINARY, {"--selftest-armed"}, notAFolder).out, kArmedReport);
  // The file used as the folder must keep its content.
  EXPECT_EQ(klovi::testing::readFile(notAFolder), "x");
}

// Links with the names the program is about to use point into a folder of the test's. The program
// must report that it cannot open its fixture and leave the target as it was.
TEST_F(SelftestModesTest, AFixtureNameTakenBeforeTheRunIsNeverWrittenThrough) {
  const std::string tmp = tmp_ / "tmp";
  const std::string victim = tmp_ / "victim";
  ::mkdir(victim.c_str(), 0700);
  klovi::testing::writeFile(victim + "/keep", "keep me");
  // The name contains the pid, so the link can only be made in the callback, while the shell still
  // waits.
  const Report level = run(KLOVI_RECORDER_BINARY, {"--selftest-level"}, tmp, [&](long pid) {
    ASSERT_EQ(
        ::symlink(victim.c_str(), (tmp + "/klovi-level-selftest-" + std::to_string(pid)).c_str()),
        0);
  });
  EXPECT_EQ(level.status, 1);
  EXPECT_EQ(level.out, "FAIL - level writer could not open " + tmp + "/klovi-level-selftest-" +
                           std::to_string(level.pid) + "/quicknote-level\n0/1 passed\nFAIL\n");
  // This fixture is a single file, so the link points at an existing file instead of a folder;
  // writing through it would destroy "keep me".
  const Report topology = run(KLOVI_RECORDER_BINARY, {"--selftest-topology"}, tmp, [&](long pid) {
    ASSERT_EQ(::symlink((victim + "/keep").c_str(),
                        (tmp + "/klovi-selftest-topology-" + std::to_string(pid) + ".m4a").c_str()),
              0);
  });
  EXPECT_EQ(topology.status, 1);
  EXPECT_EQ(withoutOkLines(topology.out),
            "FAIL - AVAssetWriter available for construction cases: got no, want yes\n"
            "\n80/81 passed\nFAIL\n");
  EXPECT_EQ(klovi::testing::filesBelow(victim), std::vector<std::string>{"keep"});
  EXPECT_EQ(klovi::testing::readFile(victim + "/keep"), "keep me");
  // Someone else's names stay where they were.
  struct stat st;
  // lstat looks at the link itself. stat would follow it and report the folder, hiding whether the
  // link was replaced.
  EXPECT_EQ(::lstat((tmp + "/klovi-level-selftest-" + std::to_string(level.pid)).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(SelftestModesTest, ABrokenRuleFailsExactlyTheChecksThatHoldIt) {
  // In this build only the 96000 to 48000 case goes wrong, so the other 87 checks must still pass.
  const Report snapping = run(KLOVI_SNAPPING_BUILD, {"--selftest-topology"}, tmp_ / "tmp");
  EXPECT_EQ(snapping.status, 1);
  EXPECT_EQ(withoutOkLines(snapping.out),
            "FAIL - aac 96000 → 48000 (hi-res DAC): got 96000.0/2, want 48000.0/2\n"
            "\n87/88 passed\nFAIL\n");
  EXPECT_EQ(okLines(snapping.out), 87);

  const Report wide = run(KLOVI_WIDE_LEVEL_BUILD, {"--selftest-level"}, tmp_ / "tmp");
  EXPECT_EQ(wide.status, 1);
  // Pads the text with spaces to one less than the width and adds the newline. The 20 characters
  // of "klovi-level 0.500000" get 19 spaces for width 40 and 11 for width 32.
  auto record = [](const char* text, std::size_t width) {
    std::string out = text;
    out.resize(width - 1, ' ');
    return out + "\n";
  };
  std::string want;
  // Listed in report order, since the text is compared as one string. A null level marks a check
  // that compares sizes instead of records. These 11 failures and the 10 passes below make the 21
  // checks.
  for (const auto& [name, level] : std::vector<std::pair<std::string, const char*>>{
           {"record shape", "0.500000"},
           {"record width", nullptr},
           {"file unchanged while withheld", "0.500000"},
           {"the held peak wins over the latest sample", "0.900000"},
           {"window resets after a publish", "0.200000"},
           {"silence publishes zero", "0.000000"},
           {"an over-unity sample clamps to 1", "1.000000"},
           {"…and the record is still exactly 32 bytes", nullptr},
           {"a NaN sample publishes silence", "0.000000"},
           {"a negative sample clamps to 0", "0.000000"},
           {"file never grows", nullptr}}) {
    if (level == nullptr) {
      want += "FAIL - level " + name + ": got 40, want 32\n";
    } else {
      const std::string text = std::string("klovi-level ") + level;
      want += "FAIL - level " + name + ": got " + record(text.c_str(), 40) + ", want " +
              record(text.c_str(), 32) + "\n";
    }
  }
  want +=
      "level-record-literal:[klovi-level 0.250000                   \\n]\n"
      "level-record-bytes:40\n\n10/21 passed\nFAIL\n";
  EXPECT_EQ(withoutOkLines(wide.out), want);
  EXPECT_EQ(okLines(wide.out), 10);
  expectNothingWritten();
}

}  // namespace
}  // namespace klovi::recorder
