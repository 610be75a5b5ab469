/*
 * Keeps the last known place for each destination kind in a small JSON document beside the profile
 * store, so that a form can be filled in again later. A place is built from a delivery profile,
 * recorded under its kind's name, and later turned back into a selection or an Apple Notes
 * profile. Recording reads the whole map, changes one entry and writes the whole map back. Reading
 * treats any unusable document as empty, and writing reports no failure, so callers can't tell
 * from here whether a place was kept.
 */
#include "klovi/app/destinations/remembered_places.h"

#include <array>

#include "klovi/delivery/core/destination_paths.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DestinationProfile;
using json::JSONValue;
using Text = std::optional<std::string> RememberedPlace::*;

// The text fields by their JSON names; folderShared is the one Boolean.
constexpr std::array<std::pair<std::string_view, Text>, 16> kTexts = {{
    {"vaultPath", &RememberedPlace::vaultPath},
    {"folderPath", &RememberedPlace::folderPath},
    {"folderMode", &RememberedPlace::folderMode},
    {"filenamePattern", &RememberedPlace::filenamePattern},
    {"appendNote", &RememberedPlace::appendNote},
    {"accountId", &RememberedPlace::accountId},
    {"accountName", &RememberedPlace::accountName},
    {"folderId", &RememberedPlace::folderId},
    {"folderName", &RememberedPlace::folderName},
    {"appendMode", &RememberedPlace::appendMode},
    {"appendNoteTitle", &RememberedPlace::appendNoteTitle},
    {"workspaceID", &RememberedPlace::workspaceID},
    {"workspaceName", &RememberedPlace::workspaceName},
    {"pageID", &RememberedPlace::pageID},
    {"pageTitle", &RememberedPlace::pageTitle},
    {"dataSourceID", &RememberedPlace::dataSourceID},
}};
constexpr std::string_view kShared = "folderShared";

// The document is a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kReadCap = 1024 * 1024;

// Empty text counts as missing here, unlike a bare test of the optional.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// A config member's text with spaces and tabs trimmed (line breaks stay);
// none when missing, not a string or empty after trimming.
std::optional<std::string> trimmedText(const DestinationProfile& profile, std::string_view key) {
  auto text = profile.configString(key);
  if (!text) return std::nullopt;
  // Line breaks count as text, so they also shield blanks before them: "\tInbox \n" becomes "Inbox
  // \n".
  const auto first = text->find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text->find_last_not_of(" \t");
  return text->substr(first, last - first + 1);
}

// One known member of the wrong type rejects the whole place, while a missing one stays unset.
// Unknown members are ignored, and since they aren't kept in the place, the next write of the
// document drops them.
std::optional<RememberedPlace> decodePlace(const JSONValue& value) {
  const auto* fields = value.objectValue();
  if (!fields) return std::nullopt;
  RememberedPlace place;
  for (const auto& [name, member] : kTexts) {
    const auto found = fields->find(name);
    if (found == fields->end()) continue;
    if (!found->second.stringValue()) return std::nullopt;
    place.*member = *found->second.stringValue();
  }
  if (const auto found = fields->find(kShared); found != fields->end()) {
    if (!found->second.boolValue()) return std::nullopt;
    place.folderShared = *found->second.boolValue();
  }
  return place;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::appendString(out, text, json::WritePolicy::slashEscaped());
  return out;
}

}  // namespace

// The first kind of identifier that both places have settles the answer, so the order of the tests
// matters: two places with equal vault paths match whatever their other fields say. The tests look
// at whether a field is set, so two empty strings compare as equal.
bool RememberedPlace::isSamePlace(const RememberedPlace& other) const {
  if (vaultPath && other.vaultPath) return *vaultPath == *other.vaultPath;
  if (folderPath && other.folderPath) return *folderPath == *other.folderPath;
  if (pageID && other.pageID) return *pageID == *other.pageID;
  bool folders = false;
  // Ids outrank names. When both sides have a folder id and the ids differ, equal folder names
  // don't make a match.
  if (folderId && other.folderId) {
    folders = *folderId == *other.folderId;
  } else if (folderName && other.folderName) {
    folders = *folderName == *other.folderName;
  }
  if (!folders) return false;
  // A folder match alone isn't enough, as two accounts can have folders of the same name. If one
  // place has just an account id and the other just an account name, nothing can be compared and
  // the answer is false.
  if (accountId && other.accountId) return *accountId == *other.accountId;
  if (accountName && other.accountName) return *accountName == *other.accountName;
  return false;
}

std::optional<DestinationStep::NotesSelection> RememberedPlace::notesSelection() const {
  // An account and a folder are both required, each by id or by name. Empty text doesn't satisfy
  // this.
  if (!(present(accountId) || present(accountName))) return std::nullopt;
  if (!(present(folderId) || present(folderName))) return std::nullopt;
  DestinationStep::NotesSelection selection;
  selection.accountId = accountId.value_or("");
  selection.accountName = accountName.value_or("");
  selection.folderId = folderId.value_or("");
  selection.folderName = folderName.value_or("");
  selection.folderShared = folderShared.value_or(false);
  // Any value but "note", a missing one included, becomes "periodic".
  selection.appendMode = appendMode == "note" ? "note" : "periodic";
  selection.appendNoteTitle = appendNoteTitle.value_or("");
  return selection;
}

