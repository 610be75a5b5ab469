#include "klovi/app/notes_drain/notes_shared_target_notice.h"

namespace klovi::app {

std::optional<std::string> NotesSharedTargetNotice::observe(
    const std::string& profileId, bool shared, const std::optional<std::string>& folderName) {
  const std::string key = std::string(kKeyPrefix) + profileId;
  if (shared == store_->boolValue(key)) return std::nullopt;
  store_->set(shared, key);
  if (!shared) return std::nullopt;
  return message(folderName);
}

std::string NotesSharedTargetNotice::message(const std::optional<std::string>& folderName) {
  if (folderName && !folderName->empty()) {
    return "\"" + *folderName +
           "\" is now shared in Apple Notes. Notes Klovi delivers there are visible to everyone "
           "you share it with.";
  }
  return "The Apple Notes folder Klovi delivers to is now shared. Notes delivered there are "
         "visible to everyone you share it with.";
}

bool UserDefaultsStorage::boolValue(const std::string& key) { return defaults_->boolValue(key); }

void UserDefaultsStorage::set(bool value, const std::string& key) {
  (void)defaults_->set(key, json::JSONValue::boolean(value));
}

}  // namespace klovi::app
