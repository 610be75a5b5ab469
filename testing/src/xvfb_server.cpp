#include "klovi/testing/xvfb_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "klovi/testing/pipe.h"

namespace klovi::testing {

bool XvfbServer::installed() {
  // The shell looks the server up on this process's PATH, where starting it
  // by name finds it too.
  ChildProcess lookup({"/bin/sh", "-c", "command -v Xvfb"},
                      ChildOptions{.in = Stdio::discard(), .out = Stdio::discard()});
  return lookup.wait() == 0;
}

XvfbServer::XvfbServer() {
  if (!installed()) return;
  Pipe ready;
  // The descriptor number the server writes its display to, inside the
  // child.
  constexpr int kDisplayFd = 3;
  server_.emplace(
      std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-nolisten", "tcp",
                               "-screen", "0", "1280x800x24", "-noreset"},
      // A home of its own, so nothing the server might write lands in the
      // user's; PATH as the test has it.
      ChildOptions{.env = std::vector<std::string>{"HOME=" + temp_.path()},
                   .inherited = {"PATH"},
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
