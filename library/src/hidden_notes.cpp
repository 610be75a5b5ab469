/*
 * Keeps an append-only list of hidden notes, one JSON record per line, and answers whether a given
 * note is hidden. Loading reads the file under a size cap and folds its lines into a snapshot of
 * artifact ids and audio paths; malformed lines are passed over, while a failed read of the file
 * is an error. Hiding validates the keys, encodes a record, locks the file, checks that it has
 * room, appends and syncs. Repeating a record does no harm, since lookups only ask whether a key
 * is present. The reason and time are written but play no part in hiding.
 */
#include "klovi/library/hidden_notes.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>

#include "klovi/json/json_value.h"
#include "klovi/json/node.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/unicode.h"
#include "ledger_common.h"

namespace klovi::library {
namespace {

// Applies on both sides: hide refuses a longer key, because folding would ignore it when read
// back.
constexpr std::size_t kMaxKeyBytes = 4096;

std::unexpected<HiddenNotes::ReadError> unreadable(std::string detail) {
  return std::unexpected(HiddenNotes::ReadError{std::move(detail)});
}

std::unexpected<HiddenNotes::WriteError> notWritten(std::string detail) {
  return std::unexpected(
      HiddenNotes::WriteError{HiddenNotes::WriteError::Kind::notWritten, std::move(detail)});
}

// Drops the fraction toward zero: 12.9 gives 12 and -1.5 gives -1. The upper bound is exclusive
// because 2^63 itself does not fit in a signed 64-bit integer, and converting it would be
// undefined.
std::int64_t wholeSeconds(double at) {
  // Out of range or not finite is written as 0 rather than failing a hide.
  if (!std::isfinite(at) || !(at >= -9223372036854775808.0 && at < 9223372036854775808.0)) {
    return 0;
  }
  return static_cast<std::int64_t>(std::trunc(at));
}

// Adds the line's ids to `snapshot`; a line that is no object, or whose v,
// artifact_id or audio has the wrong type, adds nothing.
void foldLine(std::string_view text, json::Parser& decoder, HiddenNotes::Snapshot& snapshot) {
  const auto line = internal::trimWhiteSpaceAndLineBreaks(text);
  if (line.empty()) return;
  const auto root = decoder.parse(line);
  if (!root || !root->isObject()) return;
  const auto v = root->find("v");
  // A missing or null version is accepted, and so is any integer; the number itself is not
  // compared.
  if (v && !v->isNull() && !internal::integer(*v)) return;
  std::optional<std::string_view> ids[2];
  const char* keys[2] = {"artifact_id", "audio"};
  // Both members are checked before either is added, so a record with a good artifact_id but a
  // numeric audio contributes nothing.
  for (int i = 0; i < 2; ++i) {
    const auto member = root->find(keys[i]);
    if (!member || member->isNull()) continue;
    ids[i] = member->stringValue();
    if (!ids[i]) return;
  }
  if (ids[0] && !ids[0]->empty() && ids[0]->size() <= kMaxKeyBytes) {
    snapshot.artifactIds.emplace(*ids[0]);
  }
  // Relative paths are ignored on their own; a usable artifact_id in the same record still counts.
  if (ids[1] && ids[1]->starts_with('/') && ids[1]->size() <= kMaxKeyBytes) {
    snapshot.audioPaths.emplace(*ids[1]);
  }
}

}  // namespace

std::string_view HiddenNotes::rawValue(Reason reason) {
  switch (reason) {
    case Reason::audioDeleted:
      return "audio-deleted";
    case Reason::transcriptRemoved:
      return "transcript-removed";
    case Reason::transcriptExpired:
      return "transcript-expired";
  }
  return {};
}

std::optional<HiddenNotes::Reason> HiddenNotes::parseReason(std::string_view text) {
  for (const auto reason :
       {Reason::audioDeleted, Reason::transcriptRemoved, Reason::transcriptExpired}) {
    if (rawValue(reason) == text) return reason;
  }
  return std::nullopt;
}

// Any one match is enough: the note's own id, the id it originates from, or its audio path.
bool HiddenNotes::Snapshot::hides(const std::string& artifactId,
                                  const std::optional<std::string>& origin,
                                  const std::optional<std::string>& audio) const {
  return artifactIds.contains(artifactId) || (origin && artifactIds.contains(*origin)) ||
         (audio && audioPaths.contains(*audio));
}

bool HiddenNotes::Snapshot::hides(const RecordingRow& row) const {
  return artifactIds.contains(row.id) || (row.audio && audioPaths.contains(*row.audio));
}

std::string HiddenNotes::ReadError::description() const {
  return fmt::format("the hidden-notes list could not be read ({})", detail);
}

std::string HiddenNotes::WriteError::description() const {
  if (kind == Kind::nothingToHide) {
    return "a hidden-notes record needs an artifact id or an audio path";
  }
  return fmt::format("the hidden-notes record was not written ({})", detail);
}

HiddenNotes::HiddenNotes(platform::FileSystem& fs, const std::string& stateDir)
    : fs_(fs), path_(stateDir + "/" + std::string(kFileName)) {}

std::expected<HiddenNotes::Snapshot, HiddenNotes::ReadError> HiddenNotes::load() const {
  auto file = fs_.open(path_, {.read = true, .noFollow = true, .nonBlocking = true});
  if (!file) {
    // A list that does not exist yet means nothing is hidden. Other open failures are reported, so
    // that they are not mistaken for an empty list.
    if (file.error().isNotFound()) return Snapshot{};
    return unreadable(fmt::format("open failed, {}", file.error().errnoOrReason()));
  }
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return unreadable("not a regular file");
  const std::string tooLarge = fmt::format("larger than {} bytes", kReadCap);
  if (status->size > kReadCap) return unreadable(tooLarge);
  // Asking for one byte more than the cap reveals a file that grew after its size was taken.
  const auto bytes = (*file)->readAll(kReadCap + 1);
  if (!bytes) return unreadable("read failed");
  if (bytes->size() > kReadCap) return unreadable(tooLarge);
  // Fewer bytes than the earlier size means the read is incomplete; using it could show notes that
  // should stay hidden.
  if (bytes->size() < status->size) {
    return unreadable(fmt::format("read {} of {} bytes", bytes->size(), status->size));
  }
  Snapshot snapshot;
  json::Parser decoder;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // Repair is done per line, so invalid bytes in one record do not cost the others.
    if (!piece.empty()) foldLine(platform::unicode::repairedUtf8(piece), decoder, snapshot);
  }
  return snapshot;
}

