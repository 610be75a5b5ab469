/*
 * Writes the desktop entry that points the desktop at the recorder program, and rewrites it only
 * when its text has changed. refreshRecorderDesktopEntry drives the rest: it finds the entry's
 * path from the environment, builds the text from the program's folder, compares that with the
 * file on disk and replaces the file if they differ. Paths with control characters are refused
 * before any escaping, and the escaping helpers rely on that.
 */
#include "desktop_entry.h"

#include <algorithm>

#include "klovi/platform/file_util.h"
#include "state_dir.h"

namespace klovi::recorder {
namespace {

bool hasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A string value as the entry's general rules escape it.
std::string escapedValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One argument of Exec: as it stands when it holds nothing the entry
// reserves, else in double quotes with ", `, $ and \ escaped; then the
// general escaping of the value, and every % doubled, as field codes take
// it.
std::string execArgument(const std::string& arg) {
  // An empty argument is not plain, so it comes out as a pair of quotes instead of vanishing.
  const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == '@' || c == ':' ||
           c == '=';
  });
  std::string quoted;
  if (plain) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string out;
  // The order matters: quoting comes first, so its backslashes are escaped again as part of the
  // value. "/opt/a$b" becomes "/opt/a\$b" in quotes and then "/opt/a\\$b", and "50%" ends as
  // "50%%". Icon has no field codes, so it skips this step.
  for (char c : escapedValue(quoted)) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

std::optional<std::string> recorderDesktopEntryText(const std::string& program,
                                                    const std::string& icon) {
  if (hasControl(program) || hasControl(icon)) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Klovi Recorder\n"
         "Comment=Routes clicks on Klovi's notifications\n"
         "Exec=" +
         execArgument(program) +
         "\n"
         "Icon=" +
         escapedValue(icon) +
         "\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

std::optional<std::string> recorderDesktopEntryPath(platform::Environment& env) {
  const std::string data = env.get("XDG_DATA_HOME").value_or("");
  // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls back to the home folder.
  if (!data.empty() && data.front() == '/') {
    return platform::joinPath(platform::joinPath(data, "applications"), kDesktopEntryName);
  }
  const std::string home = homeDir(env);
  if (home.empty()) return std::nullopt;
  return platform::joinPath(home, std::string(".local/share/applications/") + kDesktopEntryName);
}

std::expected<bool, platform::Error> refreshRecorderDesktopEntry(platform::FileSystem& fs,
                                                                 platform::Environment& env,
                                                                 const std::string& programDir) {
  const auto path = recorderDesktopEntryPath(env);
  if (!path) return std::unexpected(platform::Error::notFound("", "no home folder"));
  const std::string program = platform::joinPath(programDir, "klovi-recorder");
  // The icon is looked for beside the program's folder: /opt/klovi/bin leads to
  // /opt/klovi/share/icons. Without a regular file there, the entry carries the name "klovi" for
  // the icon theme to resolve.
  const std::string installIcon = platform::joinPath(platform::parentPath(programDir),
                                                     "share/icons/hicolor/scalable/apps/klovi.svg");
  const auto status = fs.stat(installIcon);
  const bool ownIcon = status && status->type == platform::FileType::regular;
  const auto text = recorderDesktopEntryText(program, ownIcon ? installIcon : "klovi");
  if (!text) {
    return std::unexpected(
        platform::Error::invalidArgument("a control character in the path", program));
  }
  // The desktop may read the entry at any moment: it is replaced whole,
  // and only when it says something else.
  if (const auto old = platform::readFile(fs, *path, 64 * 1024); old && *old == *text) {
    return false;
  }
  const std::string folder = platform::parentPath(*path);
  if (auto made = fs.createDirectories(folder, 0755); !made) {
    return std::unexpected(made.error());
  }
  if (auto written = platform::writeFileAtomically(fs, *path, *text, {.mode = 0644}); !written) {
    return std::unexpected(written.error());
  }
  return true;
}

}  // namespace klovi::recorder
