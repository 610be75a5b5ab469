// platform::KeyringStore: the user's secret store kept by the session's
// freedesktop Secret Service (org.freedesktop.secrets, such as GNOME
// Keyring), spoken on a D-Bus connection of its own to the bus the
// environment names: generic-password items named by a service and an
// account, as in SecretStore. Each item carries the attributes "service"
// and "account" under libsecret's schema attribute "xdg:schema" =
// "org.klovi.Secret" (so libsecret's tools see them as one schema), and is
// written to the service's default collection.
//
// The Secret Service does not keep one item per attribute set. Writers of
// this process queue on one process-wide lock, and add() searches before it
// creates, so this process never makes a second item. Items another process
// made beside ours are resolved here: find() takes the newest (by the time
// it was last changed, then created), and the next update() or add() of the
// same name removes the others; remove() removes them all.
//
// A call that finds the default collection (or an item of its name)
// locked asks the service to unlock it, as libsecret's own callers do: the
// service asks the user for the keyring's password through the desktop's
// prompter, the call waits for the answer and is then made once more. One
// prompt at a time is shown in the process; a call that waited while
// another's prompt was up takes that answer instead of asking again. A
// collection that stays locked (the user cancelled, or no prompter could
// ask) answers kSecInteractionNotAllowed, and so does every later call of
// the process without asking again, until one finds the keyring open (the
// user unlocked it elsewhere): work that retries on its own never raises
// the prompt over and over. Opening the store never prompts.
//
// Statuses: kSecItemNotFound, kSecDuplicateItem as in SecretStore;
// kSecInteractionNotAllowed for a collection or item still locked; kSecIO
// when the service cannot be reached or refuses a call. No status or text
// carries secret data.
//
// Threading: safe for concurrent use from any thread. Every call blocks on
// D-Bus round trips to the service, and, when the collection is locked, on
// the user's answer to the prompt (or the service leaving the bus): never
// call it from a thread that must not wait for the user.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "klovi/platform/environment.h"
#include "klovi/platform/sec_item_api.h"

namespace klovi::platform {

class KeyringStore {
 public:
  // The store over the Secret Service of the session bus that
  // DBUS_SESSION_BUS_ADDRESS (read from `env`) names, on a connection of
  // its own. Answers it only when the bus can be reached, the name
  // org.freedesktop.secrets is owned or activatable there, and the
  // collection of the alias "default" resolves. Otherwise the error is a
  // one-line reason for people ("no session bus", "no Secret Service on
  // the session bus", "the Secret Service has no default collection", ...).
  // Blocks on the bus (and on the activation of the service).
  [[nodiscard]] static std::expected<std::unique_ptr<KeyringStore>, std::string> open(
      Environment& env);

  ~KeyringStore();
  KeyringStore(const KeyringStore&) = delete;
  KeyringStore& operator=(const KeyringStore&) = delete;

  // Each call below may prompt for the collection to be unlocked (above).

  // The data of the newest item (service, account). kSecItemNotFound when
  // there is none.
  [[nodiscard]] std::expected<std::string, SecStatus> find(std::string_view service,
                                                           std::string_view account);
  // Adds the item to the default collection. kSecDuplicateItem when one
  // exists (nothing is added).
  [[nodiscard]] SecStatus add(std::string_view service, std::string_view account,
                              std::string_view data);
  // Replaces the newest item's data. kSecItemNotFound when there is none.
  [[nodiscard]] SecStatus update(std::string_view service, std::string_view account,
                                 std::string_view data);
  // Removes every item of that name. kSecItemNotFound when there is none.
  [[nodiscard]] SecStatus remove(std::string_view service, std::string_view account);

  struct Connection;

 private:
  explicit KeyringStore(std::unique_ptr<Connection> connection);
  // `call` (one of the calls below), and once more after an unlock when it
  // found the collection locked.
  template <typename Call>
  auto unlocking(std::string_view service, std::string_view account, Call call);
  // The calls above, without the unlock.
  std::expected<std::string, SecStatus> findUnlocked(std::string_view service,
                                                     std::string_view account);
  SecStatus addUnlocked(std::string_view service, std::string_view account, std::string_view data);
  SecStatus updateUnlocked(std::string_view service, std::string_view account,
                           std::string_view data);
  SecStatus removeUnlocked(std::string_view service, std::string_view account);

  std::unique_ptr<Connection> connection_;
};

}  // namespace klovi::platform
