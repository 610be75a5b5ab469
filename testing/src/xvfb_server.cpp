#include "klovi/testing/xvfb_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "klovi/platform/environment.h"
#include "klovi/testing/pipe.h"

namespace klovi::testing {
namespace {

std::string onPath(const std::string& name) {
  const std::string dirs = platform::Environment::process().get("PATH").value_or("/usr/bin:/bin");
  std::string::size_type start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

bool XvfbServer::installed() { return !onPath("Xvfb").empty(); }

XvfbServer::XvfbServer() {
  const std::string program = onPath("Xvfb");
  if (program.empty()) return;
  Pipe ready;
  // The descriptor number the server writes its display to, inside the
  // child.
  constexpr int kDisplayFd = 3;
  std::vector<std::string> env;
  if (auto path = platform::Environment::process().get("PATH")) env.push_back("PATH=" + *path);
  // A home of its own, so nothing the server might write lands in the user's.
  env.push_back("HOME=" + temp_.path());
  server_.emplace(
      std::vector<std::string>{program, "-displayfd", std::to_string(kDisplayFd), "-nolisten",
                               "tcp", "-screen", "0", "1280x800x24", "-noreset"},
      ChildOptions{.env = env,
                   .in = Stdio::discard(),
                   .out = Stdio::discard(),
                   .err = Stdio::file(temp_.path() + "/xvfb.log"),
                   .fds = {{ready.writeFd(), kDisplayFd}}});
  ready.closeWrite();
  if (server_->pid() <= 0) return;
  std::string number;
  for (;;) {
    const char c = ready.readByte();
    if (c == '\0' || c == '\n') break;
    number.push_back(c);
  }
  if (number.empty()) {
    ADD_FAILURE() << "Xvfb ended before it served a display (log: " << temp_.path() << "/xvfb.log)";
    return;
  }
  display_ = ":" + number;
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  if (!server_) return;
  server_->kill(SIGTERM);
  server_->wait();
  server_.reset();
}

}  // namespace klovi::testing
