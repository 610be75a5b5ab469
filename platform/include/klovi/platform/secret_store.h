// platform::SecretStore: the user's secret store, standing in for the
// Keychain: generic-password items named by a service and an account, each
// holding secret data. It is one file under the settings folder
// (<config>/klovi/secrets, mode 0600, in a 0700 folder), in which every
// item's data is sealed with AES-256-GCM under a 256-bit key kept apart, in
// the user's data folder (<data>/klovi/secrets.key, mode 0600). Byte
// formats: platform/FORMAT.md.
//
// Writes are atomic (a temporary file, flushed, renamed over the store,
// then the folder flushed) and run under a lock file beside the store
// (.secrets.lock), taken with a bounded wait, so writers of this and of
// other processes never lose each other's items. Reads take no lock: they
// see the file before or after a write, never a mix. The files are opened
// without following symbolic links. The key is made, from the Random the
// store is given, by the first write that stores an item while no key file
// exists and no item is stored; with items stored and no key (or another
// key), every call fails rather than make a key that orphans them. A
// damaged file is reported, never replaced.
//
// No status, error or text of the store carries secret data.
//
// Threading: safe for concurrent use from several threads (writers queue
// on the lock file). Every call blocks on the file system; writes also
// wait up to kLockTimeout for the lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/random.h"
#include "klovi/platform/sec_item_api.h"

namespace klovi::platform {

// Where the store keeps its files.
struct SecretStorePaths {
  std::string folder;     // holds the store file and its lock file
  std::string file;       // the sealed items
  std::string lockFile;   // the writers' lock
  std::string keyFolder;  // holds the key file
  std::string keyFile;    // the 32-byte key
};

class SecretStore {
 public:
  static constexpr std::chrono::milliseconds kLockTimeout{10000};
  // The largest store file read, and so the room all items share.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  // The standard places: the settings folder is $XDG_CONFIG_HOME when it is
  // an absolute path, else $HOME/.config; the data folder $XDG_DATA_HOME
  // when absolute, else $HOME/.local/share; each followed by "klovi". HOME
  // falls back to the user database's home folder. Error: notFound when no
  // home folder is known.
  [[nodiscard]] static std::expected<SecretStorePaths, Error> standardPaths(Environment& env);
  // The files' names inside the two folders.
  static SecretStorePaths pathsIn(const std::string& folder, const std::string& keyFolder);

  // The seams must outlive the store. `random` makes the key.
  SecretStore(FileSystem& fs, Clock& clock, Random& random, SecretStorePaths paths);

  // The data of the item (service, account). Errors: kSecItemNotFound when
  // there is none; kSecIO, kSecDecode, kSecAuthFailed as the header says.
  [[nodiscard]] std::expected<std::string, SecStatus> find(std::string_view service,
                                                           std::string_view account);
  // Writes answer kSecParam when the file would outgrow kMaxFileBytes, and
  // change nothing then.
  //
  // Adds the item. kSecDuplicateItem when it exists (nothing changes).
  [[nodiscard]] SecStatus add(std::string_view service, std::string_view account,
                              std::string_view data);
  // Replaces the item's data. kSecItemNotFound when there is none.
  [[nodiscard]] SecStatus update(std::string_view service, std::string_view account,
                                 std::string_view data);
  // Removes the item. kSecItemNotFound when there is none.
  [[nodiscard]] SecStatus remove(std::string_view service, std::string_view account);

  // One stored item with its data.
  struct Item {
    std::string service;
    std::string account;
    std::string data;
  };
  // Every stored item, in file order; none when there is no store file.
  // Errors: kSecIO, kSecDecode, kSecAuthFailed as find() gives them.
  [[nodiscard]] std::expected<std::vector<Item>, SecStatus> items();
  // Deletes the store file and the key file when no item is stored (a
  // missing file counts as empty), under the writers' lock. kSecSuccess
  // also when nothing was there; kSecItemNotFound is never given. A store
  // that still holds items is left as it is, with kSecSuccess. Errors:
  // kSecIO, kSecDecode, kSecAuthFailed.
  [[nodiscard]] SecStatus discardIfEmpty();

  const SecretStorePaths& paths() const { return paths_; }

 private:
  FileSystem& fs_;
  Clock& clock_;
  Random& random_;
  SecretStorePaths paths_;
};

}  // namespace klovi::platform
