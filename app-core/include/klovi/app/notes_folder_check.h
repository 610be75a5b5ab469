// app::NotesFolderCheck: the application's shared knowledge of its Apple
// Notes destinations: whether automation access to Notes is granted, and
// which profiles' folders were last found missing. NotesFolderLookup is the
// automation side that answers whether a profile's account and folder
// exist. What the record bar uses (the access issue, the missing mark, one
// look-up) and what the drain's deliveries prove about a folder (a ticket
// taken before the write, settled by its outcome).
//
// Threading: every call may come from any thread; the state is guarded by
// one lock, never held while the lookup runs. lookUp() blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "klovi/delivery/destination_profile.h"

namespace klovi::app {

enum class NotesAccessIssue {
  turnedOff,   // automation access to Notes is turned off
  neverAsked,  // access was never requested
};

class NotesFolderLookup {
 public:
  virtual ~NotesFolderLookup() = default;
  // Whether the account and folder `profile` names exist in Notes; none
  // when Notes cannot tell (no access, no answer). Blocks.
  virtual std::optional<bool> folderExists(const delivery::DestinationProfile& profile) = 0;
};

class NotesFolderCheck {
 public:
  using ProfileReader = std::function<std::optional<delivery::DestinationProfile>()>;

  std::optional<NotesAccessIssue> access();
  void setAccess(std::optional<NotesAccessIssue> issue);

  // Whether the folder of `profileId` was last found missing.
  bool knownMissing(const std::string& profileId);

  // Reads the profile with `reading` and asks `lookup` about its folder,
  // then records it as found or missing, unless a later look-up of the
  // same profile began meanwhile (its answer wins). A profile that cannot
  // be read, or a lookup without an answer, changes nothing.
  void lookUp(const std::string& profileId, NotesFolderLookup& lookup,
              const ProfileReader& reading);

  // For an apple_notes profile, a new ticket that makes every earlier
  // look-up or ticket of the profile stale; none for any other connector.
  std::optional<std::uint64_t> ticket(const delivery::DestinationProfile& profile);
  // Records what a delivery proved about the folder of `profileId` (gone
  // true: missing), unless `ticket` is no longer the profile's newest.
  void settle(const std::string& profileId, bool gone, std::uint64_t ticket);

 private:
  std::mutex mu_;
  std::optional<NotesAccessIssue> access_;
  std::map<std::string, bool> missing_;
  std::map<std::string, std::uint64_t> tickets_;
};

}  // namespace klovi::app
