// The secret store's file as text: parsing and writing its lines
// (platform/FORMAT.md, "Secret store"). Sealing and opening the items is the
// store's (secret_store.h). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::platform::internal {

// One line of the file: the item's name and its sealed data (raw bytes).
struct SealedSecret {
  std::string service;
  std::string account;
  std::string nonce;   // 12 bytes
  std::string sealed;  // ciphertext followed by the 16-byte tag

  friend bool operator==(const SealedSecret&, const SealedSecret&) = default;
};

inline constexpr std::string_view kSecretFileHeader = "klovi-secrets 1\n";

// The items of a whole file, in file order. None when the file breaks any
// rule of its format: another header, a line without its final line feed,
// a field count other than four, a field that is not canonical base64, a
// nonce not of 12 bytes, sealed data shorter than its tag, or two lines
// naming the same item.
std::optional<std::vector<SealedSecret>> parseSecretFile(std::string_view bytes);

// The file holding `items` in their order.
std::string formatSecretFile(const std::vector<SealedSecret>& items);

// The additional data an item's seal covers: the header and the item's
// name, so that a sealed value cannot be moved to another item or file
// version.
std::string secretAssociatedData(std::string_view service, std::string_view account);

}  // namespace klovi::platform::internal
