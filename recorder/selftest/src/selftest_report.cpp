/*
 * Writes a self-test's report line by line while counting what held and what did not, then turns
 * the failure count into an exit status. Every line goes through write, and a verdict adds one to
 * exactly one counter, so passed plus failed is the number of verdicts given. The text renderings
 * at the end give checks a stable form to compare.
 */
#include "selftest_report.h"

#include <charconv>
#include <cmath>

namespace klovi::recorder::selftest {

Report::Report(std::ostream& out, std::string prefix, bool lineBuffered)
    : out_(out), prefix_(std::move(prefix)), lineBuffered_(lineBuffered) {}

void Report::write(std::string_view line) {
  out_ << line << '\n';
  if (lineBuffered_) out_.flush();
}

bool Report::check(std::string_view name, std::string_view got, std::string_view want) {
  // A pass is counted by checkBare alone; counting it here as well would count it twice.
  if (got == want) return checkBare(name, true);
  ++failed_;
  write("FAIL - " + prefix_ + std::string(name) + ": got " + std::string(got) + ", want " +
        std::string(want));
  return false;
}

bool Report::checkWithDetail(std::string_view name, bool passed, std::string_view detail) {
  if (passed) return checkBare(name, true);
  ++failed_;
  write("FAIL - " + prefix_ + std::string(name) + ": " + std::string(detail));
  return false;
}

bool Report::checkBare(std::string_view name, bool passed) {
  if (passed) {
    ++passed_;
    write("ok   - " + prefix_ + std::string(name));
  } else {
    ++failed_;
    write("FAIL - " + prefix_ + std::string(name));
  }
  return passed;
}

void Report::fail(std::string_view text) {
  ++failed_;
  write("FAIL - " + prefix_ + std::string(text));
}

void Report::info(std::string_view line) { write(line); }

void Report::countLine() {
  // With 87 passes and 1 failure this gives "87/88 passed"; info lines change neither number.
  write(std::to_string(passed_) + "/" + std::to_string(passed_ + failed_) + " passed");
}

int Report::summaryWithVerdict() {
  write("");
  countLine();
  write(failed_ == 0 ? "PASS" : "FAIL");
  out_.flush();
  return failed_ == 0 ? 0 : 1;
}

int Report::summary() {
  countLine();
  out_.flush();
  return failed_ == 0 ? 0 : 1;
}

std::string renderNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Plain digits for every magnitude the checks meet ("1000000.0", not
  // "1e+06"); an exponent only far from them.
  char text[64];
  // Zero needs its own test because it lies below 1e-4. A value such as 1e20 is outside the range
  // and comes out as "1e+20".
  const bool plain = value == 0 || (std::fabs(value) >= 1e-4 && std::fabs(value) < 1e16);
  const auto [end, ec] =
      plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
            : std::to_chars(text, text + sizeof text, value);
  std::string out(text, ec == std::errc() ? end : text);
  // 48000 arrives as "48000" and gets ".0"; "44100.5" and an exponent form stay as they are.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string visibleNewlines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace klovi::recorder::selftest
