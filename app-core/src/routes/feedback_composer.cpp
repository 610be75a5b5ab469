/*
 * Builds a feedback mail draft and describes the latest recorded run for its diagnostics. The
 * message is trimmed, joined with the diagnostics block if the user asked for it, and then turned
 * into a mailto link. The run status comes from a separate call that scans the JSON records under
 * the state directory; build does not make that call itself, but takes the finished text in its
 * diagnostics argument.
 */
#include "klovi/app/routes/feedback_composer.h"

#include <fmt/format.h>

#include <QUrl>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "klovi/json/parser.h"
#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

// The largest run record read; a bigger one is no run record.
constexpr std::size_t kRunRecordCap = 1048576;

// Strips ASCII whitespace from both ends. The result is a view into the caller's text, so it must
// not outlive it; text of nothing but whitespace gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string diagnosticsBlock(const FeedbackComposer::Diagnostics& d) {
  std::string block = "Diagnostics (you chose to include these):";
  block += "\n- App: " + d.appVersion.value_or("dev build");
  block += "\n- Build: " + d.buildID.value_or("dev build");
  block += "\n- Linux: " + d.osVersion;
  if (d.recentRun) block += "\n- Last recording: " + *d.recentRun;
  return block;
}

// Characters that may stand unescaped in a link's field values. "&", "=", "+", "#", "?" and "%"
// are left out because they carry meaning in a URL and would cut or alter the text.
bool unreserved(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$'()*,@").find(static_cast<char>(c)) != std::string_view::npos;
}

// Works byte by byte, so a UTF-8 character becomes several escapes: a space gives %20 and "é"
// gives %C3%A9. The cast to unsigned char keeps bytes above 127 from being formatted as negative
// numbers.
std::string encoded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

// Mail links write line breaks as CR LF. A lone CR, a lone LF and an existing pair each become one
// pair, so "a\r\nb\n" turns into "a\r\nb\r\n" with no break doubled.
std::string crlf(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (body[i] == '\n') {
      out += "\r\n";
    } else {
      out += body[i];
    }
  }
  return out;
}

std::string relative(double time, platform::Instant now) {
  const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  double difference = nowSeconds - time;
  // A time in the future, or one that is not finite, reads as "just now".
  if (!std::isfinite(difference) || difference <= 0) difference = 0;
  // Capped before the cast, since converting a double too large for the integer type is undefined.
  const long long seconds = static_cast<long long>(std::min(difference, double{INT_MAX}));
  if (seconds < 60) return "just now";
  if (seconds <= 3599) return fmt::format("{} min ago", seconds / 60);
  if (seconds <= 86399) return fmt::format("{} hr ago", seconds / 3600);
  // Division rounds down and the plural starts at two full days: 100000 seconds give "1 day ago",
  // 172800 give "2 days ago".
  return fmt::format("{} day{} ago", seconds / 86400, seconds < 172800 ? "" : "s");
}

struct RunArtifact {
  std::optional<std::string> status;
  std::optional<double> time;  // finished, else started
};

// A record whose members have the wrong type does not decode at all.
std::optional<RunArtifact> decodeRun(std::string_view bytes) {
  const auto value = json::parseValue(bytes);
  if (!value || value->objectValue() == nullptr) return std::nullopt;
  const auto& object = *value->objectValue();
  RunArtifact run;
  std::optional<double> started, finished;
  for (const auto& [key, member] : object) {
    // Other members are skipped whatever their type; the type checks below apply to these three
    // alone.
    if (key != "status" && key != "started_at" && key != "finished_at") continue;
    // A null counts as absent, so a null finish time falls back to the start time.
    if (member.isNull()) continue;
    if (key == "status") {
      if (member.stringValue() == nullptr) return std::nullopt;
      run.status = *member.stringValue();
    } else {
      const auto number = member.numericValue();
      if (!number) return std::nullopt;
      (key == "started_at" ? started : finished) = *number;
    }
  }
  run.time = finished ? finished : started;
  return run;
}

}  // namespace

FeedbackComposer::Draft FeedbackComposer::build(std::string_view recipient,
                                                std::string_view message, bool includeDiagnostics,
                                                const Diagnostics& diagnostics) {
  const std::string_view text = trimmed(message);
  std::string body(text);
  if (includeDiagnostics) {
    // The separator is written between a message and the diagnostics, so an empty message leaves
    // the block standing alone.
    body = text.empty() ? diagnosticsBlock(diagnostics)
                        : body + "\n\n---\n" + diagnosticsBlock(diagnostics);
  }
  // The body is moved into the draft here, so the link below must be built from the draft's fields
  // and not from the local string.
  Draft draft{std::string(recipient), std::string(subject), std::move(body), std::nullopt};
  draft.mailtoURL = mailtoURL(draft.recipient, draft.subject, draft.body);
  return draft;
}

std::optional<std::string> FeedbackComposer::mailtoURL(std::string_view recipient,
                                                       std::string_view subjectText,
                                                       std::string_view body) {
  std::string url = "mailto:" + std::string(recipient) + "?subject=" + encoded(subjectText) +
                    "&body=" + encoded(crlf(body));
  // The recipient is written as given; one that breaks the link's syntax
  // leaves the draft without a link rather than with a wrong one.
  if (!QUrl(QString::fromStdString(url), QUrl::StrictMode).isValid()) return std::nullopt;
  return url;
}

std::optional<std::string> FeedbackComposer::recentRunStatus(platform::FileSystem& fs,
                                                             const std::string& stateDir,
                                                             platform::Instant now) {
  const std::string runs = stateDir + "/runs";
  const auto entries = fs.listDirectory(runs);
  if (!entries) return std::nullopt;
  std::optional<RunArtifact> best;
  std::string bestName;
  // Starts below zero so that a record timed at 0 can still win.
  double bestTime = -1;
  for (const auto& entry : *entries) {
    if (!entry.name.ends_with(".json")) continue;
    const auto bytes = platform::readFile(fs, runs + "/" + entry.name, kRunRecordCap);
    if (!bytes) continue;
    auto run = decodeRun(*bytes);
    if (!run || !run->time) continue;
    // The listing has no set order: a tie goes to the later name, whatever
    // order the names came in.
    if (*run->time > bestTime || (*run->time == bestTime && best && entry.name > bestName)) {
      bestTime = *run->time;
      bestName = entry.name;
      best = std::move(run);
    }
  }
  // The newest record decides alone: if it has no status, or one other than "ok" or "failed", the
  // result is empty and no older run is used in its place.
  if (!best || !best->status) return std::nullopt;
  std::string word;
  if (*best->status == "ok") {
    word = "completed OK";
  } else if (*best->status == "failed") {
    word = "failed";
  } else {
    return std::nullopt;
  }
  return word + " (" + relative(bestTime, now) + ")";
}

}  // namespace klovi::app
