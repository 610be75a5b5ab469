/*
 * Reads and writes the system profiling choice, with a bundled default behind it. An absent key
 * means the default applies, while a stored value that isn't a Boolean counts as off.
 */
#include "klovi/app/settings/system_profiling_preference.h"

#include <optional>

#include "klovi/json/parser.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"

namespace klovi::app {
namespace {

constexpr std::size_t kInfoReadCap = 65536;

// A value that was stored, and its clean Boolean reading (none when it is
// something other than a Boolean).
struct Stored {
  bool present = false;
  std::optional<bool> clean;
};

Stored stored(UserDefaults& store) {
  const std::optional<json::JSONValue> value = store.object(SystemProfilingPreference::kKey);
  if (!value) return {};
  return {true, value->boolValue()};
}

}  // namespace

// A file that is missing, unreadable or not a JSON object gives true, and so does a key that is
// absent or not a Boolean.
bool SystemProfilingPreference::infoPlistDefault(platform::FileSystem& fs,
                                                 const std::string& resourceRoot) {
  const auto text = platform::readFile(fs, resourceRoot + "/app-info.json", kInfoReadCap);
  if (!text) return true;
  const auto value = json::parseValue(*text);
  if (!value || value->objectValue() == nullptr) return true;
  const auto found = value->objectValue()->find(kKey);
  if (found == value->objectValue()->end()) return true;
  return found->second.boolValue().value_or(true);
}

bool SystemProfilingPreference::isEnabled(UserDefaults& store, bool infoPlistDefault) {
  const Stored value = stored(store);
  if (!value.present) return infoPlistDefault;
  return value.clean.value_or(false);
}

// Gives the same answer as isEnabled, but also replaces a non-Boolean value with false. An absent
// key is left absent, so the default keeps applying.
std::expected<bool, platform::Error> SystemProfilingPreference::seed(UserDefaults& store,
                                                                     bool infoPlistDefault) {
  const Stored value = stored(store);
  if (!value.present) return infoPlistDefault;
  if (value.clean) return *value.clean;
  KLOVI_TRY(store.set(kKey, json::JSONValue::boolean(false)));
  return false;
}

std::expected<void, platform::Error> SystemProfilingPreference::setEnabled(bool enabled,
                                                                           UserDefaults& store,
                                                                           bool infoPlistDefault) {
  // Turning on what is on by default removes the key instead of storing true. With a default of
  // false, true has to be stored.
  if (enabled && infoPlistDefault) return store.remove(kKey);
  return store.set(kKey, json::JSONValue::boolean(enabled));
}

}  // namespace klovi::app
