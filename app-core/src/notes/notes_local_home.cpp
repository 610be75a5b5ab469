/*
 * Works out which folder holds local notes and creates it when asked. The configured path is
 * passed around as the user wrote it, and a leading ~ is expanded only for file system calls.
 */
#include "klovi/app/notes/notes_local_home.h"

#include "klovi/library/env_file_reader.h"

namespace klovi::app {
namespace {

// Adds a slash only where one is missing: "/home/u" and "/home/u/" both give "/home/u/Documents".
std::string joined(std::string_view home, std::string_view rest) {
  std::string out(home);
  if (!out.ends_with('/')) out += '/';
  out += rest;
  return out;
}

// A bare "~" is handled here; other paths are left to expandLeadingHome.
std::string expanded(const std::string& path, std::string_view home) {
  if (path == "~") return std::string(home);
  return library::EnvFileReader::expandLeadingHome(path, home);
}

}  // namespace

std::string NotesLocalHome::defaultPath(std::string_view home) {
  return joined(home, "Documents/Klovi");
}

std::string NotesLocalHome::defaultBrowseDirectory(std::string_view home) {
  return joined(home, "Documents");
}

std::string NotesLocalHome::browseSeedDirectory(const std::optional<std::string>& current,
                                                std::string_view home) {
  if (current && !current->empty()) return *current;
  return defaultBrowseDirectory(home);
}

// A configured folder counts only if it exists as a directory, and is then returned unexpanded,
// for example "~/Notes". Otherwise the default is returned without checking that it exists.
std::string NotesLocalHome::resolve(platform::FileSystem& fs, std::string_view home,
                                    const std::string& configEnvPath,
                                    library::RefusalLog& refusals) {
  // Read without expansion: the configured text is what is answered.
  const auto values = library::EnvFileReader::parse(fs, configEnvPath, "", refusals);
  if (auto found = values.find("KLOVI_NOTES_DIR");
      found != values.end() && !found->second.empty()) {
    auto status = fs.stat(expanded(found->second, home));
    if (status && status->isDirectory()) return found->second;
  }
  return defaultPath(home);
}

// An existing folder is success, and anything else at that path is an error. If the path cannot be
// examined, creation is tried and its result returned.
std::expected<void, platform::Error> NotesLocalHome::ensureExists(platform::FileSystem& fs,
                                                                  const std::string& path,
                                                                  std::string_view home) {
  const std::string folder = expanded(path, home);
  if (auto status = fs.stat(folder)) {
    if (status->isDirectory()) return {};
    return std::unexpected(platform::Error(platform::ErrorKind::alreadyExists, notAFolderCode,
                                           folder, folder + " already exists and is not a folder"));
  }
  return fs.createDirectories(folder);
}

}  // namespace klovi::app
