#include "klovi/platform/secret_store.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "klovi/platform/file_util.h"
#include "klovi/platform/internal/crypto_library.h"
#include "klovi/platform/internal/secret_file.h"

namespace klovi::platform {
namespace {

using internal::SealedSecret;

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::chrono::milliseconds kLockPoll{50};

// An item with its data opened.
struct OpenSecret {
  std::string service;
  std::string account;
  std::string data;
};

struct CipherContextFree {
  const crypto::Library* library;
  void operator()(EVP_CIPHER_CTX* context) const { library->EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// AES-256-GCM of `data` under `key` and `nonce`: ciphertext then tag. None
// only when OpenSSL itself fails (no memory).
std::optional<std::string> seal(const crypto::Library& library, const std::string& key,
                                const std::string& nonce, std::string_view aad,
                                std::string_view data) {
  CipherContext context(library.EVP_CIPHER_CTX_new(), {&library});
  if (!context) return std::nullopt;
  int length = 0;
  std::string out(data.size() + kTagBytes, '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  if (library.EVP_EncryptInit_ex(context.get(), library.EVP_aes_256_gcm(), nullptr, nullptr,
                                 nullptr) != 1 ||
      library.EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                                  static_cast<int>(nonce.size()), nullptr) != 1 ||
      library.EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) !=
          1 ||
      library.EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(aad),
                                static_cast<int>(aad.size())) != 1 ||
      library.EVP_EncryptUpdate(context.get(), outBytes, &length, bytesOf(data),
                                static_cast<int>(data.size())) != 1 ||
      library.EVP_EncryptFinal_ex(context.get(), outBytes + length, &length) != 1 ||
      library.EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                                  outBytes + data.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

// The data of a sealed item, or none when the key, the name or the bytes
// are not those it was sealed with.
std::optional<std::string> open(const crypto::Library& library, const std::string& key,
                                const SealedSecret& item) {
  CipherContext context(library.EVP_CIPHER_CTX_new(), {&library});
  if (!context) return std::nullopt;
  std::string aad = internal::secretAssociatedData(item.service, item.account);
  std::size_t dataBytes = item.sealed.size() - kTagBytes;
  std::string out(dataBytes, '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  std::string tag = item.sealed.substr(dataBytes);
  int length = 0;
  if (library.EVP_DecryptInit_ex(context.get(), library.EVP_aes_256_gcm(), nullptr, nullptr,
                                 nullptr) != 1 ||
      library.EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN,
                                  static_cast<int>(item.nonce.size()), nullptr) != 1 ||
      library.EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key),
                                 bytesOf(item.nonce)) != 1 ||
      library.EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(aad),
                                static_cast<int>(aad.size())) != 1 ||
      library.EVP_DecryptUpdate(context.get(), outBytes, &length, bytesOf(item.sealed),
                                static_cast<int>(dataBytes)) != 1 ||
      library.EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                                  tag.data()) != 1 ||
      library.EVP_DecryptFinal_ex(context.get(), outBytes + length, &length) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> absoluteVariable(Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (value && value->starts_with('/')) return value;
  return std::nullopt;
}

// A status for a failed file operation: a symbolic link or a special file
// in the store's place is refused like any other I/O failure.
SecStatus ioStatus(const Error&) { return kSecIO; }

// The whole file at `path` without following a link; none when missing.
[[nodiscard]] std::expected<std::optional<std::string>, SecStatus> readPrivateFile(
    FileSystem& fs, const std::string& path, std::size_t maxBytes) {
  auto bytes = readFile(fs, path, maxBytes);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (bytes.error().isNotFound()) return std::optional<std::string>();
  if (bytes.error().kind() == ErrorKind::tooLarge) return std::unexpected(kSecDecode);
  return std::unexpected(ioStatus(bytes.error()));
}

// The key, or none when there is no key file. A key file of another size
// is damage, never replaced.
[[nodiscard]] std::expected<std::optional<std::string>, SecStatus> readKey(
    FileSystem& fs, const std::string& path) {
  auto key = readPrivateFile(fs, path, kKeyBytes + 1);
  if (!key) return std::unexpected(key.error());
  if (*key && (*key)->size() != kKeyBytes) return std::unexpected(kSecDecode);
  return key;
}

// The items of the store file with their data opened, and the key when
// one was needed to open them.
struct Contents {
  std::vector<OpenSecret> items;
  std::optional<std::string> key;
};

