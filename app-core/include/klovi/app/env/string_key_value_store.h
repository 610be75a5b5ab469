// app::StringKeyValueStore: a store of texts by key, and
// UserDefaultsStringStore, the one over the application's user defaults.
// Services that keep a few texts between runs take the interface, so a test
// hands them a store over an in-memory file system or its own.
//
// Threading: UserDefaultsStringStore as UserDefaults (any thread; every
// call blocks on the file system).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/error.h"

namespace klovi::app {

class StringKeyValueStore {
 public:
  virtual ~StringKeyValueStore() = default;

  // The text stored under `key`; none when absent or not a text.
  virtual std::optional<std::string> string(std::string_view key) = 0;
  // Stores `value` under `key`, or removes the key when `value` is none.
  // Errors: those of the store underneath.
  [[nodiscard]] virtual std::expected<void, platform::Error> setString(
      std::string_view key, std::optional<std::string> value) = 0;
};

class UserDefaultsStringStore final : public StringKeyValueStore {
 public:
  // `defaults` must outlive the store.
  explicit UserDefaultsStringStore(UserDefaults& defaults) : defaults_(defaults) {}

  std::optional<std::string> string(std::string_view key) override;
  // Errors: as UserDefaults::set and UserDefaults::remove.
  [[nodiscard]] std::expected<void, platform::Error> setString(
      std::string_view key, std::optional<std::string> value) override;

 private:
  UserDefaults& defaults_;
};

}  // namespace klovi::app