std::optional<DestinationStep::NotionSelection> RememberedPlace::notionSelection() const {
  // The three ids must be set, but their text isn't examined, so an empty id passes. The append
  // mode is handed on as it stands, without the narrowing to two values that notesSelection does.
  if (!workspaceID || !pageID || !dataSourceID) return std::nullopt;
  DestinationStep::NotionSelection selection;
  selection.workspaceID = *workspaceID;
  selection.workspaceName = workspaceName.value_or("");
  selection.pageID = *pageID;
  selection.pageTitle = pageTitle.value_or("");
  selection.dataSourceID = *dataSourceID;
  selection.appendMode = appendMode.value_or("periodic");
  selection.appendNoteTitle = appendNoteTitle.value_or("");
  return selection;
}

std::optional<DestinationProfile> RememberedPlace::notesProfile() const {
  // Going through the selection applies its account and folder requirement and its defaults, so
  // the profile can't disagree with what the form would show.
  const auto selection = notesSelection();
  if (!selection) return std::nullopt;
  DestinationProfile profile;
  profile.profileId = "remembered-apple-notes";
  profile.connector = ConnectorType::appleNotes;
  profile.displayName = "Apple Notes";
  profile.config["append_mode"] = JSONValue::string(selection->appendMode);
  const std::pair<const char*, const std::string*> texts[] = {
      {"account_id", &selection->accountId},
      {"account_name", &selection->accountName},
      {"folder_id", &selection->folderId},
      {"folder_name", &selection->folderName},
      {"append_note_title", &selection->appendNoteTitle}};
  for (const auto& [key, value] : texts) {
    // Empty text in the selection stands for an unknown value, so the key is left out instead of
    // being stored as "". append_mode and folder_shared are written regardless, with folder_shared
    // false when it was unknown.
    if (!value->empty()) profile.config[key] = JSONValue::string(*value);
  }
  profile.config["folder_shared"] = JSONValue::boolean(selection->folderShared);
  return profile;
}

std::string RememberedPlaces::documentPath(const std::string& storePath) {
  // The document is a sibling of the store: for "/a/destinations.json" it is
  // "/a/destination-places.json".
  return platform::joinPath(platform::parentPath(storePath), "destination-places.json");
}

std::optional<RememberedPlace> RememberedPlaces::place(const DestinationProfile& profile,
                                                       platform::FileSystem& fs,
                                                       platform::Environment& env) {
  // Paths go through the destination resolver before they are remembered, so isSamePlace compares
  // resolved paths and not the text as typed. Fields that aren't paths use trimmedText directly.
  const auto resolved = [&](std::string_view key) -> std::optional<std::string> {
    auto text = trimmedText(profile, key);
    if (!text) return std::nullopt;
    return delivery::resolveDestinationPath(*text, fs, env);
  };
  RememberedPlace place;
  switch (profile.connector) {
    case ConnectorType::obsidian:
      // A missing vault_path still yields a place, with the field unset. The folder and Apple
      // Notes cases behave the same way; the Notion case answers none when its selection can't be
      // read.
      place.vaultPath = resolved("vault_path");
      return place;
    case ConnectorType::markdownFolder:
      place.folderPath = resolved("folder_path");
      place.folderMode = trimmedText(profile, "mode");
      place.filenamePattern = trimmedText(profile, "filename_pattern");
      place.appendNote = trimmedText(profile, "append_note");
      return place;
    case ConnectorType::appleNotes: {
      place.accountId = trimmedText(profile, "account_id");
      place.accountName = trimmedText(profile, "account_name");
      place.folderId = trimmedText(profile, "folder_id");
      place.folderName = trimmedText(profile, "folder_name");
      place.appendMode = trimmedText(profile, "append_mode");
      place.appendNoteTitle = trimmedText(profile, "append_note_title");
      const auto shared = profile.config.find("folder_shared");
      // A folder_shared member that isn't a Boolean leaves the field unset, which differs from
      // false: recordOutgoing may later fill in an unset value.
      if (shared != profile.config.end()) place.folderShared = shared->second.boolValue();
      return place;
    }
    case ConnectorType::notion: {
      const auto selection = DestinationStep::notionSelectionOf(profile);
      if (!selection) return std::nullopt;
      // All the selection's texts are assigned, so a field may be set and yet empty. That is why
      // recordOutgoing tests with present.
      place.workspaceID = selection->workspaceID;
      place.workspaceName = selection->workspaceName;
      place.pageID = selection->pageID;
      place.pageTitle = selection->pageTitle;
      place.dataSourceID = selection->dataSourceID;
      place.appendMode = selection->appendMode;
      place.appendNoteTitle = selection->appendNoteTitle;
      return place;
    }
    case ConnectorType::fake:
      return std::nullopt;
  }
  return std::nullopt;
}

