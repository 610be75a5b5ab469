// platform::SecItemAPI: the four item functions of the user's secret store
// (copy matching, update, add, delete), held as replaceable function values,
// with the query and attribute dictionaries they take and the 32-bit status
// codes they answer. SecItemAPI::over(store) is the live table over a
// SecretStore; a test may put any function with the same shape in its
// place (one that fails on command, one that changes its answer).
//
// Status codes keep the Keychain's numbers, so that callers ported from it
// branch on the same values; no text a user reads shows them (statusText
// gives a status in words):
//   0       kSecSuccess
//   -25300  kSecItemNotFound     no item matches
//   -25299  kSecDuplicateItem    add of an item that exists
//   -50     kSecParam            a query or attribute set this store does not take
//   -36     kSecIO               the store could not be used: its files could not be
//                                read, written or locked, the keyring answered
//                                otherwise than it should, or a library the store
//                                needs (libcrypto, the D-Bus library) could not be
//                                loaded
//   -25293  kSecAuthFailed       the stored items cannot be opened: the key is
//                                missing or is not the one they were sealed with
//   -26275  kSecDecode           the store file (or the key file) is damaged
//   -25308  kSecInteractionNotAllowed  the desktop keyring is locked, and
//                                stayed locked when the user was asked to
//                                unlock it
//
// No text form of a dictionary or a result shows secret data.
//
// Threading: the live table may be called from any thread, as its store
// allows; a table is a value and may be copied freely.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace klovi::platform {

class KeyringStore;
class SecretStore;
class SystemSecretStore;

using SecStatus = std::int32_t;

inline constexpr SecStatus kSecSuccess = 0;
inline constexpr SecStatus kSecItemNotFound = -25300;
inline constexpr SecStatus kSecDuplicateItem = -25299;
inline constexpr SecStatus kSecParam = -50;
inline constexpr SecStatus kSecIO = -36;
inline constexpr SecStatus kSecAuthFailed = -25293;
inline constexpr SecStatus kSecDecode = -26275;
inline constexpr SecStatus kSecInteractionNotAllowed = -25308;

// A status in words, lower case, for details and logs: "the desktop
// keyring is locked" for kSecInteractionNotAllowed, and so on; a number
// this table does not know reads "an unknown failure of the secret store".
std::string_view statusText(SecStatus status);

enum class SecItemClass { genericPassword };
enum class SecMatchLimit { one, all };

// A query or attribute dictionary: each key present or absent, as in the
// Keychain's dictionaries. Equality compares every key.
struct SecItemQuery {
  std::optional<SecItemClass> itemClass = std::nullopt;
  std::optional<std::string> service = std::nullopt;
  std::optional<std::string> account = std::nullopt;
  // The item's secret data.
  std::optional<std::string> valueData = std::nullopt;
  std::optional<bool> returnData = std::nullopt;
  std::optional<SecMatchLimit> matchLimit = std::nullopt;
  // An accessibility class by name; the live store takes none.
  std::optional<std::string> accessible = std::nullopt;

  friend bool operator==(const SecItemQuery&, const SecItemQuery&) = default;
  // Keys and values, with valueData shown only by its length.
  friend std::ostream& operator<<(std::ostream& out, const SecItemQuery& query);
};

// What copyMatching and add hand back in their optional place: nothing,
// an item's data, or an attribute dictionary (never given by the live
// table; a replacement table may, to answer something that is not data).
using SecItemResult = std::variant<std::monostate, std::string, SecItemQuery>;

struct SecItemAPI {
  // The first item the query matches; with returnData true its data goes
  // to `result` (when given).
  std::function<SecStatus(const SecItemQuery& query, SecItemResult* result)> copyMatching;
  // Changes the attributes (here: the data) of the item the query matches.
  std::function<SecStatus(const SecItemQuery& query, const SecItemQuery& attributes)> update;
  // Adds an item; `result` (when given) is left empty by the live table.
  std::function<SecStatus(const SecItemQuery& attributes, SecItemResult* result)> add;
  // Removes the item the query matches ("delete" is a C++ keyword).
  std::function<SecStatus(const SecItemQuery& query)> del;

  // The live table over `store`, which must outlive the table and its
  // copies. It takes generic-password items named by service and account:
  //   copyMatching: class, service and account required; returnData
  //     optional; matchLimit absent or one; no data, no accessibility.
  //   update: the same query without returnData or matchLimit; attributes
  //     holding only valueData.
  //   add: class, service, account and valueData; nothing else.
  //   del: class, service and account.
  // Anything else answers kSecParam before the store is touched. The
  // store's status passes through unchanged.
  static SecItemAPI over(SecretStore& store);
  // The same table over the session's keyring, or over the store the
  // process chose; the same rules apply.
  static SecItemAPI over(KeyringStore& store);
  static SecItemAPI over(SystemSecretStore& store);
};

}  // namespace klovi::platform
