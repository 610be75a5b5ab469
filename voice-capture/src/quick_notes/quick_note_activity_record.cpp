#include "klovi/voice/quick_notes/quick_note_activity_record.h"

#include <limits>

#include "klovi/platform/file_util.h"
#include "klovi/voice/quick_notes/state_files.h"

namespace klovi::voice {
namespace {

const char* kindText(QuickNoteActivityRecord::Kind kind) {
  return kind == QuickNoteActivityRecord::Kind::quickNote ? "quicknote" : "dictation";
}

// A 32-bit decimal with an optional sign; none on anything else or overflow.
std::optional<std::int32_t> signedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
      return std::nullopt;
    }
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::string QuickNoteActivityRecord::path(const std::string& stateDir) {
  return stateDir + "/quicknote-activity";
}

std::optional<std::int64_t> QuickNoteActivityRecord::epochSeconds(TimePoint time) {
  return state_files::epochSeconds(time);
}

std::string QuickNoteActivityRecord::serialized() const {
  std::string text = std::string("kind=") + kindText(kind) + "\n";
  text += "recorder=" + std::to_string(recorder) + "\n";
  if (recorderStartedAt) {
    if (auto seconds = epochSeconds(*recorderStartedAt)) {
      text += "recorder_started_at=" + std::to_string(*seconds) + "\n";
    }
  }
  if (byPID) text += "by_pid=" + std::to_string(*byPID) + "\n";
  if (at) {
    if (auto seconds = epochSeconds(*at)) text += "at=" + std::to_string(*seconds) + "\n";
  }
  return text;
}

std::optional<QuickNoteActivityRecord> QuickNoteActivityRecord::parse(std::string_view text) {
  const state_files::KeyValues fields = state_files::keyValueLines(text);
  auto field = [&](std::string_view key) -> const std::string* {
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
  };

  QuickNoteActivityRecord record;
  const std::string* kind = field("kind");
  if (!kind) return std::nullopt;
  if (*kind == "quicknote") {
    record.kind = Kind::quickNote;
  } else if (*kind == "dictation") {
    record.kind = Kind::dictation;
  } else {
    return std::nullopt;
  }
  const std::string* recorder = field("recorder");
  const auto pid = recorder ? signedDecimal(*recorder) : std::nullopt;
  if (!pid || *pid <= 0) return std::nullopt;
  record.recorder = *pid;
  if (const std::string* v = field("recorder_started_at"))
    record.recorderStartedAt = state_files::epochTime(*v);
  if (const std::string* v = field("at")) record.at = state_files::epochTime(*v);
  if (const std::string* v = field("by_pid")) record.byPID = signedDecimal(*v);
  return record;
}

bool QuickNoteActivityRecord::write(platform::FileSystem& fs, const std::string& stateDir,
                                    Kind kind, std::int32_t recorder,
                                    std::optional<TimePoint> recorderStartedAt, std::int32_t byPID,
                                    TimePoint at) {
  if (recorder < 1 || !epochSeconds(at)) return false;
  const QuickNoteActivityRecord record{kind, recorder, recorderStartedAt, byPID, at};
  return platform::writeFileAtomically(fs, path(stateDir), record.serialized(),
                                       {.mode = 0644, .syncDirectory = true})
      .has_value();
}

std::optional<QuickNoteActivityRecord> QuickNoteActivityRecord::read(platform::FileSystem& fs,
                                                                     const std::string& stateDir) {
  auto text = state_files::readBounded(fs, path(stateDir));
  if (!text) return std::nullopt;
  return parse(*text);
}

void QuickNoteActivityRecord::clear(platform::FileSystem& fs, const std::string& stateDir) {
  (void)fs.unlink(path(stateDir));  // a file already gone is what was asked
}

}  // namespace klovi::voice
