/*
 * Stores why a quick-note recording ended, and which processes were involved, as a small key-value
 * file in the state directory. Writing checks the reason, recorder pid and end time before
 * replacing the file; reading goes through a bounded read and then parse. The reason is the one
 * field a record cannot do without, while the others may be unset.
 */
#include "klovi/voice/quick_notes/quick_note_ended_record.h"

#include "klovi/platform/unicode.h"
#include "klovi/voice/quick_notes/state_files.h"

namespace klovi::voice {
namespace {

// A pid: a 32-bit decimal (optional sign) above 0.
std::optional<std::int32_t> positivePid(std::string_view text) {
  const auto value = state_files::signedInt32(text);
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::string QuickNoteEndedRecord::path(const std::string& stateDir) {
  return stateDir + "/quicknote-ended";
}

std::optional<std::int64_t> QuickNoteEndedRecord::epochSeconds(TimePoint time) {
  return state_files::epochSeconds(time);
}

// Returns the reason trimmed to a single line, or nullopt when nothing is left or a line break
// remains inside. The record holds one field per line, so an inner break would split the reason.
std::optional<std::string> QuickNoteEndedRecord::validReason(std::string_view reason) {
  // U+0085, U+2028 and U+2029 are line breaks too, and trim like them.
  static const std::string_view kBreaks[] = {"\n",       "\v",           "\f",          "\r",
                                             "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  auto trimOnce = [&](std::string_view& text) {
    bool changed = false;
    for (std::string_view mark : kBreaks) {
      while (text.starts_with(mark)) text.remove_prefix(mark.size()), changed = true;
      while (text.ends_with(mark)) text.remove_suffix(mark.size()), changed = true;
    }
    const std::string_view inner = platform::unicode::trimAsciiWhiteSpace(text);
    if (inner.size() != text.size()) changed = true;
    text = inner;
    return changed;
  };
  // Repeats until a pass changes nothing, since breaks and spaces can alternate. With a space,
  // U+2028 and another space before "stop", the first pass strips only the outer space, the second
  // strips the rest and the third ends the loop.
  while (trimOnce(reason)) {
  }
  if (reason.empty()) return std::nullopt;
  for (std::string_view mark : kBreaks) {
    if (reason.find(mark) != std::string_view::npos) return std::nullopt;
  }
  return std::string(reason);
}

std::string QuickNoteEndedRecord::serialized() const {
  return state_files::KeyValueWriter()
      .text("reason", reason)
      .number("recorder", recorder)
      .time("recorder_started_at", recorderStartedAt)
      .number("by_pid", byPID)
      .time("at", at)
      .lines();
}

std::optional<QuickNoteEndedRecord> QuickNoteEndedRecord::parse(std::string_view text) {
  const state_files::KeyValues fields = state_files::keyValueLines(text);
  auto field = [&](std::string_view key) { return state_files::valueOf(fields, key); };
  const std::string* reason = field("reason");
  // Without a reason the whole text is rejected, and readResult reports it as damaged.
  if (!reason || reason->empty()) return std::nullopt;
  QuickNoteEndedRecord record;
  record.reason = *reason;
  // A pid that is malformed, zero or negative leaves its field unset instead of rejecting the
  // record.
  if (const std::string* v = field("recorder")) record.recorder = positivePid(*v);
  if (const std::string* v = field("recorder_started_at"))
    record.recorderStartedAt = state_files::epochTime(*v);
  if (const std::string* v = field("by_pid")) record.byPID = positivePid(*v);
  if (const std::string* v = field("at")) record.at = state_files::epochTime(*v);
  return record;
}

bool QuickNoteEndedRecord::write(platform::FileSystem& fs, const std::string& stateDir,
                                 std::string_view reason, std::int32_t recorder,
                                 std::optional<TimePoint> recorderStartedAt, std::int32_t byPID,
                                 TimePoint at) {
  auto valid = validReason(reason);
  // Nothing is written when a check fails, so an earlier record stays as it was. The end time must
  // be expressible in epoch seconds.
  if (recorder < 1 || !epochSeconds(at) || !valid) return false;
  const QuickNoteEndedRecord record{*valid, recorder, recorderStartedAt, byPID, at};
  return state_files::replaceRecord(fs, path(stateDir), record.serialized());
}

// Keeps a file that does not exist apart from one that cannot be read or parsed, so a caller can
// tell "no record" from "record unusable".
QuickNoteEndedRecord::ReadResult QuickNoteEndedRecord::readResult(platform::FileSystem& fs,
                                                                  const std::string& stateDir) {
  auto text = state_files::readBounded(fs, path(stateDir));
  if (!text) {
    if (text.error().missing()) return Absent{};
    return Damaged{};
  }
  auto record = parse(*text);
  if (!record) return Damaged{};
  return *record;
}

// For callers that need only a usable record: absent and damaged both become nullopt.
std::optional<QuickNoteEndedRecord> QuickNoteEndedRecord::read(platform::FileSystem& fs,
                                                               const std::string& stateDir) {
  auto result = readResult(fs, stateDir);
  if (auto* record = std::get_if<QuickNoteEndedRecord>(&result)) return *record;
  return std::nullopt;
}

void QuickNoteEndedRecord::clear(platform::FileSystem& fs, const std::string& stateDir) {
  (void)fs.unlink(path(stateDir));  // a file already gone is what was asked
}

}  // namespace klovi::voice
