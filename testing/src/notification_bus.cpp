/*
 * Starts a D-Bus session daemon and a notification server on it, then lets a test read the
 * server's log and call its control methods. The daemon's first output line is the bus address,
 * which the server and later gdbus calls need, so the two start strictly in that order. Log
 * queries read the whole file afresh.
 */
#include "klovi/testing/notification_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"

namespace klovi::testing {
namespace {

std::string chomp(std::string line) {
  // Takes off one newline at most: "ready\n" becomes "ready", and a line cut off before its end
  // stays as it is.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The server and the programs under test report through its log only, so
// this looks again every few milliseconds, for 30 s at most.
template <typename Found>
bool eventually(const Found& found) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Looks before it checks the time, so the condition is tested at least once; the steady clock
  // ignores changes to the system time.
  while (!found()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

NotificationBus::NotificationBus(const std::string& serverProgram, std::string logPath)
    : logPath_(std::move(logPath)) {
  daemon_.emplace(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"},
      ChildOptions{.in = Stdio::discard()});
  address_ = chomp(daemon_->readLine());
  if (address_.empty()) {
    ADD_FAILURE() << "dbus-daemon printed no address";
    return;
  }
  server_.emplace(std::vector<std::string>{serverProgram, address_, logPath_},
                  ChildOptions{.in = Stdio::discard()});
  const std::string ready = chomp(server_->readLine());
  if (ready != "ready") {
    ADD_FAILURE() << "the notification server did not start: \"" << ready << "\"";
    return;
  }
  // Reached only when both processes have answered; the early returns above skip it.
  started_ = true;
}

std::string NotificationBus::log() const { return readFile(logPath_); }

int NotificationBus::countInLog(const std::string& text) const {
  int n = 0;
  // Counts lines, not occurrences: a line that holds the text twice adds 1.
  for (const auto& line : linesOf(log())) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

std::optional<std::string> NotificationBus::awaitLine(const std::string& text) const {
  std::optional<std::string> found;
  // The result can be dropped, as `found` stays empty exactly when the wait times out.
  eventually([&] {
    for (const auto& line : linesOf(log())) {
      if (line.find(text) == std::string::npos) continue;
      found = line;
      return true;
    }
    return false;
  });
  return found;
}

unsigned NotificationBus::idOf(const std::string& body) const {
  // The blanks around the field keep "Done" from matching a body of "Done2".
  const auto line = awaitLine(" body=" + body + " ");
  if (!line) return 0;
  // Takes the last "id=" and skips its 3 characters; stoul stops at the first non-digit, so "id=7
  // x" gives 7.
  return static_cast<unsigned>(std::stoul(line->substr(line->rfind("id=") + 3)));
}

bool NotificationBus::control(const std::string& method,
                              const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"gdbus",         "call",
                                "--address",     address_,
                                "--dest",        "org.freedesktop.Notifications",
                                "--object-path", "/org/freedesktop/Notifications",
                                "--method",      "org.klovi.TestServer." + method};
  argv.insert(argv.end(), args.begin(), args.end());
  // Blocks until gdbus exits; an error reply from the server gives a nonzero status, hence false.
  return runProcess(argv, "", {}).status == 0;
}

}  // namespace klovi::testing
