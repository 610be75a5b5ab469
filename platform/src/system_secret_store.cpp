/*
 * Serves secrets from the keyring when it opens, and otherwise from the sealed file. The first
 * operation makes that choice, and it holds for the object's lifetime. With a keyring, every
 * operation first runs moveFileItems(), so items saved earlier in the file are carried over before
 * the keyring is asked. A failed move is returned in place of the operation's own result.
 */
#include "klovi/platform/system_secret_store.h"

#include <utility>

namespace klovi::platform {

std::unique_ptr<SystemSecretStore> SystemSecretStore::choose(Environment& env, FileSystem& fs,
                                                             Clock& clock, Random& random,
                                                             SecretStorePaths paths,
                                                             std::ostream& log) {
  // Copied before the call, because paths is moved from among the same call's arguments, whose
  // order of evaluation is not fixed.
  std::string filePath = paths.file;
  return std::unique_ptr<SystemSecretStore>(new SystemSecretStore(
      env, log, std::move(filePath), SecretStore(fs, clock, random, std::move(paths))));
}

SystemSecretStore::SystemSecretStore(Environment& env, std::ostream& log, std::string filePath,
                                     SecretStore file)
    : env_(env), log_(log), filePath_(std::move(filePath)), file_(std::move(file)) {}

KeyringStore* SystemSecretStore::keyring() const {
  // Threads arriving together wait here for one choice, so the log gets a single line and all see
  // the same store. A null result means the file is in use.
  std::call_once(chosen_, [this] {
    auto keyring = KeyringStore::open(env_);
    if (keyring) {
      log_ << "secrets: kept in the keyring (Secret Service, default collection)\n";
      keyring_ = std::move(*keyring);
    } else {
      log_ << "secrets: kept in the sealed file " << filePath_ << " (" << keyring.error() << ")\n";
    }
    log_.flush();
  });
  return keyring_.get();
}

SecStatus SystemSecretStore::moveFileItems() {
  // Held for the whole move, so a concurrent caller cannot query the keyring while items are still
  // on their way.
  std::lock_guard lock(moveLock_);
  if (moved_ || keyring() == nullptr) return kSecSuccess;
  auto items = file_.items();
  if (!items && (items.error() == kSecDecode || items.error() == kSecAuthFailed)) {
    // A file that cannot be opened never will be: it stays as it is, and
    // must not keep the keyring from serving.
    moved_ = true;
    return kSecSuccess;
  }
  // moved_ stays false on this and the later error returns, so the next operation tries again.
  if (!items) return items.error();
  for (const auto& item : *items) {
    // Added before it is removed, so a failure between the two leaves the secret in both places
    // rather than in neither. The next run then gets kSecDuplicateItem, accepts it and goes on to
    // the removal.
    SecStatus added = keyring()->add(item.service, item.account, item.data);
    // An item the keyring holds already was written there later than the
    // file's copy, by a process that chose the keyring: it stays.
    if (added != kSecSuccess && added != kSecDuplicateItem) return added;
    SecStatus removed = file_.remove(item.service, item.account);
    if (removed != kSecSuccess && removed != kSecItemNotFound) return removed;
  }
  SecStatus discarded = file_.discardIfEmpty();
  if (discarded != kSecSuccess) return discarded;
  moved_ = true;
  return kSecSuccess;
}

std::expected<std::string, SecStatus> SystemSecretStore::find(std::string_view service,
                                                              std::string_view account) {
  if (keyring() == nullptr) return file_.find(service, account);
  SecStatus moved = moveFileItems();
  if (moved != kSecSuccess) return std::unexpected(moved);
  return keyring()->find(service, account);
}

SecStatus SystemSecretStore::add(std::string_view service, std::string_view account,
                                 std::string_view data) {
  if (keyring() == nullptr) return file_.add(service, account, data);
  SecStatus moved = moveFileItems();
  if (moved != kSecSuccess) return moved;
  return keyring()->add(service, account, data);
}

SecStatus SystemSecretStore::update(std::string_view service, std::string_view account,
                                    std::string_view data) {
  if (keyring() == nullptr) return file_.update(service, account, data);
  SecStatus moved = moveFileItems();
  if (moved != kSecSuccess) return moved;
  return keyring()->update(service, account, data);
}

SecStatus SystemSecretStore::remove(std::string_view service, std::string_view account) {
  if (keyring() == nullptr) return file_.remove(service, account);
  // Without the move first, an item still in the file would be carried into the keyring later and
  // come back after its removal.
  SecStatus moved = moveFileItems();
  if (moved != kSecSuccess) return moved;
  return keyring()->remove(service, account);
}

}  // namespace klovi::platform
