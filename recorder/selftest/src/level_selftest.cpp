// --selftest-level: the live level file from its reader's side: one 32-byte
// record rewritten in place, at most once per interval, holding the loudest
// sample since the last write, clamped to 0..1, and a writer that refuses
// anything but a regular file at the level path.
#include <unistd.h>

#include <limits>

#include "klovi/platform/file_util.h"
#include "mic_level_file.h"
#include "selftest_fixtures.h"
#include "selftest_modes.h"
#include "selftest_report.h"

namespace klovi::recorder::selftest {
namespace {

constexpr double kInterval = 0.05;
// The record as its reader expects it; the width is the reader's own
// number, not the writer's.
constexpr std::size_t kWidth = 32;

std::string record(const std::string& text) {
  std::string out = text;
  if (out.size() < kWidth - 1) out.resize(kWidth - 1, ' ');
  return out + "\n";
}

class LevelChecks {
 public:
  LevelChecks(SelftestServices& services, Report& report, std::string scratch)
      : services_(services), report_(report), scratch_(std::move(scratch)) {}

  std::string at(const std::string& name) const { return platform::joinPath(scratch_, name); }

  std::unique_ptr<MicLevelFile> open(const std::string& path) {
    return MicLevelFile::open(services_.fs, path, services_.env.get("HOME").value_or(""),
                              kInterval);
  }

  std::string contents(const std::string& path, const char* unreadable) {
    auto text = platform::readFile(services_.fs, path, 1 << 20);
    return text ? *text : unreadable;
  }

  std::string size(const std::string& path) {
    auto status = services_.fs.stat(path);
    return status ? std::to_string(status->size) : "-1";
  }

  void offered(const char* name, MicLevelFile& writer, float level, double now, bool want) {
    report_.check(name, renderFlag(writer.offer(level, now)), renderFlag(want));
  }
  void holds(const char* name, const std::string& text) {
    report_.check(name, contents(main_, "<unreadable>"), record(text));
  }
  void width(const char* name) { report_.check(name, size(main_), std::to_string(kWidth)); }

  // Checks 1 to 16, on one writer, each building on the one before.
  void onTheMainWriter(MicLevelFile& writer, const std::string& path) {
    main_ = path;
    offered("first offer publishes", writer, 0.5f, 100.0, true);
    holds("record shape", "klovi-level 0.500000");
    width("record width");
    offered("early offer withheld", writer, 0.9f, 100.01, false);
    holds("file unchanged while withheld", "klovi-level 0.500000");
    offered("due offer publishes", writer, 0.1f, 100.06, true);
    holds("the held peak wins over the latest sample", "klovi-level 0.900000");
    (void)writer.offer(0.2f, 100.12);
    holds("window resets after a publish", "klovi-level 0.200000");
    (void)writer.offer(0.0f, 100.2);
    holds("silence publishes zero", "klovi-level 0.000000");
    (void)writer.offer(9999.0f, 300.0);
    holds("an over-unity sample clamps to 1", "klovi-level 1.000000");
    width(("…and the record is still exactly " + std::to_string(kWidth) + " bytes").c_str());
    (void)writer.offer(std::numeric_limits<float>::quiet_NaN(), 300.06);
    holds("a NaN sample publishes silence", "klovi-level 0.000000");
    (void)writer.offer(-5.0f, 300.12);
    holds("a negative sample clamps to 0", "klovi-level 0.000000");
    offered("time moving backwards publishes", writer, 0.3f, 90.0, true);
    offered("…and re-anchors the window", writer, 0.7f, 90.01, false);
    width("file never grows");
  }

  // Checks 17 to 21: paths a writer must refuse without blocking or writing
  // through.
  void refusals() {
    refused("unopenable path yields no writer", at("no/such/dir/level"));
    if (services_.fs.createFifo(at("level-fifo"), 0600)) {
      refused("a FIFO yields no writer rather than blocking the recorder", at("level-fifo"));
    } else {
      report_.check("a FIFO yields no writer rather than blocking the recorder", "false", "true");
    }
    // Failures here show in the two checks that follow.
    (void)platform::writeFileAtomically(services_.fs, at("link-target"), "keep me");
    (void)services_.fs.symlink(at("link-target"), at("level-symlink"));
    refused("a symlink yields no writer", at("level-symlink"));
    report_.check("…and its target was not truncated", contents(at("link-target"), "<gone>"),
                  "keep me");
    refused("a directory yields no writer", scratch_);
  }

  void refused(const char* name, const std::string& path) {
    report_.check(name, renderFlag(open(path) == nullptr), "true");
  }

 private:
  SelftestServices& services_;
  Report& report_;
  std::string scratch_;
  std::string main_;
};

}  // namespace

int runSelftestLevel(SelftestServices& services) {
  Report report(services.out, "level ");
  const std::string scratch = temporaryFolder(services.env) + "/klovi-level-selftest-" +
                              std::to_string(static_cast<long>(::getpid()));
  LevelChecks checks(services, report, scratch);
  const std::string mainPath = checks.at("quicknote-level");
  // A scratch folder that cannot be made for this run (one of the name is
  // there already) is never written into.
  std::unique_ptr<MicLevelFile> writer;
  if (makeFixtureFolder(services.fs, scratch)) writer = checks.open(mainPath);
  if (writer == nullptr) {
    report.fail("writer could not open " + mainPath);
    report.countLine();
    report.info("FAIL");
    return 1;
  }
  checks.onTheMainWriter(*writer, mainPath);
  writer.reset();
  checks.refusals();

  auto literal = checks.open(checks.at("literal"));
  if (literal == nullptr) {
    report.fail("literal writer could not open");
    report.countLine();
    report.info("FAIL");
    return 1;
  }
  (void)literal->offer(0.25f, 500.0);
  const std::string text = checks.contents(checks.at("literal"), "<unreadable>");
  report.info("level-record-literal:[" + visibleNewlines(text) + "]");
  report.info("level-record-bytes:" + std::to_string(text.size()));
  literal.reset();
  // Nothing to tell: a leftover folder holds only this run's files.
  (void)removeFixture(services.fs, scratch);
  return report.summaryWithVerdict();
}

}  // namespace klovi::recorder::selftest
