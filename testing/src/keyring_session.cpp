/*
 * Runs a private D-Bus session for a test, with its own home folder and, when asked for, GNOME
 * Keyring and a scripted prompter in place of a user. The constructor starts the bus, the prompter
 * and the keyring in that order, because the later ones need the address or bus name printed by
 * the earlier. Queries run gdbus or secret-tool as separate processes under environment(), while
 * prompts are scripted through the prompter child, one command line and one answer line at a time.
 * A failed start is recorded as a test failure and returns before started_ is set.
 */
#include "klovi/testing/keyring_session.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <regex>

#include "klovi/platform/environment.h"
#include "klovi/testing/child_role.h"

namespace klovi::testing {
namespace {

constexpr const char* kPrompterRole = "keyring-scripted-prompter";

// GCR's mock prompter, from the library GNOME Keyring's own prompts use:
// it serves the session bus on a thread of its own and answers each prompt
// as it was told beforehand. Prints its bus name, then takes one command a
// line: "password <text>" and "cancel" script the next prompt ("ready"),
// "shown?" asks whether the last one scripted was answered ("yes" or "no").
int scriptedPrompter(const std::vector<std::string>&) {
  void* gcr = ::dlopen("libgcr-base-3.so.1", RTLD_NOW);
  if (gcr == nullptr) {
    std::cerr << "libgcr-base-3.so.1 cannot be loaded (scripts/bootstrap installs it)\n";
    return 2;
  }
  using Start = const char* (*)();
  using Password = void (*)(const char*, const char*, ...);
  using Cancel = void (*)();
  using Expecting = int (*)();
  auto start = reinterpret_cast<Start>(::dlsym(gcr, "gcr_mock_prompter_start"));
  auto password = reinterpret_cast<Password>(::dlsym(gcr, "gcr_mock_prompter_expect_password_ok"));
  auto cancel = reinterpret_cast<Cancel>(::dlsym(gcr, "gcr_mock_prompter_expect_password_cancel"));
  auto expecting = reinterpret_cast<Expecting>(::dlsym(gcr, "gcr_mock_prompter_is_expecting"));
  if (!start || !password || !cancel || !expecting) return 3;
  // std::endl matters here and below: the parent blocks on each line, and an unflushed one would
  // leave both sides waiting.
  std::cout << start() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("password ")) {
      // The null ends the list of prompt properties to check, so any password prompt is accepted.
      password(line.substr(9).c_str(), static_cast<const char*>(nullptr));
      std::cout << "ready" << std::endl;
    } else if (line == "cancel") {
      cancel();
      std::cout << "ready" << std::endl;
    } else if (line == "shown?") {
      // The mock stops expecting once its scripted prompts are used up, hence the inverted answer.
      std::cout << (expecting() ? "no" : "yes") << std::endl;
    }
  }
  return 0;
}

// Registers the role while static objects are initialised; the variable exists only to make that
// call happen.
[[maybe_unused]] const bool kRoles = addChildRoles({{kPrompterRole, scriptedPrompter}});

