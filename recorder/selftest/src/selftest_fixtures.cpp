/*
 * Gives a self-test run its files and folders: a base folder from the environment, exclusive
 * creation that refuses a taken name, and a recursive removal that carries on past failures and
 * answers the first.
 */
#include "selftest_fixtures.h"

#include "klovi/platform/file_util.h"

namespace klovi::recorder::selftest {

std::string temporaryFolder(platform::Environment& env) {
  std::string dir = env.get("TMPDIR").value_or("");
  // The fallback comes before the trimming, and the size test below keeps one character:
  // "/var/tmp//" becomes "/var/tmp" and "///" becomes "/".
  if (dir.empty()) dir = "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::expected<void, platform::Error> makeFixtureFolder(platform::FileSystem& fs,
                                                       const std::string& path) {
  const std::string parent = platform::parentPath(path);
  if (!parent.empty()) {
    auto parents = fs.createDirectories(parent, 0700);
    if (!parents) return std::unexpected(parents.error());
  }
  // mkdir never follows a link in the last place: a name that is taken,
  // however, is refused.
  return fs.createDirectory(path, 0700);
}

std::expected<void, platform::Error> makeFixtureFile(platform::FileSystem& fs,
                                                     const std::string& path) {
  auto file = fs.open(path, {.write = true,
                             .create = true,
                             .exclusive = true,
                             .noFollow = true,
                             .nonBlocking = true,
                             .mode = 0600});
  if (!file) return std::unexpected(file.error());
  return {};
}

std::expected<void, platform::Error> removeFixture(platform::FileSystem& fs,
                                                   const std::string& path) {
  // lstat describes the link itself, so a link to a folder goes to unlink below and is never
  // listed.
  auto status = fs.lstat(path);
  if (!status) {
    if (status.error().isNotFound()) return {};
    return std::unexpected(status.error());
  }
  std::expected<void, platform::Error> outcome;
  // Not found counts as done, since an entry may vanish after it was listed. Later errors are
  // dropped once outcome holds one.
  auto keepFirst = [&outcome](std::expected<void, platform::Error> step) {
    if (!step && step.error().isNotFound()) return;
    if (!step && outcome) outcome = std::unexpected(step.error());
  };
  if (status->type == platform::FileType::directory) {
    auto entries = fs.listDirectory(path);
    if (!entries) {
      keepFirst(std::unexpected(entries.error()));
    } else {
      for (const auto& entry : *entries) {
        keepFirst(removeFixture(fs, platform::joinPath(path, entry.name)));
      }
    }
    // Runs after the entries so that the folder has been emptied by then. It is tried even when an
    // entry failed, and that entry's error is the one kept.
    keepFirst(fs.removeDirectory(path));
  } else {
    keepFirst(fs.unlink(path));
  }
  return outcome;
}

}  // namespace klovi::recorder::selftest
