/*
 * Judges from small key=value marker files whether a process is still at work on an ending.
 * parse() turns one file into a Breadcrumb, and inFlight() weighs it against the clock and the
 * live process. scan() does both for the markers of a directory and sums them up in an epoch
 * string, which changes when a marker appears, goes or finishes. await() repeats the scan until no
 * writer is left, the deadline comes or the caller cancels. Markers are not removed here; a stale
 * one stops counting through its age.
 */
#include "klovi/voice/quick_notes/ending_writers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "klovi/voice/quick_notes/state_files.h"

namespace klovi::voice::ending_writers {
namespace {

constexpr auto kMaxAge = std::chrono::seconds(600);
// The shorter limit for a marker whose process cannot be matched by start time, since its pid may
// by now belong to another process.
constexpr auto kUnconfirmedMaxAge = std::chrono::seconds(30);
// Recorded starts are whole seconds while the live one has a fraction: 100 and 100.7 must still
// match.
constexpr auto kStartTolerance = std::chrono::seconds(1);
constexpr std::string_view kMarkerPrefix = "quicknote-ending.";

// Refuses signs, blanks and empty text. The cap of ten digits keeps the sums built from the text
// well inside a long long.
bool digits(std::string_view text) {
  return !text.empty() && text.size() <= 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Ten digits can still exceed 32 bits: 2147483648 is refused. Zero passes here and is turned away
// by parse().
std::optional<pid_t> pidValue(std::string_view text) {
  if (!digits(text)) return std::nullopt;
  long long value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<pid_t>(value);
}

long long wholeSeconds(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

bool inFlight(const Breadcrumb& crumb, const QuickNoteCaptureDeps& deps, TimePoint now) {
  if (crumb.finishedAt) return false;
  if (!deps.processAlive(crumb.pid)) return false;
  const auto age = now - crumb.startedAt;
  // A start that lies in the future is refused like one too old. An age of exactly kMaxAge still
  // counts.
  if (age < TimePoint::duration::zero() || age > kMaxAge) return false;
  const auto liveStart = deps.processStartedAt(crumb.pid);
  // With both start times known, their match alone decides. A live process with the same pid but
  // another start is a different one, so even a fresh marker does not count then.
  if (crumb.ownerStartedAt && liveStart) {
    const auto live = TimePoint(
        std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(*liveStart)));
    const auto apart =
        live > *crumb.ownerStartedAt ? live - *crumb.ownerStartedAt : *crumb.ownerStartedAt - live;
    return apart <= kStartTolerance;
  }
  return age <= kUnconfirmedMaxAge;
}

}  // namespace

std::optional<TimePoint> epoch(std::string_view value) {
  if (!digits(value)) return std::nullopt;
  long long seconds = 0;
  for (char c : value) seconds = seconds * 10 + (c - '0');
  return TimePoint(std::chrono::seconds(seconds));
}

// The name must be the prefix, digits, one dash and digits. "quicknote-ending.12-34" passes;
// "quicknote-ending.12-34.tmp" and a second dash fail the digit test.
bool isMarkerName(std::string_view name) {
  if (!name.starts_with(kMarkerPrefix)) return false;
  const std::string_view rest = name.substr(kMarkerPrefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  return digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// Unknown lines are skipped and a last line without a newline is still read. If a key repeats, its
// last line wins, and a malformed value there clears the earlier one.
std::optional<Breadcrumb> parse(platform::FileSystem& fs, const std::string& path) {
  auto text = state_files::readBounded(fs, path);
  if (!text) return std::nullopt;
  std::optional<pid_t> pid;
  std::optional<TimePoint> startedAt;
  std::optional<TimePoint> ownerStartedAt;
  std::optional<TimePoint> finishedAt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    auto valueOf = [&](std::string_view key) -> std::optional<std::string_view> {
      if (!line.starts_with(key)) return std::nullopt;
      return line.substr(key.size());
    };
    if (auto v = valueOf("owner_started_at=")) {
      ownerStartedAt = epoch(*v);
    } else if (auto v = valueOf("pid=")) {
      pid = pidValue(*v);
    } else if (auto v = valueOf("started_at=")) {
      startedAt = epoch(*v);
    } else if (auto v = valueOf("finished_at=")) {
      finishedAt = epoch(*v);
    }
  }
  // Only pid and started_at are required. Without finished_at the writer counts as unfinished;
  // without owner_started_at inFlight() falls back to the shorter age limit.
  if (!pid || *pid < 1 || !startedAt) return std::nullopt;
  return Breadcrumb{*pid, *startedAt, ownerStartedAt, finishedAt};
}

bool writerInFlight(platform::FileSystem& fs, const QuickNoteCaptureDeps& deps,
                    const std::string& path, TimePoint now) {
  const auto crumb = parse(fs, path);
  return crumb && inFlight(*crumb, deps, now);
}

Scan scan(platform::FileSystem& fs, const QuickNoteCaptureDeps& deps, const std::string& stateDir,
          TimePoint now) {
  // A directory that cannot be read reports a writer in flight, so await() goes on waiting instead
  // of taking the failure for "nobody is writing".
  if (!fs.checkAccess(stateDir, {.read = true, .execute = true})) return {true, "unreadable"};
  auto entries = fs.listDirectory(stateDir);
  if (!entries) return {true, "unreadable"};
  Scan result;
  std::vector<std::string> parts;
  std::size_t markers = 0;
  for (const platform::DirEntry& entry : *entries) {
    if (entry.name.starts_with(".") || !isMarkerName(entry.name)) continue;
    // Counted before parsing, so unreadable markers use up the limit too and the number of files
    // read stays bounded.
    if (++markers > kMaxMarkers) return {true, "overflow"};
    const auto crumb = parse(fs, stateDir + "/" + entry.name);
    if (!crumb) continue;
    // An unfinished marker gives "name@100/-" and, once finished, "name@100/105", so finishing
    // alone changes the epoch.
    parts.push_back(entry.name + "@" + std::to_string(wholeSeconds(crumb->startedAt)) + "/" +
                    (crumb->finishedAt ? std::to_string(wholeSeconds(*crumb->finishedAt)) : "-"));
    // Once one writer is found the process checks are skipped, but the loop runs on because the
    // epoch needs the remaining markers.
    result.inFlight = result.inFlight || inFlight(*crumb, deps, now);
  }
  // Sorted so that the order of the directory listing cannot change the epoch.
  std::sort(parts.begin(), parts.end());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result.epoch += "|";
    result.epoch += parts[i];
  }
  return result;
}

bool await(platform::FileSystem& fs, const QuickNoteCaptureDeps& deps, const std::string& stateDir,
           platform::Clock& clock, TimePoint deadline, double pollIntervalSeconds,
           const std::function<bool()>& cancelled) {
  double stepSeconds = 0.05;
  // NaN, infinity, zero and negative intervals keep the default of 50 ms. The clamp prevents both
  // a busy loop and a wait of over a second between looks at `cancelled`.
  if (std::isfinite(pollIntervalSeconds) && pollIntervalSeconds > 0) {
    stepSeconds = std::clamp(pollIntervalSeconds, 0.001, 1.0);
  }
  const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(stepSeconds));
  for (;;) {
    const TimePoint now = clock.now();
    if (now >= deadline || (cancelled && cancelled())) return false;
    // Sleeps before the first scan, so even an idle directory costs one step. The sleep is cut to
    // the time left, and a scan still follows it, so true can be returned right at the deadline.
    clock.sleepFor(std::min<std::chrono::nanoseconds>(
        step, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now)));
    if (!scan(fs, deps, stateDir, clock.now()).inFlight) return true;
  }
}

}  // namespace klovi::voice::ending_writers
