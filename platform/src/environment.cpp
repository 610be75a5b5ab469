/*
 * Reads the process's environment variables and finds home folders in the user database. Both home
 * lookups pass their own getpwuid_r or getpwnam_r call to one shared retry loop, which owns the
 * buffer and turns failures into errors; neither consults HOME.
 */
#include "klovi/platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace klovi::platform {
namespace {

// getpwuid_r/getpwnam_r want a caller buffer whose needed size is only a
// hint; grow it on ERANGE.
template <typename Lookup>
[[nodiscard]] std::expected<std::string, Error> homeFromPasswd(Lookup lookup,
                                                               const std::string& who) {
  // sysconf gives -1 when it has no hint, and the buffer then starts at 4096 bytes.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = lookup(&entry, buf.data(), buf.size(), &found);
    // Doubling from 4096 stops at 1 MiB, where a further ERANGE is returned as an error instead of
    // looping on.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == EINTR) continue;
    if (rc != 0) return std::unexpected(Error::fromErrno(rc, who, "user database"));
    // A lookup that finds no entry still returns 0 and leaves found null.
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return std::unexpected(Error::notFound(who, "no home folder in the user database"));
    }
    // pw_dir points into buf, so it is copied before buf goes.
    return std::string(found->pw_dir);
  }
}

class ProcessEnvironment final : public Environment {
 public:
  std::map<std::string, std::string> variables() override {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      auto eq = text.find('=');
      // Splits at the first equals sign: "A=b=c" gives A the value "b=c".
      if (eq == std::string_view::npos) continue;
      // The first definition wins, as getenv would find it.
      out.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return out;
  }

  // A variable set to nothing yields an empty string; only an unset one yields nullopt.
  std::optional<std::string> get(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  [[nodiscard]] std::expected<std::string, Error> homeDirectory() override {
    // The real user id, which differs from the effective one in a set-uid program.
    uid_t uid = getuid();
    return homeFromPasswd(
        [uid](passwd* entry, char* buf, std::size_t size, passwd** found) {
          return getpwuid_r(uid, entry, buf, size, found);
        },
        "uid " + std::to_string(uid));
  }

  [[nodiscard]] std::expected<std::string, Error> homeDirectoryOf(std::string_view user) override {
    std::string name(user);
    if (name.empty()) return std::unexpected(Error::notFound(name, "empty user name"));
    return homeFromPasswd(
        [&name](passwd* entry, char* buf, std::size_t size, passwd** found) {
          return getpwnam_r(name.c_str(), entry, buf, size, found);
        },
        name);
  }
};

}  // namespace

Environment& Environment::process() {
  // Left allocated so that code running during static destruction can still use it.
  static ProcessEnvironment* env = new ProcessEnvironment;  // never destroyed
  return *env;
}

}  // namespace klovi::platform