RememberedPlaces::Map RememberedPlaces::read(platform::FileSystem& fs,
                                             const std::string& storePath) {
  // A missing, oversized or unparsable document, or one whose root isn't an object, reads as an
  // empty map. The record methods build on this map, so their next write then holds just the new
  // place.
  auto text = platform::readFile(fs, documentPath(storePath), kReadCap);
  if (!text) return {};
  const auto root = json::parseValue(*text);
  if (!root || !root->objectValue()) return {};
  Map map;
  for (const auto& [key, value] : *root->objectValue()) {
    auto place = decodePlace(value);
    // One undecodable place discards the places already decoded as well, so the result is the
    // whole document or nothing.
    if (!place) return {};
    map.emplace(key, std::move(*place));
  }
  return map;
}

std::optional<RememberedPlace> RememberedPlaces::entry(platform::FileSystem& fs,
                                                       const std::string& storePath,
                                                       DestinationStep::Kind kind) {
  auto map = read(fs, storePath);
  const auto found = map.find(std::string(DestinationStep::rawValue(kind)));
  if (found == map.end()) return std::nullopt;
  return found->second;
}

void RememberedPlaces::record(platform::FileSystem& fs, const RememberedPlace& place,
                              DestinationStep::Kind kind, const std::string& storePath) {
  Map map = read(fs, storePath);
  // Replaces the kind's entry completely; fields the old entry had and the new place lacks are
  // gone. Use recordOutgoing to keep them.
  map.insert_or_assign(std::string(DestinationStep::rawValue(kind)), place);
  write(fs, map, storePath);
}

void RememberedPlaces::recordOutgoing(platform::FileSystem& fs, const RememberedPlace& place,
                                      DestinationStep::Kind kind, const std::string& storePath) {
  Map map = read(fs, storePath);
  const std::string key(DestinationStep::rawValue(kind));
  RememberedPlace kept = place;
  // Details are carried over only when both entries mean the same place. Otherwise the old folder
  // or account names would be attached to a different destination.
  if (const auto found = map.find(key); found != map.end() && place.isSamePlace(found->second)) {
    const RememberedPlace& old = found->second;
    // These are identifying ids and display names. Settings such as the append mode and the
    // filename pattern aren't carried over, so the new place's choice stands even when it is
    // unset.
    for (Text field : {&RememberedPlace::accountId, &RememberedPlace::accountName,
                       &RememberedPlace::folderId, &RememberedPlace::folderName,
                       &RememberedPlace::workspaceName, &RememberedPlace::pageTitle}) {
      // An empty field counts as a gap. If the new place has account "A", folder id "F" and an
      // empty folder name, and the old one has "A", "F" and "Work", the kept entry gets "Work". A
      // name that is already filled in stays.
      if (!present(kept.*field) && old.*field) kept.*field = old.*field;
    }
    // Tests whether the value is set, not what it is, so an explicit false isn't overwritten by an
    // old true.
    if (!kept.folderShared) kept.folderShared = old.folderShared;
  }
  map.insert_or_assign(key, std::move(kept));
  write(fs, map, storePath);
}

std::string RememberedPlaces::encode(const Map& map) {
  // Handled apart because the general path would leave a blank line between the braces.
  if (map.empty()) return "{}\n";
  std::string out = "{\n";
  bool firstKind = true;
  for (const auto& [key, place] : map) {
    // Members in byte order, as every JSON object Klovi writes.
    std::map<std::string_view, std::string> members;
    // The table isn't in byte order: it starts with vaultPath, yet accountId has to be written
    // ahead of it. Collecting into a sorted map fixes the order. Unset fields are left out, while
    // empty ones are written as empty strings.
    for (const auto& [name, field] : kTexts) {
      if (place.*field) members.emplace(name, quoted(*(place.*field)));
    }
    if (place.folderShared) members.emplace(kShared, *place.folderShared ? "true" : "false");
    // The separator goes in front of each entry after the first, so no comma trails the last one.
    // The members below use the same scheme with a deeper indent.
    out += firstKind ? "  " : ",\n  ";
    firstKind = false;
    out += quoted(key) + " : ";
    // A place with no fields set is still written, so its kind is found again on the next read.
    if (members.empty()) {
      out += "{}";
      continue;
    }
    out += "{\n";
    bool firstMember = true;
    for (const auto& [name, value] : members) {
      out += firstMember ? "    " : ",\n    ";
      firstMember = false;
      out += quoted(name) + " : " + value;
    }
    out += "\n  }";
  }
  out += "\n}\n";
  return out;
}

void RememberedPlaces::write(platform::FileSystem& fs, const Map& map,
                             const std::string& storePath) {
  const std::string path = documentPath(storePath);
  // The settings folder is never created here: if it is missing or isn't a directory, nothing is
  // written and the caller isn't told.
  const auto folder = fs.stat(platform::parentPath(path));
  if (!folder || !folder->isDirectory()) return;
  // A place that cannot be remembered only costs a pre-filled form later;
  // the atomic replacement leaves the previous document whole.
  (void)platform::writeFileAtomically(fs, path, encode(map));
}

}  // namespace klovi::app
