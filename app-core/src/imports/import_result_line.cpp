/*
 * Turns the exit status and output of an import process into a job outcome. A missing or non-zero
 * status means failure before the output is looked at. Otherwise the lines are tried from the last
 * backwards, and the first that parses as a JSON object decides. Output without such a line still
 * counts as landed, with no path.
 */
#include "klovi/app/imports/import_result_line.h"

#include <vector>

#include "klovi/json/parser.h"

namespace klovi::app {
namespace {

// The lines of `text` split at every line break (LF, VT, FF, CR, CR LF, NEL,
// LS, PS), empty ones dropped.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into `text`, so they are valid only while its bytes live.
  std::vector<std::string_view> result;
  std::size_t start = 0;
  std::size_t i = 0;
  auto cut = [&](std::size_t end, std::size_t next) {
    if (end > start) result.push_back(text.substr(start, end - start));
    start = next;
    i = next;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n' || c == '\v' || c == '\f') {
      cut(i, i + 1);
    } else if (c == '\r') {
      // CR LF is consumed as one break of two bytes.
      cut(i, i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1);
    } else if (text.substr(i, 2) == "\xC2\x85") {
      cut(i, i + 2);
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      cut(i, i + 3);
    } else {
      ++i;
    }
  }
  cut(text.size(), text.size());
  return result;
}

}  // namespace

ImportJobOutcome ImportResultLine::outcome(std::optional<int> exitStatus, std::string_view stdout) {
  if (!exitStatus || *exitStatus != 0) return ImportJobOutcome::failed();
  const auto all = lines(stdout);
  json::Parser parser;
  for (auto line = all.rbegin(); line != all.rend(); ++line) {
    const auto value = parser.parseValue(*line);
    if (!value) continue;
    const auto* object = value->objectValue();
    if (object == nullptr) continue;
    const auto queued = object->find("queued");
    // A true "queued" wins over a "written" path in the same object.
    if (queued != object->end() && queued->second.boolValue() == true) {
      return ImportJobOutcome::queued();
    }
    const auto written = object->find("written");
    if (written != object->end()) {
      const auto* path = written->second.stringValue();
      if (path != nullptr && path->starts_with('/')) return ImportJobOutcome::landed(*path);
    }
    // A missing, non-string or relative path costs only the target; earlier lines are not tried.
    return ImportJobOutcome::landed();
  }
  return ImportJobOutcome::landed();
}

}  // namespace klovi::app
