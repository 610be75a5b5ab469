#include "klovi/app/env/xdg_login_item.h"

#include "klovi/app/env/login_launch.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/try.h"

namespace klovi::app {
namespace {

constexpr std::size_t kEntryReadCap = 64 * 1024;

// An argument of an Exec line: always quoted, with the characters the
// desktop-entry format reserves inside quotes escaped, then the string
// escaping every value of the file gets (a backslash doubled), and "%"
// doubled so it is no field code.
std::string execArgument(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool switchedOff(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(start, end - start);
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

XdgLoginItem::XdgLoginItem(platform::FileSystem& fs, std::string configHome, std::string executable,
                           std::function<void(const std::string& path)> show, std::string home)
    : fs_(fs),
      configHome_(std::move(configHome)),
      executable_(std::move(executable)),
      show_(std::move(show)),
      home_(std::move(home)) {}

std::string XdgLoginItem::configHome(const std::string& xdgConfigHome, const std::string& home) {
  // The base-directory rules ignore a relative value.
  if (xdgConfigHome.starts_with('/')) return xdgConfigHome;
  return home + "/.config";
}

std::string XdgLoginItem::folder() const { return platform::joinPath(configHome_, "autostart"); }

std::string XdgLoginItem::entryPath() const { return platform::joinPath(folder(), kFileName); }

std::string XdgLoginItem::entryText() const {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Klovi\n"
         "Comment=Meeting notes and dictation\n"
         "Exec=" +
         execArgument(executable_) + " " + std::string(LoginLaunch::kLoginLaunchArgument) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

LoginItemState XdgLoginItem::status() {
  const auto text = platform::readFile(fs_, entryPath(), kEntryReadCap);
  if (!text) {
    return text.error().isNotFound() ? LoginItemState::disabled : LoginItemState::unknown;
  }
  return switchedOff(*text) ? LoginItemState::disabled : LoginItemState::enabled;
}

std::expected<void, platform::Error> XdgLoginItem::registerItem() {
  KLOVI_TRY(fs_.createDirectories(platform::parentPath(entryPath()), 0700));
  return platform::writeFileAtomically(fs_, entryPath(), entryText(), {.mode = 0644});
}

std::expected<void, platform::Error> XdgLoginItem::unregisterItem() {
  auto removed = fs_.unlink(entryPath());
  if (!removed && !removed.error().isNotFound()) return removed;
  return {};
}

std::string XdgLoginItem::settingsPlace() const {
  const std::string place = folder();
  std::string home = home_;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.size() > 1 && place.starts_with(home + "/")) return "~" + place.substr(home.size());
  return place;
}

void XdgLoginItem::openSystemSettings() {
  if (!show_) return;
  // Shown selected, the entry opens the autostart folder itself. Anything
  // else in its place would be opened as a folder of its own, so then the
  // autostart folder is shown where it stands.
  const auto entry = fs_.lstat(entryPath());
  show_(entry && entry->isRegular() ? entryPath() : folder());
}

}  // namespace klovi::app
