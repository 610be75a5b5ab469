#include "klovi/platform/system_secret_store.h"

#include <utility>

namespace klovi::platform {

std::unique_ptr<SystemSecretStore> SystemSecretStore::choose(Environment& env, FileSystem& fs,
                                                             Clock& clock, Random& random,
                                                             SecretStorePaths paths,
                                                             std::ostream& log) {
  auto keyring = KeyringStore::open(env);
  std::unique_ptr<KeyringStore> chosen;
  if (keyring) {
    log << "secrets: kept in the keyring (Secret Service, default collection)\n";
    chosen = std::move(*keyring);
  } else {
    log << "secrets: kept in the sealed file " << paths.file << " (" << keyring.error() << ")\n";
  }
  log.flush();
  return std::unique_ptr<SystemSecretStore>(
      new SystemSecretStore(std::move(chosen), SecretStore(fs, clock, random, std::move(paths))));
}

SystemSecretStore::SystemSecretStore(std::unique_ptr<KeyringStore> keyring, SecretStore file)
    : keyring_(std::move(keyring)), file_(std::move(file)) {}

SecStatus SystemSecretStore::moveFileItems() {
  std::lock_guard lock(moveLock_);
  if (moved_ || !keyring_) return kSecSuccess;
  auto items = file_.items();
  if (!items && (items.error() == kSecDecode || items.error() == kSecAuthFailed)) {
    // A file that cannot be opened never will be: it stays as it is, and
    // must not keep the keyring from serving.
    moved_ = true;
    return kSecSuccess;
  }
  if (!items) return items.error();
  for (const auto& item : *items) {
    SecStatus added = keyring_->add(item.service, item.account, item.data);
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
  if (!keyring_) return file_.find(service, account);
  SecStatus moved = moveFileItems();
  if (moved != kSecSuccess) return std::unexpected(moved);
  return keyring_->find(service, account);
}

SecStatus SystemSecretStore::add(std::string_view service, std::string_view account,
                                 std::string_view data) {
  if (!keyring_) return file_.add(service, account, data);
  SecStatus moved = moveFileItems();
  if (moved != kSecSuccess) return moved;
  return keyring_->add(service, account, data);
}

SecStatus SystemSecretStore::update(std::string_view service, std::string_view account,
                                    std::string_view data) {
  if (!keyring_) return file_.update(service, account, data);
  SecStatus moved = moveFileItems();
  if (moved != kSecSuccess) return moved;
  return keyring_->update(service, account, data);
}

SecStatus SystemSecretStore::remove(std::string_view service, std::string_view account) {
  if (!keyring_) return file_.remove(service, account);
  SecStatus moved = moveFileItems();
  if (moved != kSecSuccess) return moved;
  return keyring_->remove(service, account);
}

}  // namespace klovi::platform
