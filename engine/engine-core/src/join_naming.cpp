// Names and notes of a join: recording timestamps, the joined file's name,
// claims that never replace a file, the pending marker and the note stub,
// and the vault above a note.
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "klovi/engine/join_recordings.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/file_util.h"

namespace klovi::engine::JoinRecordings {
namespace {

// Names tried for one note before giving up: the requested one, then the suffixes -2 to -256.
constexpr int kNoteNames = 256;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The default branch also answers 31 for a month outside 1 to 12, so the caller has to check the
// month itself, as parseStem does.
int daysInMonth(int year, int month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return isLeapYear(year) ? 29 : 28;
    default:
      return 31;
  }
}

// Expects digits only and checks neither that nor overflow. parseStem passes at most four
// characters, after timestampStem has found them to be digits.
int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

double toSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The n-th name beside a note: the requested one, then base-n.ext.
std::string noteCandidate(const std::string& path, int n) {
  if (n == 1) return path;
  const std::string folder = platform::parentPath(path);
  const std::string name = platform::baseName(path);
  // The suffix goes before the last dot, so "plan.md" with n = 2 becomes "plan-2.md". A name
  // without a dot, or whose only dot leads it, has no extension to keep: ".draft" becomes
  // ".draft-2".
  const std::size_t dot = name.rfind('.');
  const std::string renamed =
      dot == std::string::npos || dot == 0
          ? fmt::format("{}-{}", name, n)
          : fmt::format("{}-{}{}", name.substr(0, dot), n, name.substr(dot));
  return platform::joinPath(folder, renamed);
}

}  // namespace

// Checks the shape of the first 19 characters, not the date: "2024-13-45_99-99-99" passes here and
// is turned down in parseStem. Whatever follows the stem is ignored, so
// "2024-05-01_10-20-30_joined.m4a" still yields its timestamp.
std::optional<std::string> timestampStem(std::string_view fileName) {
  if (fileName.size() < 19) return std::nullopt;
  const std::string_view stem = fileName.substr(0, 19);
  for (std::size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    const bool ok = i == 4 || i == 7 || i == 13 || i == 16 ? c == '-'
                    : i == 10                              ? c == '_'
                                                           : c >= '0' && c <= '9';
    if (!ok) return std::nullopt;
  }
  return std::string(stem);
}

std::optional<double> parseStem(std::string_view stem, const platform::TimeZone& zone) {
  // timestampStem accepts longer text, so the length is checked as well: here the whole string
  // must be the timestamp.
  if (!timestampStem(stem) || stem.size() != 19) return std::nullopt;
  const int year = number(stem.substr(0, 4));
  const int month = number(stem.substr(5, 2));
  const int day = number(stem.substr(8, 2));
  const int hour = number(stem.substr(11, 2));
  const int minute = number(stem.substr(14, 2));
  const int second = number(stem.substr(17, 2));
  // The month test must stay ahead of daysInMonth, which does not reject a bad month. Seconds up
  // to 61 pass, for leap seconds.
  if (year <= 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
      hour >= 24 || minute >= 60 || second >= 62) {
    return std::nullopt;
  }
  // A leap second (60, 61) counts on into the next minute, as mktime does.
  auto instant = platform::instantFromComponents(
      {.year = year, .month = month, .day = day, .hour = hour, .minute = minute, .second = 0},
      zone);
  if (!instant) return std::nullopt;
  return toSeconds(*instant) + second;
}

// Formats seconds since 1970 in the given zone. A value that is not finite counts as 0, and the
// fraction is dropped towards the earlier second, so -0.5 becomes -1. If the date cannot be
// formatted the answer is an empty string, not an error.
std::string formatLocal(std::string_view pattern, double seconds, const platform::TimeZone& zone) {
  if (!std::isfinite(seconds)) seconds = 0;
  seconds = std::floor(std::clamp(seconds, -1e15, 1e15));
  const auto instant = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(seconds)));
  auto text = platform::formatDate(instant, zone, pattern);
  return text ? *text : std::string();
}

// The time in the file name wins over the modification time. A name with the right shape but an
// impossible date falls through to the file's own time, and a failed stat gives 0, so every path
// gets a sort key. In the fallback the key keeps its fraction of a second while the text does not.
Timestamp timestamp(const std::string& path, Context& context) {
  if (auto stem = timestampStem(platform::baseName(path))) {
    if (auto seconds = parseStem(*stem, context.zone)) return Timestamp{*stem, *seconds};
  }
  auto status = context.fs.stat(path);
  const double modified = status ? toSeconds(status->modified) : 0;
  return Timestamp{formatLocal("yyyy-MM-dd_HH-mm-ss", modified, context.zone), modified};
}

std::string joinedName(const std::vector<std::string>& paths, const std::string& folder,
                       Context& context) {
  std::optional<Timestamp> earliest;
  for (const std::string& path : paths) {
    Timestamp stamp = timestamp(path, context);
    // The strict comparison keeps the first path among equal times, so the name depends on the
    // order of the inputs only for ties.
    if (!earliest || stamp.sortKey < earliest->sortKey) earliest = std::move(stamp);
  }
  const std::string text = earliest ? earliest->text : std::string();
  std::string candidate = platform::joinPath(folder, text + "_joined.m4a");
  // Goes on to "_joined-2", "_joined-3" and so on while something has the name. The answer is only
  // a proposal: another process can take the name before it is claimed, so callers must go through
  // claimName and ask again when it says taken. An lstat that fails for another reason also ends
  // the search.
  for (int n = 2; context.fs.lstat(candidate).has_value(); ++n) {
    candidate = platform::joinPath(folder, fmt::format("{}_joined-{}.m4a", text, n));
  }
  return candidate;
}

