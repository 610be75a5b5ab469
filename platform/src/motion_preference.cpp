#include "klovi/platform/motion_preference.h"

#include <charconv>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "gsettings_library.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/internal/kde_globals.h"
#include "klovi/platform/thread_placement.h"

namespace klovi::platform {
namespace {

constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";
constexpr const char* kGnomeKey = "enable-animations";
// A kdeglobals is a few kilobytes; anything far larger is not one.
constexpr std::size_t kKdeGlobalsCap = 1 << 20;

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// KDE's answer: whether its animations run at all, none when it says
// nothing.
std::optional<bool> kdeAnimationsOn(Environment& env, FileSystem& fs) {
  std::string folder;
  if (auto config = env.get("XDG_CONFIG_HOME"); config && config->starts_with('/')) {
    folder = *config;
  } else if (auto home = env.get("HOME"); home && home->starts_with('/')) {
    folder = joinPath(*home, ".config");
  } else {
    return std::nullopt;
  }
  auto text = readFile(fs, joinPath(folder, "kdeglobals"), kKdeGlobalsCap);
  if (!text) return std::nullopt;  // no KDE here, or nothing readable: it says nothing
  const auto factor = internal::kdeAnimationDurationFactor(*text);
  if (!factor) return std::nullopt;
  return *factor != 0;
}

// GNOME's answer, none where GIO, the schema or its boolean key is
// missing: a key GSettings does not know is a fatal error inside GLib, so
// nothing is read before the schema has said it has the key and its type.
std::optional<bool> gnomeAnimationsOn() {
  auto loaded = gsettings::load();
  if (!loaded) return std::nullopt;  // no GIO: no GNOME settings to read
  const gsettings::Library& g = **loaded;
  GSettingsSchemaSource* source = g.g_settings_schema_source_get_default();  // not owned
  if (source == nullptr) return std::nullopt;
  GSettingsSchema* schema = g.g_settings_schema_source_lookup(source, kGnomeSchema, TRUE);
  if (schema == nullptr) return std::nullopt;
  std::optional<bool> on;
  bool boolean = false;
  if (g.g_settings_schema_has_key(schema, kGnomeKey)) {
    GSettingsSchemaKey* key = g.g_settings_schema_get_key(schema, kGnomeKey);
    boolean =
        g_variant_type_equal(g.g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_BOOLEAN);
    g.g_settings_schema_key_unref(key);
  }
  if (boolean) {
    // Under a main context of this thread's own: what the backend attaches
    // as it opens (a file monitor, a change watch) stays off the context
    // the program's own loop runs, and goes with the settings.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GSettings* settings = g.g_settings_new_full(schema, nullptr, nullptr);
    on = g.g_settings_get_boolean(settings, kGnomeKey) != FALSE;
    g.g_object_unref(settings);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  g.g_settings_schema_unref(schema);
  return on;
}

bool readReduceMotion(Environment& env, FileSystem& fs) {
  if (kdeAnimationsOn(env, fs) == false) return true;
  return gnomeAnimationsOn() == false;
}

class DesktopMotionPreference final : public MotionPreference {
 public:
  DesktopMotionPreference(Environment& env, FileSystem& fs, MotionRead read)
      : env_(env), fs_(fs) {
    if (read == MotionRead::now) begin();
  }

  void begin() override { (void)reading(); }

  bool reduceMotion() override { return reading().get(); }

  std::optional<bool> known() override {
    std::lock_guard lock(mu_);
    if (!read_ || !read_->ready()) return std::nullopt;
    return read_->get();
  }

 private:
  // The read, begun by the first caller; each caller waits on its own copy.
  std::shared_future<bool> reading() {
    std::lock_guard lock(mu_);
    if (!read_) read_.emplace([&env = env_, &fs = fs_] { return readReduceMotion(env, fs); });
    return read_->answer();
  }

  Environment& env_;
  FileSystem& fs_;
  std::mutex mu_;
  // Joined first as the preference goes: a read still running ends before
  // what it reads does.
  std::optional<Aside<bool>> read_;
};

}  // namespace

std::unique_ptr<MotionPreference> makeDesktopMotionPreference(Environment& env, FileSystem& fs,
                                                              MotionRead read) {
  return std::make_unique<DesktopMotionPreference>(env, fs, read);
}

namespace internal {

std::optional<double> kdeAnimationDurationFactor(std::string_view text) {
  std::optional<double> factor;
  bool inGroup = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // A group may carry flags of its own: "[KDE][$i]".
      inGroup = line == "[KDE]" || line.starts_with("[KDE][$");
      continue;
    }
    if (!inGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trimmed(line.substr(0, equals));
    if (key.ends_with(']')) {
      // "[$i]" and the like are flags on the entry; any other bracket is a
      // locale's own value, not this one.
      const auto open = key.rfind('[');
      if (open == std::string_view::npos || key.substr(open).find('$') != 1) continue;
      key = trimmed(key.substr(0, open));
    }
    if (key != "AnimationDurationFactor") continue;
    const std::string_view value = trimmed(line.substr(equals + 1));
    double number = 0;
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error == std::errc() && rest == value.data() + value.size()) {
      factor = number;
    } else {
      factor.reset();
    }
  }
  return factor;
}

}  // namespace internal

}  // namespace klovi::platform
