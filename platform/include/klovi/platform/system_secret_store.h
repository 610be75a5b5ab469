// platform::SystemSecretStore: the secret store this process uses, chosen
// once, at the first call that needs it (usesKeyring() or a call on an
// item): the session's keyring (KeyringStore) where the session bus serves
// one, else the sealed file (SecretStore). The choice is written to the log
// as one line. Made without the choice, the store costs a program's start
// neither the bus's round trips nor the loading of GIO.
//
// With the keyring chosen, the items still in the sealed file move to the
// keyring at the first call: each is written to the keyring (an item the
// keyring already holds under that name wins) and then removed from the
// file; once the file holds none, it and its key are deleted. Nothing ever
// moves back. A move that fails is tried again at the next call, and that
// call answers the failure's status; a file that cannot be opened (damaged,
// or its key missing or another) is left where it is, untouched, and the
// keyring serves without its items.
//
// Statuses are those of the store chosen (see keyring_store.h and
// secret_store.h).
//
// Threading: safe for concurrent use from any thread; every call blocks.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/keyring_store.h"
#include "klovi/platform/random.h"
#include "klovi/platform/secret_store.h"

namespace klovi::platform {

class SystemSecretStore {
 public:
  // The store that chooses, at its first use, the keyring when
  // KeyringStore::open(env) gives one, else the sealed file at `paths`, and
  // then writes one line to `log`. The seams and `log` must outlive the
  // store.
  static std::unique_ptr<SystemSecretStore> choose(Environment& env, FileSystem& fs, Clock& clock,
                                                   Random& random, SecretStorePaths paths,
                                                   std::ostream& log);

  // Whether the keyring was chosen (blocks on the choice when it is still
  // to be made).
  bool usesKeyring() const { return keyring() != nullptr; }

  [[nodiscard]] std::expected<std::string, SecStatus> find(std::string_view service,
                                                           std::string_view account);
  [[nodiscard]] SecStatus add(std::string_view service, std::string_view account,
                              std::string_view data);
  [[nodiscard]] SecStatus update(std::string_view service, std::string_view account,
                                 std::string_view data);
  [[nodiscard]] SecStatus remove(std::string_view service, std::string_view account);

 private:
  SystemSecretStore(Environment& env, std::ostream& log, std::string filePath, SecretStore file);
  // The keyring when it is chosen, else nothing; makes the choice once.
  KeyringStore* keyring() const;
  // Moves the file's items to the keyring once; kSecSuccess when done (or
  // when the file was chosen).
  SecStatus moveFileItems();

  Environment& env_;
  std::ostream& log_;
  std::string filePath_;
  mutable std::once_flag chosen_;
  mutable std::unique_ptr<KeyringStore> keyring_;
  SecretStore file_;
  std::mutex moveLock_;
  bool moved_ = false;
};

}  // namespace klovi::platform
