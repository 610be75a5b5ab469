/*
 * Answers questions about a delivery request from its profile's configuration: whether the request
 * must name a note, which folder the profile writes under, and what path a note name stands for.
 * Settings are read through one helper that treats a missing, non-text or blank value as unset.
 * needsTargetNote rests on runningNote and resolveTargetNote on destinationFolder, so a change in
 * what counts as set reaches them all.
 */
#include "klovi/delivery/core/delivery_request_rules.h"

#include <string_view>

#include "klovi/delivery/core/destination_paths.h"
#include "klovi/platform/file_util.h"

namespace klovi::delivery {
namespace {

// The string at `key` of the profile's configuration when it holds more
// than spaces and tabs.
const std::string* settingOf(const DestinationProfile& profile, std::string_view key) {
  auto found = profile.config.find(key);
  if (found == profile.config.end()) return nullptr;
  const std::string* value = found->second.stringValue();
  // Blankness is only tested, not trimmed away: " Log.md" comes back with its leading space.
  if (value == nullptr || value->find_first_not_of(" \t") == std::string::npos) return nullptr;
  return value;
}

}  // namespace

std::optional<std::string> DeliveryRequestRules::runningNote(const DestinationProfile& profile) {
  if (profile.connector != ConnectorType::markdownFolder) return std::nullopt;
  const std::string* note = settingOf(profile, "append_note");
  if (note == nullptr) return std::nullopt;
  return *note;
}

bool DeliveryRequestRules::needsTargetNote(DeliveryOperation operation,
                                           const DestinationProfile& profile) {
  switch (operation) {
    case DeliveryOperation::anchoredReplace:
    case DeliveryOperation::targetedUpdate:
      return true;
    case DeliveryOperation::append:
      // An append can go without a named note only when the profile supplies one. With append_note
      // "Log.md" on a markdown folder this is false; on another connector it is true.
      return !runningNote(profile);
    case DeliveryOperation::create:
      return false;
  }
  return false;
}

std::optional<std::string> DeliveryRequestRules::destinationFolder(
    const DestinationProfile& profile, platform::FileSystem& fs, platform::Environment& env) {
  std::string_view key;
  if (profile.connector == ConnectorType::markdownFolder) key = "folder_path";
  if (profile.connector == ConnectorType::obsidian) key = "vault_path";
  // Connectors other than the two above leave the key empty and have no folder.
  if (key.empty()) return std::nullopt;
  const std::string* folder = settingOf(profile, key);
  if (folder == nullptr) return std::nullopt;
  return resolveDestinationPath(*folder, fs, env);
}

std::string DeliveryRequestRules::resolveTargetNote(const std::string& note,
                                                    const DestinationProfile& profile,
                                                    platform::FileSystem& fs,
                                                    platform::Environment& env) {
  // A relative note is named inside the destination, as its running note
  // is: "Running note.md" is the one in the folder, whatever the working
  // directory.
  if (note.starts_with('/') || note.starts_with('~')) return note;
  // With the folder "/notes", "a.md" becomes "/notes/a.md"; without a folder the name stays
  // relative.
  if (auto folder = destinationFolder(profile, fs, env)) return platform::joinPath(*folder, note);
  return note;
}

}  // namespace klovi::delivery
