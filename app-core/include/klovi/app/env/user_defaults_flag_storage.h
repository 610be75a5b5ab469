// app::FlagStorage: the small store of switches and counters (Booleans and
// integers by key) that the walkthrough and the feature tour keep between
// runs, and UserDefaultsFlagStorage, the one over the application's user
// defaults.
//
// Threading: UserDefaultsFlagStorage as UserDefaults (any thread; every call
// blocks on the file system).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "klovi/app/env/user_defaults.h"
#include "klovi/platform/error.h"

namespace klovi::app {

class FlagStorage {
 public:
  virtual ~FlagStorage() = default;

  // The Boolean under `key`; false when absent.
  virtual bool boolValue(std::string_view key) = 0;
  // The integer under `key`; 0 when absent or not an integer.
  virtual std::int64_t intValue(std::string_view key) = 0;
  // Store a Boolean or an integer under `key`, or remove the key.
  // Errors: those of the store underneath.
  [[nodiscard]] virtual std::expected<void, platform::Error> set(std::string_view key,
                                                                 bool value) = 0;
  [[nodiscard]] virtual std::expected<void, platform::Error> set(std::string_view key,
                                                                 std::int64_t value) = 0;
  [[nodiscard]] virtual std::expected<void, platform::Error> remove(std::string_view key) = 0;
};

class UserDefaultsFlagStorage final : public FlagStorage {
 public:
  // `defaults` must outlive the storage.
  explicit UserDefaultsFlagStorage(UserDefaults& defaults) : defaults_(defaults) {}

  // UserDefaults::boolValue's reading.
  bool boolValue(std::string_view key) override;
  // An integer as stored; 0 for a fraction, a Boolean, a text or nothing.
  std::int64_t intValue(std::string_view key) override;
  // Errors: as UserDefaults::set and UserDefaults::remove.
  [[nodiscard]] std::expected<void, platform::Error> set(std::string_view key, bool value) override;
  [[nodiscard]] std::expected<void, platform::Error> set(std::string_view key,
                                                         std::int64_t value) override;
  [[nodiscard]] std::expected<void, platform::Error> remove(std::string_view key) override;

 private:
  UserDefaults& defaults_;
};

}  // namespace klovi::app
