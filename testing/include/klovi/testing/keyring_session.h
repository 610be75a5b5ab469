// A private desktop session for one test: its own temporary home and
// runtime folder, a session bus (`dbus-daemon`, from a configuration in the
// temporary folder that activates nothing), and, when asked for, GNOME
// Keyring's Secret Service on it (`gnome-keyring-daemon --unlock
// --components=secrets`, its password given on standard input), which then
// owns org.freedesktop.secrets with an unlocked default collection.
//
// Readiness is what the children say: the bus prints its address, and
// `gdbus wait` returns once the keyring owns its name. Both daemons are
// killed and reaped with the object, and carry the test's mark (see
// leftover_reaper.h).
//
// Threads: one object belongs to one thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::testing {

class KeyringSession {
 public:
  enum class Service { keyring, none };

  // Starts the bus, and the keyring for Service::keyring. A failure is a
  // test failure; check started().
  explicit KeyringSession(Service service = Service::keyring);
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  bool started() const { return started_; }
  // The whole temporary tree (home, runtime folder, bus configuration).
  const std::string& root() const { return root_.path(); }
  std::string home() const { return root_ / "home"; }
  const std::string& address() const { return address_; }

  // HOME, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and PATH of the session.
  std::map<std::string, std::string> variables() const;
  // The same as NAME=value texts, for a child's environment.
  std::vector<std::string> environment() const;

  // Runs `secret-tool` with `args` in the session.
  ProcessResult secretTool(const std::vector<std::string>& args,
                           const std::string& input = {}) const;
  // Locks the default collection through the service's Lock method; false
  // when the call failed.
  bool lockDefaultCollection() const;

 private:
  TempDir root_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> keyring_;
  std::string address_;
  bool started_ = false;
};

}  // namespace klovi::testing