HiddenNotes::Snapshot HiddenNotes::fold(const std::vector<std::string>& lines) {
  Snapshot snapshot;
  json::Parser decoder;
  for (const auto& line : lines) foldLine(line, decoder, snapshot);
  return snapshot;
}

std::expected<void, HiddenNotes::WriteError> HiddenNotes::hide(
    const std::optional<std::string>& artifactId, const std::optional<std::string>& audio,
    Reason reason, double at) const {
  // An empty string counts as absent, so hiding with only empty keys is refused as nothing to
  // hide.
  const bool hasId = artifactId && !artifactId->empty();
  const bool hasAudio = audio && !audio->empty();
  if (!hasId && !hasAudio) {
    return std::unexpected(WriteError{WriteError::Kind::nothingToHide, {}});
  }
  if (hasId && artifactId->size() > kMaxKeyBytes) return notWritten("id too long");
  if (hasAudio && (!audio->starts_with('/') || audio->size() > kMaxKeyBytes)) {
    return notWritten("audio path is not an absolute path Klovi wrote");
  }
  json::JSONValue::Object record{
      {"at", json::JSONValue::integer(wholeSeconds(at))},
      {"reason", json::JSONValue::string(std::string(rawValue(reason)))},
      {"v", json::JSONValue::integer(1)},
  };
  if (hasId) record.emplace("artifact_id", json::JSONValue::string(*artifactId));
  if (hasAudio) record.emplace("audio", json::JSONValue::string(*audio));
  const auto encoded = json::write(record, json::WritePolicy::canonical());
  if (!encoded) return notWritten("could not encode the record");
  // The leading line feed starts the record on a line of its own even after
  // a torn, unterminated line left by an appender that died.
  const std::string bytes = "\n" + *encoded + "\n";

  auto file = fs_.open(
      path_, {.append = true, .create = true, .noFollow = true, .nonBlocking = true, .mode = 0600});
  if (!file) return notWritten(fmt::format("open failed, {}", file.error().errnoOrReason()));
  // The lock comes before the size is read, so among appenders that take it the room check still
  // holds when the record is written.
  if (auto locked = (*file)->lock(); !locked) {
    return notWritten(fmt::format("could not lock the list, {}", locked.error().errnoOrReason()));
  }
  const auto status = (*file)->stat();
  if (!status || !status->isRegular()) return notWritten("not a regular file");
  // A file above the cap would be refused as a whole by load, losing every entry, so the record is
  // turned down instead. Filling it exactly to the cap is allowed.
  if (status->size + bytes.size() > kReadCap) return notWritten("the list is full");
  // This precedes the write: if the folder cannot be synced the file stays empty, and the next
  // attempt comes through here again.
  if (status->size == 0) {
    // A new list's name must survive a crash as surely as its first record.
    if (auto synced = syncFolder(fs_, path_); !synced) return std::unexpected(synced.error());
  }
  if (!(*file)->write(bytes)) return notWritten("write failed");
  // Success is returned only after the sync, so a caller told that the note is hidden can count on
  // the record having been flushed.
  if (auto synced = (*file)->sync(); !synced) {
    return notWritten(fmt::format("fsync failed, {}", synced.error().errnoOrReason()));
  }
  return {};
}

std::expected<void, HiddenNotes::WriteError> HiddenNotes::syncFolder(platform::FileSystem& fs,
                                                                     const std::string& path) {
  // For "/a/b" the folder is "/a", for "/b" it is "/", and for a bare "b" it is the current
  // directory.
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  auto opened = fs.open(folder, {.read = true, .nonBlocking = true});
  if (!opened) {
    return notWritten(fmt::format("could not open the folder, {}", opened.error().errnoOrReason()));
  }
  if (auto synced = (*opened)->sync(); !synced) {
    const int code = synced.error().code();
    // These codes are what file systems without directory syncing return; treating them as
    // failures would make hiding impossible there.
    if (code != EINVAL && code != ENOTSUP) {
      return notWritten(
          fmt::format("could not sync the folder, {}", synced.error().errnoOrReason()));
    }
  }
  return {};
}

}  // namespace klovi::library
