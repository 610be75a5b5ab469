/*
 * Formats meeting detection results as single text lines and appends them to a size-capped log. A
 * payload is built from verdict, holders and devices, then stamped with UTC time and stripped of
 * raw line breaks, so one entry is exactly one line. Trimming relies on this, as it cuts the file
 * at line feeds. Appending takes a lock without waiting, writes, and trims under the same lock
 * once the file exceeds the cap.
 */
#include "klovi/app/meeting/meeting_detect_log.h"

#include <time.h>

#include <algorithm>
#include <set>

#include "klovi/app/env/app_environment.h"

namespace klovi::app {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kCutMark = "\xE2\x80\xA6[cut]";

std::string joined(const AppIdSet& ids) {
  // A dash stands for an empty set, so the field is never blank.
  if (ids.empty()) return "-";
  std::string text;
  for (const auto& id : ids) {
    if (!text.empty()) text += ',';
    text += id;
  }
  return text;
}

std::string timestamp(std::chrono::system_clock::time_point at) {
  // floor rounds down for times before 1970 as well, where a plain cast would round towards zero.
  const time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  const std::size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, length);
}

// The length of the UTF-8 sequence led by `lead`; 1 for a byte that leads
// none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  // Bytes from 0xF8 up also arrive here and count as 1.
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The first `limit` bytes of `text`, a character cut in two replaced by
// U+FFFD.
std::string cutAt(std::string_view text, std::size_t limit) {
  // Steps back over at most three continuation bytes to find the lead byte before the cut. With
  // `limit` 10 and a three-byte character at 8, the lead is 8 and 8 + 3 exceeds 10, so the result
  // is the first 8 bytes plus U+FFFD. `limit` must not exceed the size of `text`.
  std::size_t start = limit;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 &&
         limit - start < 3) {
    --start;
  }
  if (start > 0) {
    const std::size_t lead = start - 1;
    const std::size_t need = sequenceLength(static_cast<unsigned char>(text[lead]));
    if (need > 1 && lead + need > limit) {
      return std::string(text.substr(0, lead)) + std::string(kReplacement);
    }
  }
  return std::string(text.substr(0, limit));
}

std::string singleLine(std::string_view payload) {
  std::string text;
  text.reserve(payload.size());
  for (const char c : payload) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  // The limit applies to the escaped text, where each line break already takes two bytes. The cut
  // mark is added on top of it.
  if (text.size() > MeetingDetectLog::kPayloadLimit) {
    text = cutAt(text, MeetingDetectLog::kPayloadLimit) + std::string(kCutMark);
  }
  return text;
}

// Cuts the locked file of `size` bytes to the whole lines after the first
// line feed in the second half of its last kCapBytes (or, when none is
// there, in the first half); with none at all, to the line just written.
bool trimToLastHalf(platform::File& file, std::uint64_t size, std::string_view justWritten) {
  if (size == 0) return true;
  const std::uint64_t window = std::min(size, MeetingDetectLog::kCapBytes);
  auto bytes = file.readAt(size - window, static_cast<std::size_t>(window));
  // A short read returns before the truncation, so the file keeps its content.
  if (!bytes || bytes->size() < window) return false;
  const std::string_view text = *bytes;
  // The final byte is left out of the search because it is normally the feed ending the newest
  // line, and a cut after it would keep nothing. In a window of 10 bytes the first search covers
  // positions 5 to 8.
  const std::size_t last = text.size() - 1;
  std::size_t feed = text.substr(0, last).find('\n', text.size() / 2);
  if (feed == std::string_view::npos) feed = text.substr(0, last).find('\n');
  std::string_view kept = justWritten;
  if (feed != std::string_view::npos && feed + 1 < text.size()) kept = text.substr(feed + 1);
  // What is kept is already in memory, so emptying the file first loses none of it. The file is
  // open for appending, so the write then starts at offset 0.
  if (!file.truncate(0)) return false;
  return file.write(kept).has_value();
}

}  // namespace

// The file system is held by pointer and must outlive this object.
MeetingDetectLog::MeetingDetectLog(platform::FileSystem& fs, std::string stateDir, Now now)
    : fs_(&fs), stateDir_(std::move(stateDir)), now_(std::move(now)) {}

std::string MeetingDetectLog::line(std::string_view payload,
                                   std::chrono::system_clock::time_point at) {
  return timestamp(at) + " " + singleLine(payload) + "\n";
}

std::string MeetingDetectLog::payload(std::string_view verdict,
                                      const std::optional<MicAttribution>& holders,
                                      const std::vector<std::uint32_t>& devices) {
  return std::string(verdict) + " holders=" + holdersText(holders) +
         " devices=" + devicesText(devices);
}

// `latched` matters only for alreadyPrompted, where it replaces the reason in the text.
std::string MeetingDetectLog::verdictText(const MeetingDetectVerdict& verdict,
                                          const AppIdSet& latched) {
  if (verdict.isPrompt()) return "prompt " + verdict.bundleID();
  if (verdict.reason() == MeetingIgnoreReason::alreadyPrompted) return "latched " + joined(latched);
  return "ignore " + std::string(rawValue(verdict.reason()));
}

// A dash means either no attribution at all or one with no holders; "unavailable" is kept apart
// from both.
std::string MeetingDetectLog::holdersText(const std::optional<MicAttribution>& holders) {
  if (!holders) return "-";
  if (holders->isUnavailable()) return "unavailable";
  return joined(*holders->holderSet());
}

std::string MeetingDetectLog::devicesText(const std::vector<std::uint32_t>& devices) {
  // The set sorts the ids and drops duplicates, so 7, 3, 7 is written as "3+7" and equal device
  // sets read the same.
  const std::set<std::uint32_t> ids(devices.begin(), devices.end());
  if (ids.empty()) return "-";
  std::string text;
  for (const std::uint32_t id : ids) {
    if (!text.empty()) text += '+';
    text += std::to_string(id);
  }
  return text;
}

// Returns true when the line was written and any trimming it called for succeeded. False can
// therefore also follow a line that did reach the file.
bool MeetingDetectLog::append(std::string_view payload) {
  const std::string text = line(payload, now_());
  AppEnvironment::secureStateDir(stateDir_, *fs_);
  // noFollow refuses a symbolic link at the path, and nonBlocking keeps a named pipe there from
  // stalling the open; the stat below then turns away anything but a regular file.
  auto file = fs_->open(path(), {.read = true,
                                 .write = true,
                                 .append = true,
                                 .create = true,
                                 .noFollow = true,
                                 .nonBlocking = true,
                                 .mode = 0600});
  if (!file) return false;
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return false;
  // The mode given to open applies only to a file it creates, so an existing one is tightened here
  // before anything is written.
  if (status->mode != 0600 && !fs_->setMode(path(), 0600)) return false;
  // Another writer holds the file: this line is lost rather than
  // detection waiting.
  if (!(*file)->tryLock()) return false;
  if (!(*file)->write(text)) return false;
  // The size is taken again under the lock, so it includes this line and whatever other writers
  // added before it.
  const auto written = (*file)->stat();
  if (!written || written->size <= kCapBytes) return true;
  return trimToLastHalf(**file, written->size, text);
}

}  // namespace klovi::app
