/*
 * Stores which process is recording, and for what kind of activity, as a small key and value file
 * in the state folder. write() replaces the file with the lines of serialized(), and read() takes
 * them back through parse(), so the keys and kind words of those two must stay the same.
 */
#include "klovi/voice/quick_notes/quick_note_activity_record.h"

#include "klovi/voice/quick_notes/state_files.h"

namespace klovi::voice {
namespace {

const char* kindText(QuickNoteActivityRecord::Kind kind) {
  return kind == QuickNoteActivityRecord::Kind::quickNote ? "quicknote" : "dictation";
}

}  // namespace

std::string QuickNoteActivityRecord::path(const std::string& stateDir) {
  return stateDir + "/quicknote-activity";
}

std::optional<std::int64_t> QuickNoteActivityRecord::epochSeconds(TimePoint time) {
  return state_files::epochSeconds(time);
}

std::string QuickNoteActivityRecord::serialized() const {
  return state_files::KeyValueWriter()
      .text("kind", kindText(kind))
      .number("recorder", recorder)
      .time("recorder_started_at", recorderStartedAt)
      .number("by_pid", byPID)
      .time("at", at)
      .lines();
}

std::optional<QuickNoteActivityRecord> QuickNoteActivityRecord::parse(std::string_view text) {
  const state_files::KeyValues fields = state_files::keyValueLines(text);
  auto field = [&](std::string_view key) { return state_files::valueOf(fields, key); };

  QuickNoteActivityRecord record;
  const std::string* kind = field("kind");
  if (!kind) return std::nullopt;
  // These words must match kindText(); a kind that is not known here makes the whole record
  // unreadable.
  if (*kind == "quicknote") {
    record.kind = Kind::quickNote;
  } else if (*kind == "dictation") {
    record.kind = Kind::dictation;
  } else {
    return std::nullopt;
  }
  const std::string* recorder = field("recorder");
  const auto pid = recorder ? state_files::signedInt32(*recorder) : std::nullopt;
  // A record is of no use without its process, so a missing, unreadable, zero or negative id gives
  // none.
  if (!pid || *pid <= 0) return std::nullopt;
  record.recorder = *pid;
  // The remaining fields are optional: an absent key leaves its member at the default and does not
  // cost the record.
  if (const std::string* v = field("recorder_started_at"))
    record.recorderStartedAt = state_files::epochTime(*v);
  if (const std::string* v = field("at")) record.at = state_files::epochTime(*v);
  if (const std::string* v = field("by_pid")) record.byPID = state_files::signedInt32(*v);
  return record;
}

bool QuickNoteActivityRecord::write(platform::FileSystem& fs, const std::string& stateDir,
                                    Kind kind, std::int32_t recorder,
                                    std::optional<TimePoint> recorderStartedAt, std::int32_t byPID,
                                    TimePoint at) {
  // Refuses an id that parse() would reject, and a time with no value in epoch seconds, before the
  // existing file is touched.
  if (recorder < 1 || !epochSeconds(at)) return false;
  const QuickNoteActivityRecord record{kind, recorder, recorderStartedAt, byPID, at};
  return state_files::replaceRecord(fs, path(stateDir), record.serialized());
}

std::optional<QuickNoteActivityRecord> QuickNoteActivityRecord::read(platform::FileSystem& fs,
                                                                     const std::string& stateDir) {
  auto text = state_files::readBounded(fs, path(stateDir));
  // A file that cannot be read and one that does not parse look the same to the caller.
  if (!text) return std::nullopt;
  return parse(*text);
}

void QuickNoteActivityRecord::clear(platform::FileSystem& fs, const std::string& stateDir) {
  (void)fs.unlink(path(stateDir));  // a file already gone is what was asked
}

}  // namespace klovi::voice