// Built from whole seconds and the process id, so that two processes that join within the same
// second get different markers.
std::string pendingMarker(std::chrono::system_clock::time_point date, std::int64_t pid) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
  return fmt::format("TRANSCRIPT_PENDING_JOINED_{}_{}", seconds, pid);
}

// The marker sits in an HTML comment, so it stays in the note's text but does not show when the
// Markdown is rendered.
std::string noteStub(std::string_view marker, std::chrono::system_clock::time_point date,
                     const platform::TimeZone& zone) {
  return fmt::format("> \U0001F9F7 **Joined recording** \u2014 {}\n<!-- {} -->\n",
                     formatLocal("yyyy-MM-dd HH:mm:ss", toSeconds(date), zone), marker);
}

// Moves `from` to `to` without replacing a file there. Taken means that the caller may try another
// name, failed that it should stop. `exclusiveCreate` is kept by the caller across its attempts:
// once the folder turns out not to support the exclusive rename, later calls go straight to the
// other way and the message is logged once.
ClaimResult claimName(const std::string& from, const std::string& to, bool& exclusiveCreate,
                      Context& context) {
  if (!exclusiveCreate) {
    auto renamed = context.fs.renameNoReplace(from, to);
    if (renamed) return {Claim::claimed, {}};
    if (renamed.error().isAlreadyExists()) return {Claim::taken, {}};
    // Only a missing feature leads to the fallback; a different error, such as a denied
    // permission, ends the claim here with its reason.
    if (renamed.error().kind() != platform::ErrorKind::notSupported) {
      return {Claim::failed, renamed.error().reason()};
    }
    exclusiveCreate = true;
    context.log(platform::parentPath(to) + " does not support an exclusive rename (" +
                renamed.error().reason() +
                ") \u2014 claiming the name with an exclusive create instead");
  }
  auto claimed = platform::renameOverExclusiveCreate(context.fs, from, to);
  if (claimed) return {Claim::claimed, {}};
  if (claimed.error().isAlreadyExists()) return {Claim::taken, {}};
  return {Claim::failed, claimed.error().reason()};
}

std::string describe(const NoteError& error) {
  if (const auto* join = std::get_if<JoinError>(&error)) return join->description();
  return std::get<platform::Error>(error).toString();
}

// Writes the full text to a temporary in the note's own folder, then claims a name for it with
// claimName. The answer is the path really used, which may be a numbered one, so callers must not
// assume `path`.
std::expected<std::string, NoteError> writeNoteExclusively(std::string_view text,
                                                           const std::string& path,
                                                           Context& context) {
  const std::string folder = platform::parentPath(path);
  if (auto made = context.fs.createDirectories(folder); !made) {
    return std::unexpected(NoteError(made.error()));
  }
  // The process id and the random part keep concurrent writers apart. The .md ending matters too:
  // sweepAbandoned matches the same prefix but removes only .mp4 files.
  const std::string temp = platform::joinPath(
      folder, fmt::format(".klovi-join-note-{}-{}.md", context.pid, context.random.uuid()));
  if (auto written = platform::writeFileAtomically(context.fs, temp, text, {.mode = 0644});
      !written) {
    (void)context.fs.unlink(temp);
    return std::unexpected(NoteError(written.error()));
  }
  bool exclusiveCreate = false;
  // This error stands if the loop runs out of names; a claim or a hard failure overwrites it.
  std::expected<std::string, NoteError> answer =
      std::unexpected(NoteError(JoinError::joinFailed("no free name beside " + path)));
  for (int n = 1; n <= kNoteNames; ++n) {
    const std::string candidate = noteCandidate(path, n);
    const ClaimResult claim = claimName(temp, candidate, exclusiveCreate, context);
    if (claim.claim == Claim::taken) continue;
    if (claim.claim == Claim::claimed) {
      answer = candidate;
    } else {
      answer = std::unexpected(NoteError(
          JoinError::joinFailed("could not write the note at " + candidate + ": " + claim.reason)));
    }
    break;
  }
  // After a claim the temporary is gone already; otherwise it goes now.
  (void)context.fs.unlink(temp);
  return answer;
}

// Climbs from the note's folder and answers the nearest one that holds an .obsidian directory; a
// plain file of that name does not count. For "/v/a/n.md" it looks in "/v/a", "/v" and "/". A
// parent equal to its folder marks the top and ends the loop.
std::optional<std::string> vaultRoot(const std::string& notePath, platform::FileSystem& fs) {
  std::string folder = platform::parentPath(notePath);
  while (!folder.empty()) {
    auto marker = fs.stat(platform::joinPath(folder, ".obsidian"));
    if (marker && marker->isDirectory()) return folder;
    const std::string parent = platform::parentPath(folder);
    if (parent == folder) break;
    folder = parent;
  }
  return std::nullopt;
}

}  // namespace klovi::engine::JoinRecordings
