/*
 * Remembers for each profile id whether its Apple Notes folder was found missing, plus one access
 * issue, all under one mutex. A check draws a number from tickets_ before it asks and may record
 * its verdict only while that number is the latest.
 */
#include "klovi/app/notes_folder_check.h"

namespace klovi::app {

std::optional<NotesAccessIssue> NotesFolderCheck::access() {
  std::lock_guard lock(mu_);
  return access_;
}

void NotesFolderCheck::setAccess(std::optional<NotesAccessIssue> issue) {
  std::lock_guard lock(mu_);
  access_ = issue;
}

// A profile that has no verdict yet also gives false.
bool NotesFolderCheck::knownMissing(const std::string& profileId) {
  std::lock_guard lock(mu_);
  const auto found = missing_.find(profileId);
  return found != missing_.end() && found->second;
}

void NotesFolderCheck::lookUp(const std::string& profileId, NotesFolderLookup& lookup,
                              const ProfileReader& reading) {
  std::uint64_t ticket = 0;
  {
    // The lock is released during the reading and the lookup, so a slow answer does not block
    // other callers.
    std::lock_guard lock(mu_);
    ticket = ++tickets_[profileId];
  }
  const auto profile = reading();
  if (!profile) return;
  const auto exists = lookup.folderExists(*profile);
  if (!exists) return;
  std::lock_guard lock(mu_);
  // A stale answer must not overwrite a newer one.
  if (tickets_[profileId] != ticket) return;
  missing_[profileId] = !*exists;
}

std::optional<std::uint64_t> NotesFolderCheck::ticket(const delivery::DestinationProfile& profile) {
  if (profile.connector != delivery::ConnectorType::appleNotes) return std::nullopt;
  std::lock_guard lock(mu_);
  return ++tickets_[profile.profileId];
}

// If an attempt holds ticket 4 and a lookup then draws 5, settling with 4 changes nothing.
void NotesFolderCheck::settle(const std::string& profileId, bool gone, std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  const auto current = tickets_.find(profileId);
  if (current == tickets_.end() || current->second != ticket) return;
  missing_[profileId] = gone;
}

}  // namespace klovi::app
