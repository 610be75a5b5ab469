// app::UserDefaults: the application's interface state (switches, records
// of what it launched), one JSON object in a document under the settings
// folder. Read afresh on every call, so a change made a moment ago, also by
// another copy of the store, counts at once.
//
// Only the application writes the document; writes within one process are
// serialised by the store, and each replaces the document atomically, so a
// reader sees the old or the new document whole.
//
// Threading: any thread; every call blocks on the file system.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/json/json_value.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class UserDefaults {
 public:
  // The largest document read; a larger one reads as empty.
  static constexpr std::size_t kReadCap = 1048576;

  // `fs` must outlive the store.
  UserDefaults(platform::FileSystem& fs, std::string path);

  // home + "/.config/klovi/user-defaults.json".
  static std::string defaultPath(std::string_view home);

  // The value under `key`; none when absent, or when the document is
  // missing, unreadable, too large or not a JSON object.
  std::optional<json::JSONValue> object(std::string_view key);

  // The Boolean reading of `key`: a Boolean as it is; a number true unless
  // zero; a text true when it is "true", "yes" or "1" (any case); false for
  // everything else, absence included.
  bool boolValue(std::string_view key);
  // The same reading of a value already read.
  static bool boolOf(const json::JSONValue& value);

  // Stores `value` under `key` (set) or removes the key (remove), keeping
  // the other keys; creates the document (0600) and its folder (0700).
  // Errors: invalidArgument when the document holds something other than a
  // JSON object (it is left as it is); the file system's otherwise.
  [[nodiscard]] std::expected<void, platform::Error> set(std::string_view key,
                                                         json::JSONValue value);
  [[nodiscard]] std::expected<void, platform::Error> remove(std::string_view key);

  const std::string& path() const { return path_; }

 private:
  // The stored object; none when the document is missing; an error when it
  // cannot be read or is not an object.
  [[nodiscard]] std::expected<std::optional<json::JSONValue::Object>, platform::Error> load();
  [[nodiscard]] std::expected<void, platform::Error> change(std::string_view key,
                                                            std::optional<json::JSONValue> value);

  platform::FileSystem& fs_;
  std::string path_;
  std::mutex writeMu_;
};

}  // namespace klovi::app
