// app::MeasurementDefaults: the key-value store the usage measurement keeps
// its "measurement." keys in (read, write and remove one JSON value by
// key), and UserDefaultsMeasurementDefaults, the one over the application's
// user defaults. Every measurement operation takes the store as an
// argument, so the same logic runs against any store.
//
// Writes report nothing: a write that did not land leaves a fact due or a
// label unkept, which the next update check or hand-off puts right.
//
// Threading: UserDefaultsMeasurementDefaults as UserDefaults (any thread;
// every call blocks on the file system).
#pragma once

#include <optional>
#include <string_view>

#include "klovi/app/env/user_defaults.h"
#include "klovi/json/json_value.h"

namespace klovi::app {

class MeasurementDefaults {
 public:
  virtual ~MeasurementDefaults() = default;

  // The value under `key`; none when absent.
  virtual std::optional<json::JSONValue> object(std::string_view key) = 0;
  // Stores `value` under `key`.
  virtual void set(std::string_view key, json::JSONValue value) = 0;
  // Removes `key`.
  virtual void removeObject(std::string_view key) = 0;
};

class UserDefaultsMeasurementDefaults final : public MeasurementDefaults {
 public:
  // `defaults` must outlive this object.
  explicit UserDefaultsMeasurementDefaults(UserDefaults& defaults) : defaults_(defaults) {}

  std::optional<json::JSONValue> object(std::string_view key) override;
  void set(std::string_view key, json::JSONValue value) override;
  void removeObject(std::string_view key) override;

 private:
  UserDefaults& defaults_;
};

}  // namespace klovi::app
