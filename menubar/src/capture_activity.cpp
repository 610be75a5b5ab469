#include "klovi/menubar/capture_activity.h"

#include "klovi/menubar/key_value_lines.h"
#include "klovi/menubar/small_file.h"

namespace klovi::menubar {
namespace {

using std::chrono::seconds;

const std::string* valueOf(const std::map<std::string, std::string>& values, std::string_view key) {
  const auto found = values.find(std::string(key));
  return found == values.end() ? nullptr : &found->second;
}

std::optional<std::string_view> viewOf(const std::string* value) {
  if (value == nullptr) return std::nullopt;
  return std::string_view(*value);
}

// Whole seconds since 1970, toward zero.
template <typename Time>
std::int64_t wholeSeconds(Time at) {
  return std::chrono::duration_cast<seconds>(at.time_since_epoch()).count();
}

}  // namespace

std::optional<CaptureActivityKind> CaptureActivityReader::kind(std::string_view word) {
  if (word == "quicknote") return CaptureActivityKind::quickNote;
  if (word == "dictation") return CaptureActivityKind::dictation;
  return std::nullopt;
}

bool CaptureActivityReader::levelIsFresh(platform::FileSystem& fs, const std::string& stateDir,
                                         std::chrono::system_clock::time_point now) {
  const auto status = fs.lstat(stateDir + "/quicknote-level");
  if (!status || !status->isRegular()) return false;
  const auto age = now - status->modified;
  return age >= -kLevelFutureSlack && age <= kLevelStaleAfter;
}

std::optional<CaptureActivity> CaptureActivityReader::read(
    platform::FileSystem& fs, const std::string& stateDir,
    std::chrono::system_clock::time_point now, const ProcessFacts& processes) {
  if (!levelIsFresh(fs, stateDir, now)) return std::nullopt;
  const auto text = readSmallRegularFile(fs, stateDir + "/quicknote-activity", kActivityMaxBytes);
  if (!text) return std::nullopt;
  const auto values = KeyValueLines::trimmed(*text);
  if (!values) return std::nullopt;
  const std::string* word = valueOf(*values, "kind");
  const auto activityKind = word ? kind(*word) : std::nullopt;
  if (!activityKind) return std::nullopt;
  const std::string* recorderText = valueOf(*values, "recorder");
  const auto recorder = recorderText ? KeyValueLines::int32(*recorderText) : std::nullopt;
  if (!recorder || *recorder <= 0) return std::nullopt;
  const auto recorderStartedAt =
      KeyValueLines::epochSeconds(viewOf(valueOf(*values, "recorder_started_at")));
  const auto at = KeyValueLines::epochSeconds(viewOf(valueOf(*values, "at")));
  if (!recorderStartedAt || !at) return std::nullopt;
  const auto running = processes.startedAt(*recorder);
  if (!running || wholeSeconds(*running) != wholeSeconds(*recorderStartedAt)) return std::nullopt;
  // Compared in the file's microseconds: a time that far ahead would not
  // fit the clock's nanoseconds. Once it lies behind `now`, it fits.
  if (*at > std::chrono::floor<std::chrono::microseconds>(now)) return std::nullopt;
  return CaptureActivity{*activityKind,
                         std::chrono::time_point_cast<std::chrono::system_clock::duration>(*at)};
}

}  // namespace klovi::menubar
