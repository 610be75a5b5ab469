// app::NotesSharedTargetNotice: remembers per destination profile whether
// its Apple Notes folder was last seen shared with other people, and gives
// the warning text each time it turns from not shared to shared. The
// memory is one Boolean per profile in a Store, under
// "notes.sharedTarget.<profile id>"; UserDefaultsStorage keeps it in the
// application's user defaults, so it survives restarts.
//
// Threading: as thread-safe as its Store; the drain calls it from its
// serial queue.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/env/user_defaults.h"

namespace klovi::app {

class NotesSharedTargetNotice {
 public:
  class Store {
   public:
    virtual ~Store() = default;
    // False when absent.
    virtual bool boolValue(const std::string& key) = 0;
    virtual void set(bool value, const std::string& key) = 0;
  };

  static constexpr std::string_view kKeyPrefix = "notes.sharedTarget.";

  // `store` must outlive the notice.
  explicit NotesSharedTargetNotice(Store& store) : store_(&store) {}

  // Records the folder's shared state; the warning text when it has just
  // become shared, none otherwise.
  std::optional<std::string> observe(const std::string& profileId, bool shared,
                                     const std::optional<std::string>& folderName);

  static std::string message(const std::optional<std::string>& folderName);

 private:
  Store* store_;
};

// The application's Store over its user defaults.
class UserDefaultsStorage : public NotesSharedTargetNotice::Store {
 public:
  // `defaults` must outlive the storage.
  explicit UserDefaultsStorage(UserDefaults& defaults) : defaults_(&defaults) {}
  bool boolValue(const std::string& key) override;
  // A value that cannot be stored is dropped: the warning is then given
  // again at the next change, never lost.
  void set(bool value, const std::string& key) override;

 private:
  UserDefaults* defaults_;
};

}  // namespace klovi::app