[[nodiscard]] std::expected<Contents, SecStatus> load(FileSystem& fs,
                                                      const SecretStorePaths& paths) {
  auto bytes = readPrivateFile(fs, paths.file, SecretStore::kMaxFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  Contents contents;
  if (!*bytes) return contents;
  auto sealed = internal::parseSecretFile(**bytes);
  if (!sealed) return std::unexpected(kSecDecode);
  if (sealed->empty()) return contents;
  auto key = readKey(fs, paths.keyFile);
  if (!key) return std::unexpected(key.error());
  // Items without their key cannot be opened; making a new key here would
  // orphan them for good.
  if (!*key) return std::unexpected(kSecAuthFailed);
  // Without libcrypto the items cannot be opened, yet nothing is wrong with
  // them or their key: a failure to read the store, never one to open it.
  auto library = crypto::load();
  if (!library) return std::unexpected(kSecIO);
  for (const auto& item : *sealed) {
    auto data = open(**library, **key, item);
    if (!data) return std::unexpected(kSecAuthFailed);
    contents.items.push_back({item.service, item.account, std::move(*data)});
  }
  contents.key = std::move(*key);
  return contents;
}

// Holds the writers' lock for its lifetime.
class WriterLock {
 public:
  [[nodiscard]] static std::expected<WriterLock, SecStatus> take(FileSystem& fs, Clock& clock,
                                                                 const std::string& path) {
    auto file = fs.open(
        path, {.read = true, .create = true, .noFollow = true, .nonBlocking = true, .mode = 0600});
    if (!file) return std::unexpected(ioStatus(file.error()));
    auto status = (*file)->stat();
    if (!status || !status->isRegular()) return std::unexpected(kSecIO);
    auto deadline = clock.monotonicNow() + SecretStore::kLockTimeout;
    while (true) {
      auto locked = (*file)->tryLock();
      if (locked) return WriterLock(std::move(*file));
      if (!locked.error().isWouldBlock()) return std::unexpected(kSecIO);
      if (clock.monotonicNow() >= deadline) return std::unexpected(kSecIO);
      clock.sleepFor(kLockPoll);
    }
  }

 private:
  explicit WriterLock(std::unique_ptr<File> file) : file_(std::move(file)) {}
  std::unique_ptr<File> file_;
};

std::vector<OpenSecret>::iterator findItem(std::vector<OpenSecret>& items, std::string_view service,
                                           std::string_view account) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->service == service && it->account == account) return it;
  }
  return items.end();
}

// The locked read-edit-write of the store file.
SecStatus change(FileSystem& fs, Clock& clock, Random& random, const SecretStorePaths& paths,
                 const std::function<SecStatus(std::vector<OpenSecret>&)>& edit) {
  if (!fs.createDirectories(paths.folder, 0700)) return kSecIO;
  auto lock = WriterLock::take(fs, clock, paths.lockFile);
  if (!lock) return lock.error();
  auto contents = load(fs, paths);
  if (!contents) return contents.error();
  SecStatus edited = edit(contents->items);
  if (edited != kSecSuccess) return edited;
  // Sealing needs libcrypto: without it nothing is written, not even a
  // new key.
  const crypto::Library* library = nullptr;
  if (!contents->items.empty()) {
    auto loaded = crypto::load();
    if (!loaded) return kSecIO;
    library = *loaded;
  }

  if (!contents->key) {
    // No item was stored: an existing key is still the one to use (it may
    // be kept for a store file that comes back from a backup).
    auto key = readKey(fs, paths.keyFile);
    if (!key) return key.error();
    if (*key) {
      contents->key = std::move(*key);
    } else if (!contents->items.empty()) {
      if (!fs.createDirectories(paths.keyFolder, 0700)) return kSecIO;
      std::string made = random.bytes(kKeyBytes);
      if (!writeFileAtomically(fs, paths.keyFile, made, {.mode = 0600})) return kSecIO;
      contents->key = std::move(made);
    }
  }

  std::vector<SealedSecret> sealed;
  sealed.reserve(contents->items.size());
  for (const auto& item : contents->items) {
    // A fresh nonce for every seal: the same key seals every write anew.
    std::string nonce = random.bytes(kNonceBytes);
    auto bytes = seal(*library, *contents->key, nonce,
                      internal::secretAssociatedData(item.service, item.account), item.data);
    if (!bytes) return kSecIO;
    sealed.push_back({item.service, item.account, std::move(nonce), std::move(*bytes)});
  }
  std::string file = internal::formatSecretFile(sealed);
  if (file.size() > SecretStore::kMaxFileBytes) return kSecParam;
  if (!writeFileAtomically(fs, paths.file, file, {.mode = 0600})) return kSecIO;
  return kSecSuccess;
}

}  // namespace

