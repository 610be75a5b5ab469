/*
 * Puts together the surroundings a real helper process needs and starts it there. The X server and
 * the bus come up with the object, and environment() turns them into the entries that
 * startHelper() passes on. startWatcher() has to come before nextItem(), which reads the watcher's
 * output line by line; awaitErrLine() does the same for the helper's standard error.
 */
#include "support/helper_desktop.h"

#include <algorithm>
#include <filesystem>

namespace klovi::menubar::testing {

HelperDesktop::HelperDesktop() {
  // The state folder lies under the session's root, so it is made only once there is a session.
  if (session_.started()) std::filesystem::create_directories(state());
}

std::vector<std::string> HelperDesktop::environment() const {
  std::vector<std::string> entries = session_.environment();
  entries.push_back(xvfb_.displayEnv());
  entries.push_back("KLOVI_STATE_DIR=" + state());
  entries.push_back("TZ=UTC");
  entries.push_back("QT_QPA_PLATFORM=xcb");
  // Under the sanitizers, what Qt's bus integration keeps is not reported.
  entries.push_back(std::string("LSAN_OPTIONS=suppressions=") + KLOVI_MENUBAR_LSAN_SUPPRESSIONS);
  return entries;
}

bool HelperDesktop::startWatcher() {
  watcher_.emplace(std::vector<std::string>{KLOVI_MENUBAR_TEST_WATCHER, session_.address()},
                   klovi::testing::ChildOptions{.in = klovi::testing::Stdio::discard()});
  return watcher_->readLine() == "ready\n";
}

std::optional<std::string> HelperDesktop::nextItem() {
  if (!watcher_) return std::nullopt;
  std::string line = watcher_->readLine();
  const std::string prefix = "registered ";
  // A line without its line feed was cut off by the watcher's end and is not taken for a name.
  if (!line.starts_with(prefix) || !line.ends_with('\n')) return std::nullopt;
  // For "registered :1.5" and a line feed, 16 characters less 11 for the prefix and 1 for the feed
  // leave the 4 of ":1.5".
  return line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

klovi::testing::ChildProcess HelperDesktop::startHelper(const std::string& program,
                                                        const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (const std::string& entry : environment()) {
    const std::string name = entry.substr(0, entry.find('='));
    // The entry is dropped rather than left beside its replacement, because a lookup may find the
    // first of two equal names. Comparing with the "=" keeps TZ from matching a longer name.
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& other) {
      return other.starts_with(name + "=");
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return klovi::testing::ChildProcess({program}, klovi::testing::ChildOptions{
                                                     .env = env,
                                                     .in = klovi::testing::Stdio::discard(),
                                                     .out = klovi::testing::Stdio::discard(),
                                                     .err = klovi::testing::Stdio::pipe(),
                                                 });
}

std::optional<std::string> awaitErrLine(klovi::testing::ChildProcess& helper,
                                        const std::string& text) {
  for (;;) {
    std::string line = helper.readErrLine();
    // Empty means the stream has ended; a blank line would still hold its line feed.
    if (line.empty()) return std::nullopt;
    if (line.find(text) != std::string::npos) return line;
  }
}

}  // namespace klovi::menubar::testing
