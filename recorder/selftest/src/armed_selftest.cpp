// --selftest-armed: the armed mode's line protocol: the decision on a go-pipe
// line, the status lines, and the bounded line reader, on anonymous pipes of
// its own. The reader keeps one buffer for the whole run, as the armed mode
// keeps one for its go pipe.
#include <optional>
#include <string>

#include "armed_gate.h"
#include "klovi/platform/pipe.h"
#include "selftest_modes.h"
#include "selftest_report.h"

namespace klovi::recorder::selftest {
namespace {

struct OpenPipe {
  std::unique_ptr<platform::File> read;
  platform::PipeEnd write;
};

bool released(const ArmedDecision& decision, const std::string& reason) {
  return !decision.go && decision.reason == reason;
}

class ArmedChecks {
 public:
  explicit ArmedChecks(Report& report) : report_(report) {}

  void check(const char* name, bool passed, const std::string& detail = "") {
    report_.checkWithDetail(name, passed, detail);
  }

  // A new pipe, reported under `name`; none after the early stop's line.
  std::optional<OpenPipe> pipe(const char* name) {
    auto made = platform::Pipe::create();
    if (!made) {
      report_.checkWithDetail(name, false,
                              "pipe(2) failed errno=" + std::to_string(made.error().code()));
      return std::nullopt;
    }
    check(name, true);
    return OpenPipe{platform::fileOfPipeEnd(std::move(made->read)), std::move(made->write)};
  }

  std::optional<std::string> readLine(OpenPipe& pipe) { return reader_.readLine(*pipe.read); }

 private:
  Report& report_;
  GoPipeReader reader_;
};

// Every write is far smaller than a pipe holds, and comes before the read
// that takes it, so neither side waits.
void put(OpenPipe& pipe, const std::string& bytes) {
  // A short write shows in the read that follows.
  (void)platform::writeWithoutWaiting(pipe.write, bytes);
}

}  // namespace

int runSelftestArmed(SelftestServices& services) {
  Report report(services.out, "armed ");
  ArmedChecks checks(report);
  checks.check("go line", decide("go").go);
  checks.check("quit line", released(decide("quit"), "quit"));
  checks.check("bad line", released(decide("GO"), "bad-line"));
  checks.check("empty line is bad", released(decide(""), "bad-line"));
  checks.check("trailing CR is bad", released(decide("go\r"), "bad-line"));
  checks.check("armed line", armedLine(4242) == "armed, pid=4242\n");
  checks.check("ready line", readyLine(4242) == "ready, pid=4242\n");
  checks.check("released line", releasedLine("eof") == "released eof\n");
  report.info("armed-line-literal:[" + visibleNewlines(armedLine(1)) + "]");
  report.info("ready-line-literal:[" + visibleNewlines(readyLine(1)) + "]");
  report.info("released-line-literal:[" + visibleNewlines(releasedLine("eof")) + "]");

  auto first = checks.pipe("pipe");
  if (!first) return report.summary();
  put(*first, "go\nquit\n");
  const auto go = checks.readLine(*first);
  checks.check("readLine first", go == "go");
  const auto quit = checks.readLine(*first);
  checks.check("readLine second (buffered)", quit == "quit");
  first->write.close();
  checks.check("readLine EOF → nil", !checks.readLine(*first).has_value());
  first.reset();

  auto second = checks.pipe("pipe 2");
  if (!second) return report.summary();
  put(*second, std::string(300, 'x') + "\n");
  const auto overlong = checks.readLine(*second);
  checks.check("overlong line decides bad-line",
               overlong && released(decide(*overlong), "bad-line"),
               "got " + overlong.value_or("nil"));
  second.reset();

  auto third = checks.pipe("pipe 3");
  if (!third) return report.summary();
  put(*third, "go");
  third->write.close();
  checks.check("partial line at EOF → nil", !checks.readLine(*third).has_value());
  third.reset();

  auto fourth = checks.pipe("pipe 4");
  if (!fourth) return report.summary();
  put(*fourth, "quit\n");
  checks.check("…and the fragment did not leak into the next read",
               checks.readLine(*fourth) == "quit");
  fourth.reset();
  return report.summary();
}

}  // namespace klovi::recorder::selftest
