/*
 * Offers a secret store through a table of four keychain-style calls: look up, update, add and
 * delete. Each call first checks the shape of its query and answers kSecParam without touching the
 * store when it does not fit. Otherwise it passes service and account on, and the store's own
 * status comes back unchanged. One template serves all three store types, which need only share
 * the same find, add, update and remove.
 */
#include "klovi/platform/sec_item_api.h"

#include "klovi/platform/keyring_store.h"
#include "klovi/platform/secret_store.h"
#include "klovi/platform/system_secret_store.h"

namespace klovi::platform {
namespace {

// The item a query names: a generic password with service and account.
bool namesOneItem(const SecItemQuery& query) {
  // The calls below dereference service and account on the strength of this check. An empty string
  // still counts as given, while a query that sets accessible is refused.
  return query.itemClass == SecItemClass::genericPassword && query.service && query.account &&
         !query.accessible;
}

}  // namespace

std::string_view statusText(SecStatus status) {
  switch (status) {
    case kSecSuccess:
      return "done";
    case kSecItemNotFound:
      return "no such item";
    case kSecDuplicateItem:
      return "the item exists already";
    case kSecParam:
      return "a request the secret store does not take";
    case kSecIO:
      return "the secret store could not be reached, read or written";
    case kSecAuthFailed:
      return "the stored secrets cannot be opened with the key at hand";
    case kSecDecode:
      return "the secret store's file is damaged";
    case kSecInteractionNotAllowed:
      return "the desktop keyring is locked";
    default:
      return "an unknown failure of the secret store";
  }
}

std::ostream& operator<<(std::ostream& out, const SecItemQuery& query) {
  out << "{";
  if (query.itemClass) out << " class: genericPassword";
  if (query.service) out << " service: \"" << *query.service << "\"";
  if (query.account) out << " account: \"" << *query.account << "\"";
  // Only the size is printed, so a logged query does not reveal the secret.
  if (query.valueData) out << " data: (" << query.valueData->size() << " bytes, redacted)";
  if (query.returnData) out << " returnData: " << (*query.returnData ? "true" : "false");
  if (query.matchLimit) {
    out << " matchLimit: " << (*query.matchLimit == SecMatchLimit::one ? "one" : "all");
  }
  if (query.accessible) out << " accessible: \"" << *query.accessible << "\"";
  return out << " }";
}

namespace {

// The lambdas hold the store by reference, so it must outlive the table and its copies.
template <typename Store>
SecItemAPI tableOver(Store& store) {
  SecItemAPI api;
  api.copyMatching = [&store](const SecItemQuery& query, SecItemResult* result) -> SecStatus {
    if (!namesOneItem(query) || query.valueData) return kSecParam;
    // A missing limit counts as one; a request for all matches is refused.
    if (query.matchLimit && *query.matchLimit != SecMatchLimit::one) return kSecParam;
    auto data = store.find(*query.service, *query.account);
    if (!data) return data.error();
    if (result) {
      // Without returnData the call is a test of existence: the item is still read, so a store
      // failure shows, but the caller gets monostate.
      if (query.returnData.value_or(false)) {
        *result = std::move(*data);
      } else {
        *result = std::monostate{};
      }
    }
    return kSecSuccess;
  };
  api.update = [&store](const SecItemQuery& query, const SecItemQuery& attributes) -> SecStatus {
    if (!namesOneItem(query) || query.valueData || query.returnData || query.matchLimit) {
      return kSecParam;
    }
    // Comparing with a query that holds nothing but the data rejects attributes that set anything
    // else, such as a new account name. The data needs its own test, since a wholly empty query
    // would compare equal.
    SecItemQuery onlyData{.valueData = attributes.valueData};
    if (!attributes.valueData || attributes != onlyData) return kSecParam;
    return store.update(*query.service, *query.account, *attributes.valueData);
  };
  api.add = [&store](const SecItemQuery& attributes, SecItemResult* result) -> SecStatus {
    if (!namesOneItem(attributes) || !attributes.valueData || attributes.returnData ||
        attributes.matchLimit) {
      return kSecParam;
    }
    // Set before the store is asked, so the result is monostate even when the add then fails, for
    // example as a duplicate.
    if (result) *result = std::monostate{};
    return store.add(*attributes.service, *attributes.account, *attributes.valueData);
  };
  api.del = [&store](const SecItemQuery& query) -> SecStatus {
    if (!namesOneItem(query) || query.valueData || query.returnData || query.matchLimit) {
      return kSecParam;
    }
    return store.remove(*query.service, *query.account);
  };
  return api;
}

}  // namespace

SecItemAPI SecItemAPI::over(SecretStore& store) { return tableOver(store); }
SecItemAPI SecItemAPI::over(KeyringStore& store) { return tableOver(store); }
SecItemAPI SecItemAPI::over(SystemSecretStore& store) { return tableOver(store); }

}  // namespace klovi::platform
