// A private desktop session for one test: its own temporary home and
// runtime folder, a session bus (`dbus-daemon`, from a configuration in the
// temporary folder that activates nothing), and, when asked for, GNOME
// Keyring's Secret Service on it (`gnome-keyring-daemon --unlock
// --components=secrets`, its password given on standard input), which then
// owns org.freedesktop.secrets with an unlocked default collection.
//
// The keyring asks the user for the password of a locked collection through
// the desktop's prompter. With Prompter::none no prompter serves the bus,
// and every prompt is dismissed at once, as if the user cancelled it. With
// Prompter::scripted, GCR's mock prompter (libgcr-base-3, in this test
// binary started again as a child) answers the keyring's prompts as the
// test tells it beforehand: the collection's password, or a cancel.
//
// Readiness is what the children say: the bus prints its address, the
// prompter its bus name, and `gdbus wait` returns once the keyring owns its
// name. The daemons and the prompter are killed and reaped with the object,
// and carry the test's mark (see leftover_reaper.h).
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
  enum class Prompter { none, scripted };

  // The password of the keyring's default collection.
  static constexpr const char* kPassword = "klovi-test-password";

  // Starts the bus, the prompter for Prompter::scripted, and the keyring
  // for Service::keyring. A failure is a test failure; check started().
  explicit KeyringSession(Service service = Service::keyring, Prompter prompter = Prompter::none);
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
  // Whether the default collection is locked now.
  bool defaultCollectionLocked() const;

  // Prompter::scripted only: the next prompt is answered with `password`
  // (kPassword unlocks the default collection), or cancelled.
  void answerNextPrompt(const std::string& password);
  void cancelNextPrompt();
  // Whether the prompt last scripted was shown (and answered).
  bool promptShown();

 private:
  // The default collection's object path; "" when it cannot be read.
  std::string defaultCollection() const;

  TempDir root_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> prompter_;
  std::optional<ChildProcess> keyring_;
  std::string address_;
  bool started_ = false;
};

}  // namespace klovi::testing
