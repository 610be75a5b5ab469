// app::MeetingDetectLog: <state>/meeting-detect.log, the meeting detector's
// diary: "<time> <verdict> holders=<holders> devices=<devices>", one line
// each, the time in UTC ("2026-12-27T19:30:00Z"). The byte format and the
// cap are in app-core's FORMAT.md. Everything after the time is the
// payload, which the detector compares to drop repeated lines.
//
// Appends never fail the caller: a link, a file that is not regular, a
// lock held by another writer or a short write lose the line. Past 256 KiB
// the file is cut to the whole lines of its recent half.
//
// Threading: a value; one owner appends. Writers in other processes or
// threads are kept from interleaving by the file's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/meeting/meeting_signals.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class MeetingDetectLog {
 public:
  using Now = std::function<std::chrono::system_clock::time_point()>;

  static constexpr std::uint64_t kCapBytes = 262'144;
  static constexpr std::size_t kPayloadLimit = 4096;

  // `fs` must outlive the log. `now` stamps each line.
  MeetingDetectLog(platform::FileSystem& fs, std::string stateDir, Now now);

  std::string path() const { return stateDir_ + "/meeting-detect.log"; }

  // Appends the line for `payload` stamped now; true when it is in the
  // file. Makes the state folder (owner-only) when missing. Never blocks on
  // another writer.
  bool append(std::string_view payload);

  // The payload of the last line written; the detector keeps it.
  std::optional<std::string> lastPayload;

  // The whole line, line feed included: the time, a space and the payload
  // made single-line (CR as "\r", LF as "\n") and cut past 4096 bytes
  // (with "…[cut]").
  static std::string line(std::string_view payload, std::chrono::system_clock::time_point at);
  // "<verdict> holders=<holders> devices=<devices>".
  static std::string payload(std::string_view verdict, const std::optional<MicAttribution>& holders,
                             const std::vector<std::uint32_t>& devices);
  // "prompt <id>", "latched <ids>" for the already-prompted verdict,
  // "ignore <reason>" for the others.
  static std::string verdictText(const MeetingDetectVerdict& verdict, const AppIdSet& latched);
  // "-" for none or an empty set, "unavailable", or the ids joined by ",".
  static std::string holdersText(const std::optional<MicAttribution>& holders);
  // "-" for none, or the ids ascending, each once, joined by "+".
  static std::string devicesText(const std::vector<std::uint32_t>& devices);

 private:
  platform::FileSystem* fs_;
  std::string stateDir_;
  Now now_;
};

}  // namespace klovi::app
