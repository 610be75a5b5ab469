#include "klovi/menubar/state_directory.h"

#include "klovi/library/env_file_reader.h"

namespace klovi::menubar {
namespace {

std::string nonEmpty(platform::Environment& env, std::string_view name) {
  return env.get(name).value_or(std::string{});
}

// KLOVI_STATE_DIR of the settings file under `home`, read as every program
// reads it; none when the file does not set it. The helper takes this one
// value from the file, so a refused line is the application's to report.
std::optional<std::string> settingsStateDir(platform::FileSystem& fs, const std::string& home) {
  const auto values = library::EnvFileReader::parse(fs, home + "/.config/klovi/env", home,
                                                    [](const library::Refusal&) {});
  const auto found = values.find("KLOVI_STATE_DIR");
  if (found == values.end()) return std::nullopt;
  return found->second;
}

}  // namespace

std::string StateDirectory::home(platform::Environment& env) {
  if (auto home = env.get("HOME")) return std::move(*home);
  auto home = env.homeDirectory();
  return home ? std::move(*home) : std::string{};
}

std::string StateDirectory::expandTilde(std::string_view path, platform::Environment& env) {
  if (!path.starts_with('~')) return std::string(path);
  const auto slash = path.find('/');
  const std::string_view user =
      path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  const std::string_view rest = slash == std::string_view::npos ? "" : path.substr(slash);
  if (user.empty()) return home(env) + std::string(rest);
  auto theirs = env.homeDirectoryOf(user);
  if (!theirs) return std::string(path);
  return *theirs + std::string(rest);
}

std::string StateDirectory::resolve(platform::Environment& env, platform::FileSystem& fs) {
  if (const auto given = nonEmpty(env, "KLOVI_STATE_DIR"); !given.empty()) {
    return expandTilde(given, env);
  }
  if (auto saved = settingsStateDir(fs, home(env)); saved && !saved->empty()) {
    return std::move(*saved);
  }
  if (const auto xdg = nonEmpty(env, "XDG_STATE_HOME"); !xdg.empty()) {
    return expandTilde(xdg, env) + "/klovi";
  }
  return expandTilde("~/.local/state/klovi", env);
}

void StateDirectory::secure(const std::string& path, platform::FileSystem& fs) {
  // An existing folder is the usual case; any other failure shows in the
  // tightening and in what the caller creates next.
  (void)fs.createDirectories(path);
  tighten(path, fs);
}

void StateDirectory::tighten(const std::string& path, platform::FileSystem& fs) {
  const auto resolved = fs.realPath(path);
  if (!resolved) return;
  auto folder = fs.open(*resolved, {.read = true, .noFollow = true});
  if (!folder) return;
  const auto status = (*folder)->stat();
  if (!status || !status->isDirectory() || (status->mode & 077) == 0) return;
  // The seam changes modes by path: the resolved one, which holds no link,
  // so only a folder swapped in since the check could be reached. A failure
  // leaves the folder as it was, which the next call tries again.
  (void)fs.setMode(*resolved, status->mode & ~std::uint32_t{077});
}

}  // namespace klovi::menubar
