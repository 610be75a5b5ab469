#include "klovi/testing/keyring_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace klovi::testing {
namespace {

std::string chomp(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// A session bus that listens in `folder` and starts no service of its own:
// a test decides what runs on it.
std::string busConfiguration(const std::string& folder) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir=" +
         folder +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

}  // namespace

KeyringSession::KeyringSession(Service service) {
  const std::string run = root_ / "run";
  if (::mkdir(home().c_str(), 0700) != 0 || ::mkdir(run.c_str(), 0700) != 0) {
    ADD_FAILURE() << "cannot make the session's folders under " << root();
    return;
  }
  const std::string config = root_ / "bus.conf";
  std::ofstream(config) << busConfiguration(run);
  bus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork",
                                        "--print-address"},
               ChildOptions{.in = Stdio::discard()});
  address_ = chomp(bus_->readLine());
  if (address_.empty()) {
    ADD_FAILURE() << "dbus-daemon printed no address";
    return;
  }
  if (service == Service::keyring) {
    keyring_.emplace(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"},
        ChildOptions{.env = environment(), .out = Stdio::discard(), .err = Stdio::discard()});
    // The password of the login collection, which it makes, unlocked, as
    // the default one.
    keyring_->send("klovi-test-password");
    keyring_->closeInput();
    ProcessResult waited = runProcess(
        {"gdbus", "wait", "--address", address_, "--timeout", "60", "org.freedesktop.secrets"}, "",
        environment());
    if (waited.status != 0) {
      ADD_FAILURE() << "gnome-keyring-daemon did not take org.freedesktop.secrets: " << waited.err;
      return;
    }
  }
  started_ = true;
}

KeyringSession::~KeyringSession() {
  // The keyring before its bus, so it never sees the bus vanish.
  keyring_.reset();
  bus_.reset();
}

std::map<std::string, std::string> KeyringSession::variables() const {
  const char* path = std::getenv("PATH");
  return {{"HOME", home()},
          {"XDG_RUNTIME_DIR", root_ / "run"},
          {"XDG_CONFIG_HOME", home() + "/.config"},
          {"XDG_DATA_HOME", home() + "/.local/share"},
          {"DBUS_SESSION_BUS_ADDRESS", address_},
          {"PATH", path ? path : "/usr/bin:/bin"}};
}

std::vector<std::string> KeyringSession::environment() const {
  std::vector<std::string> env;
  for (const auto& [name, value] : variables()) env.push_back(name + "=" + value);
  return env;
}

ProcessResult KeyringSession::secretTool(const std::vector<std::string>& args,
                                         const std::string& input) const {
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, input, environment());
}

bool KeyringSession::lockDefaultCollection() const {
  ProcessResult alias =
      runProcess({"gdbus", "call", "--address", address_, "--dest", "org.freedesktop.secrets",
                  "--object-path", "/org/freedesktop/secrets", "--method",
                  "org.freedesktop.Secret.Service.ReadAlias", "default"},
                 "", environment());
  std::smatch match;
  if (alias.status != 0 ||
      !std::regex_search(alias.out, match, std::regex("objectpath '(/[^']+)'"))) {
    return false;
  }
  ProcessResult locked =
      runProcess({"gdbus", "call", "--address", address_, "--dest", "org.freedesktop.secrets",
                  "--object-path", "/org/freedesktop/secrets", "--method",
                  "org.freedesktop.Secret.Service.Lock", "['" + match[1].str() + "']"},
                 "", environment());
  return locked.status == 0;
}

}  // namespace klovi::testing