// Cuts one newline at most and leaves an empty line empty, which the constructor takes as a child
// that gave no answer.
std::string chomp(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// A session bus that listens in `folder` and starts no service of its own:
// a test decides what runs on it.
std::string busConfiguration(const std::string& folder) {
  // With unix:dir= the daemon makes up the socket's name inside the folder, so the address is
  // known only from what --print-address writes.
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

KeyringSession::KeyringSession(Service service, Prompter prompter) {
  const std::string run = root_ / "run";
  // The XDG base directory specification requires mode 0700 for the runtime folder.
  if (::mkdir(home().c_str(), 0700) != 0 || ::mkdir(run.c_str(), 0700) != 0) {
    ADD_FAILURE() << "cannot make the session's folders under " << root();
    return;
  }
  const std::string config = root_ / "bus.conf";
  std::ofstream(config) << busConfiguration(run);
  bus_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork",
                                        "--print-address"},
               ChildOptions{.in = Stdio::discard()});
  // The daemon prints its address once it is listening, so this read also waits for the bus to be
  // ready. It must come before the first environment(), which passes address_ on.
  address_ = chomp(bus_->readLine());
  if (address_.empty()) {
    ADD_FAILURE() << "dbus-daemon printed no address";
    return;
  }
  std::vector<std::string> keyringEnvironment = environment();
  if (prompter == Prompter::scripted) {
    prompter_.emplace(ChildProcess::inRole(kPrompterRole, {}, {.env = environment()}));
    const std::string name = chomp(prompter_->readLine());
    if (name.empty()) {
      ADD_FAILURE() << "the scripted prompter gave no bus name";
      return;
    }
    // The keyring's own switch for the prompter it asks.
    keyringEnvironment.push_back("GNOME_KEYRING_TEST_PROMPTER=" + name);
  }
  if (service == Service::keyring) {
    keyring_.emplace(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"},
        ChildOptions{.env = keyringEnvironment, .out = Stdio::discard(), .err = Stdio::discard()});
    // The password of the login collection, which it makes, unlocked, as
    // the default one.
    keyring_->send(kPassword);
    // With --unlock the daemon reads the password up to the end of its input, so it would go on
    // waiting if this stayed open.
    keyring_->closeInput();
    // Starting the process does not mean the service is there yet. Waiting up to 60 seconds for
    // its bus name keeps a test's first call from arriving too early.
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
  // The keyring and the prompter before their bus, so they never see the
  // bus vanish.
  keyring_.reset();
  prompter_.reset();
  bus_.reset();
}

// Home, configuration, data and runtime folders all lie under root_, which keeps the keyring's
// files apart from those of the user running the test. Only PATH comes from the test's own
// environment, so that the tools are found.
std::map<std::string, std::string> KeyringSession::variables() const {
  return {{"HOME", home()},
          {"XDG_RUNTIME_DIR", root_ / "run"},
          {"XDG_CONFIG_HOME", home() + "/.config"},
          {"XDG_DATA_HOME", home() + "/.local/share"},
          {"DBUS_SESSION_BUS_ADDRESS", address_},
          {"PATH", platform::Environment::process().get("PATH").value_or("/usr/bin:/bin")}};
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

std::string KeyringSession::defaultCollection() const {
  ProcessResult alias =
      runProcess({"gdbus", "call", "--address", address_, "--dest", "org.freedesktop.secrets",
                  "--object-path", "/org/freedesktop/secrets", "--method",
                  "org.freedesktop.Secret.Service.ReadAlias", "default"},
                 "", environment());
  std::smatch match;
  // A reply such as (objectpath '/org/freedesktop/secrets/collection/login',) yields the path
  // between the quotes. An alias that is not set comes back as '/', which the pattern refuses
  // because it wants a character after the slash, so the result is empty.
  if (alias.status != 0 ||
      !std::regex_search(alias.out, match, std::regex("objectpath '(/[^']+)'"))) {
    return {};
  }
  return match[1].str();
}

bool KeyringSession::lockDefaultCollection() const {
  const std::string collection = defaultCollection();
  if (collection.empty()) return false;
  // Lock takes an array of object paths, so the single path is wrapped as a one-element list in
  // GVariant text.
  ProcessResult locked =
      runProcess({"gdbus", "call", "--address", address_, "--dest", "org.freedesktop.secrets",
                  "--object-path", "/org/freedesktop/secrets", "--method",
                  "org.freedesktop.Secret.Service.Lock", "['" + collection + "']"},
                 "", environment());
  return locked.status == 0;
}

// False covers both an unlocked collection and a failed query, for instance when there is no
// default collection and the object path is empty.
bool KeyringSession::defaultCollectionLocked() const {
  const std::string collection = defaultCollection();
  ProcessResult locked =
      runProcess({"gdbus", "call", "--address", address_, "--dest", "org.freedesktop.secrets",
                  "--object-path", collection, "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.freedesktop.Secret.Collection", "Locked"},
                 "", environment());
  return locked.status == 0 && locked.out.find("true") != std::string::npos;
}

// Call this before the action that prompts: waiting for "ready" ensures the answer is in place by
// then. The password must hold no newline, since the prompter reads one command a line.
void KeyringSession::answerNextPrompt(const std::string& password) {
  ASSERT_TRUE(prompter_) << "a session without the scripted prompter";
  prompter_->send("password " + password + "\n");
  EXPECT_EQ(prompter_->readLine(), "ready\n");
}

void KeyringSession::cancelNextPrompt() {
  ASSERT_TRUE(prompter_) << "a session without the scripted prompter";
  prompter_->send("cancel\n");
  EXPECT_EQ(prompter_->readLine(), "ready\n");
}

// True when no scripted answer is still outstanding, so it tells something only after
// answerNextPrompt() or cancelNextPrompt().
bool KeyringSession::promptShown() {
  if (!prompter_) return false;
  prompter_->send("shown?\n");
  return prompter_->readLine() == "yes\n";
}

}  // namespace klovi::testing
