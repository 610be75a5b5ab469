/*
 * Turns Apple Event descriptors into rows of strings and note snapshots. A descriptor is first
 * flattened to its text fields; make() then checks the field count, parses the shared flag and the
 * times, and moves the remaining text into the snapshot. A reply of the wrong shape gives no
 * value, so callers must test the result before using it. Times travel as two decimal halves
 * joined by a bar, which epoch() reads and epochWire() writes.
 */
#include "klovi/app/notes/notes_record_decoder.h"

#include <charconv>
#include <limits>

#include "klovi/app/notes/notes_apple_script.h"

namespace klovi::app {
namespace {

// The whole text must be one number: from_chars stops at the first foreign character, so "12a"
// fails the end test, and overflow comes back as an error. A leading minus is accepted, which is
// why epoch() tests the sign itself.
std::optional<int64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// A bare text counts as a one-element list. An empty list gives none, as does a single item that
// is not text.
std::optional<std::vector<std::string>> NotesRecordDecoder::strings(
    const AppleEventDescriptor& descriptor) {
  if (const std::string* text = descriptor.textValue()) return std::vector<std::string>{*text};
  const auto& items = descriptor.items();
  if (items.empty()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const AppleEventDescriptor& item : items) {
    const std::string* text = item.textValue();
    if (text == nullptr) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

std::optional<std::vector<std::vector<std::string>>> NotesRecordDecoder::rows(
    const AppleEventDescriptor& descriptor, size_t width) {
  // An empty list is a valid answer here and gives zero rows, unlike in strings().
  if (!descriptor.isList()) return std::nullopt;
  std::vector<std::vector<std::string>> out;
  for (const AppleEventDescriptor& item : descriptor.items()) {
    auto fields = strings(item);
    // One bad row rejects the whole reply. The width test also shields callers that index into a
    // row.
    if (!fields || fields->size() != width || fields->front().empty()) return std::nullopt;
    out.push_back(std::move(*fields));
  }
  return out;
}

std::optional<bool> NotesRecordDecoder::strictBool(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

// Reads "170000|1234" as 170000 * 10000 + 1234 = 1700001234. Exactly one bar is allowed.
std::optional<int64_t> NotesRecordDecoder::epoch(std::string_view text) {
  const size_t bar = text.find('|');
  if (bar == std::string_view::npos || text.find('|', bar + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto high = decimal(text.substr(0, bar));
  const auto low = decimal(text.substr(bar + 1));
  if (!high || !low || *high < 0 || *low < 0 || *low > 9999) return std::nullopt;
  // Tested by division beforehand, because the multiplication below could overflow a signed
  // integer, which is undefined.
  if (*high > (std::numeric_limits<int64_t>::max() - *low) / 10000) return std::nullopt;
  return *high * 10000 + *low;
}

// The low half is not padded: 1700000042 becomes "170000|42", which epoch() reads back unchanged.
// Times before 1970 are sent as "0|0".
std::string NotesRecordDecoder::epochWire(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  return std::to_string(seconds / 10000) + "|" + std::to_string(seconds % 10000);
}

std::string NotesRecordDecoder::storeUUID(std::string_view noteId) {
  constexpr std::string_view kPrefix = "x-coredata://";
  if (!noteId.starts_with(kPrefix)) return "";
  const std::string_view rest = noteId.substr(kPrefix.size());
  // Without a slash, find gives npos and the whole rest is taken.
  return std::string(rest.substr(0, rest.find('/')));
}

std::optional<delivery::NotesNoteSnapshot> NotesRecordDecoder::make(
    std::vector<std::string> fields) {
  // The count must be checked before any field is read by index.
  if (fields.size() != NotesAppleScript::noteFieldCount || fields[0].empty()) return std::nullopt;
  const auto shared = strictBool(fields[7]);
  const auto modified = epoch(fields[6]);
  if (!shared || !modified) return std::nullopt;
  delivery::NotesNoteSnapshot snapshot;
  // Must run before the next line moves fields[0] away.
  snapshot.ref.storeUUID = storeUUID(fields[0]);
  snapshot.ref.id = std::move(fields[0]);
  snapshot.ref.title = std::move(fields[1]);
  snapshot.ref.folderId = std::move(fields[2]);
  snapshot.ref.folderName = std::move(fields[3]);
  snapshot.ref.accountId = std::move(fields[4]);
  // An unreadable creation time does not reject the note, unlike the modification time tested
  // above.
  snapshot.ref.createdAt = epoch(fields[5]);
  snapshot.ref.shared = *shared;
  snapshot.bodyHTML = std::move(fields[8]);
  snapshot.modifiedAt = *modified;
  return snapshot;
}

// Takes the descriptor by value so that the texts, the HTML body among them, can be moved out
// instead of copied.
std::optional<delivery::NotesNoteSnapshot> NotesRecordDecoder::note(
    AppleEventDescriptor descriptor) {
  if (!descriptor.isList()) return std::nullopt;
  std::vector<std::string> fields;
  for (AppleEventDescriptor& item : std::move(descriptor).takeItems()) {
    auto text = std::move(item).takeText();
    if (!text) return std::nullopt;
    fields.push_back(std::move(*text));
  }
  if (fields.empty()) return std::nullopt;
  return make(std::move(fields));
}

// A single malformed note fails the whole list, so a caller never mistakes a partial list for a
// full one. An empty list succeeds.
std::optional<std::vector<delivery::NotesNoteSnapshot>> NotesRecordDecoder::notesStrict(
    const AppleEventDescriptor& descriptor) {
  if (!descriptor.isList()) return std::nullopt;
  std::vector<delivery::NotesNoteSnapshot> out;
  for (const AppleEventDescriptor& item : descriptor.items()) {
    auto fields = strings(item);
    if (!fields) return std::nullopt;
    auto snapshot = make(std::move(*fields));
    if (!snapshot) return std::nullopt;
    out.push_back(std::move(*snapshot));
  }
  return out;
}

bool NotesRecordDecoder::isConflictMarker(const AppleEventDescriptor& descriptor) {
  const auto fields = strings(descriptor);
  return fields && fields->size() == 1 && fields->front() == NotesAppleScript::conflictMarker;
}

}  // namespace klovi::app