std::expected<SecretStorePaths, Error> SecretStore::standardPaths(Environment& env) {
  std::optional<std::string> home = absoluteVariable(env, "HOME");
  if (!home) {
    auto fromDatabase = env.homeDirectory();
    if (!fromDatabase) return std::unexpected(fromDatabase.error());
    home = *fromDatabase;
  }
  std::string config =
      absoluteVariable(env, "XDG_CONFIG_HOME").value_or(joinPath(*home, ".config"));
  std::string data =
      absoluteVariable(env, "XDG_DATA_HOME").value_or(joinPath(*home, ".local/share"));
  return pathsIn(joinPath(config, "klovi"), joinPath(data, "klovi"));
}

SecretStorePaths SecretStore::pathsIn(const std::string& folder, const std::string& keyFolder) {
  return {.folder = folder,
          .file = joinPath(folder, "secrets"),
          .lockFile = joinPath(folder, ".secrets.lock"),
          .keyFolder = keyFolder,
          .keyFile = joinPath(keyFolder, "secrets.key")};
}

SecretStore::SecretStore(FileSystem& fs, Clock& clock, Random& random, SecretStorePaths paths)
    : fs_(fs), clock_(clock), random_(random), paths_(std::move(paths)) {}

std::expected<std::string, SecStatus> SecretStore::find(std::string_view service,
                                                        std::string_view account) {
  auto contents = load(fs_, paths_);
  if (!contents) return std::unexpected(contents.error());
  auto it = findItem(contents->items, service, account);
  if (it == contents->items.end()) return std::unexpected(kSecItemNotFound);
  return std::move(it->data);
}

SecStatus SecretStore::add(std::string_view service, std::string_view account,
                           std::string_view data) {
  return change(fs_, clock_, random_, paths_, [&](std::vector<OpenSecret>& items) {
    if (findItem(items, service, account) != items.end()) return kSecDuplicateItem;
    items.push_back({std::string(service), std::string(account), std::string(data)});
    return kSecSuccess;
  });
}

SecStatus SecretStore::update(std::string_view service, std::string_view account,
                              std::string_view data) {
  return change(fs_, clock_, random_, paths_, [&](std::vector<OpenSecret>& items) {
    auto it = findItem(items, service, account);
    if (it == items.end()) return kSecItemNotFound;
    it->data = std::string(data);
    return kSecSuccess;
  });
}

SecStatus SecretStore::remove(std::string_view service, std::string_view account) {
  return change(fs_, clock_, random_, paths_, [&](std::vector<OpenSecret>& items) {
    auto it = findItem(items, service, account);
    if (it == items.end()) return kSecItemNotFound;
    items.erase(it);
    return kSecSuccess;
  });
}

std::expected<std::vector<SecretStore::Item>, SecStatus> SecretStore::items() {
  auto contents = load(fs_, paths_);
  if (!contents) return std::unexpected(contents.error());
  std::vector<Item> all;
  all.reserve(contents->items.size());
  for (auto& item : contents->items) {
    all.push_back({std::move(item.service), std::move(item.account), std::move(item.data)});
  }
  return all;
}

SecStatus SecretStore::discardIfEmpty() {
  auto present = readPrivateFile(fs_, paths_.file, kMaxFileBytes);
  if (!present) return present.error();
  if (!*present) return kSecSuccess;
  auto lock = WriterLock::take(fs_, clock_, paths_.lockFile);
  if (!lock) return lock.error();
  auto contents = load(fs_, paths_);
  if (!contents) return contents.error();
  if (!contents->items.empty()) return kSecSuccess;
  // The store file first: a key without a store file is harmless, while a
  // store file without its key would fail every later call.
  for (const std::string* path : {&paths_.file, &paths_.keyFile}) {
    auto removed = fs_.unlink(*path);
    if (!removed && !removed.error().isNotFound()) return kSecIO;
  }
  return kSecSuccess;
}

}  // namespace klovi::platform
