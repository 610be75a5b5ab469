// selftest::Report: the report of one self-test run on standard output: one
// line per check, written as soon as the check has run, and the summary,
// with the run's two counters (passed and failed). Also the renderings the
// modes compare their results in.
//
// Line forms: "ok   - " + prefix + name for a check that held; for one that
// did not, "FAIL - " + prefix + name followed by ": got <got>, want <want>",
// by ": <detail>", or by nothing, as the mode's checks are written.
//
// Threading: one run on one thread.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace klovi::recorder::selftest {

class Report {
 public:
  // `prefix` goes before every name ("level ", "notify ", or ""). With
  // `lineBuffered`, every line is flushed as it is written.
  Report(std::ostream& out, std::string prefix, bool lineBuffered = false);

  // Passes when the two texts are equal.
  bool check(std::string_view name, std::string_view got, std::string_view want);
  // A failure line carrying `detail` in place of got and want.
  bool checkWithDetail(std::string_view name, bool passed, std::string_view detail);
  // A failure line with nothing after the name.
  bool checkBare(std::string_view name, bool passed);
  // A failure of a step that is no check: "FAIL - " + prefix + text, counted.
  void fail(std::string_view text);
  // A line that is counted nowhere.
  void info(std::string_view line);

  // The count line, "<passed>/<passed + failed> passed".
  void countLine();
  // An empty line, the count line and "PASS" (status 0) or "FAIL" (status 1);
  // answers the status.
  int summaryWithVerdict();
  // The count line alone; answers 0 when nothing failed, else 1.
  int summary();

  std::int64_t passed() const { return passed_; }
  std::int64_t failed() const { return failed_; }

 private:
  void write(std::string_view line);

  std::ostream& out_;
  std::string prefix_;
  bool lineBuffered_;
  std::int64_t passed_ = 0;
  std::int64_t failed_ = 0;
};

// A double as the shortest decimal that reads back as the same value, with
// a fraction when it has none of its own ("48000.0", "44100.5", "-1.0");
// "nan", "inf" and "-inf" otherwise.
std::string renderNumber(double value);
inline std::string renderFlag(bool flag) { return flag ? "true" : "false"; }
// `text` with every line feed written as the two characters "\" and "n".
std::string visibleNewlines(std::string_view text);

}  // namespace klovi::recorder::selftest
