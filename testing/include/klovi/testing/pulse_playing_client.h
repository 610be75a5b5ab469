// A small PulseAudio player that pauses (corks) and resumes its stream when
// the test says so, as a music player's pause button does: this test binary
// again in a hidden role, so that the stream belongs to another process, as
// another application's would. It plays silence under an application name
// the test gives it, which is what the server remembers a volume for
// (module-stream-restore's "sink-input-by-application-name:<name>").
//
// Every command waits for the client's answer: once it returns, the server
// has the stream in that state. Nothing waits on a clock.
//
// Threads: one object belongs to one thread.
#pragma once

#include <string>
#include <vector>

#include "klovi/testing/child_process.h"

namespace klovi::testing {

class PulsePlayingClient {
 public:
  // Starts the client on `server` (with the daemon's `env`, see
  // PulseDaemon::env()) as the application `name`, playing into `sink`.
  // A failure is a test failure (check started()).
  PulsePlayingClient(const std::string& server, const std::string& cookieFile,
                     const std::string& sink, const std::string& name,
                     std::vector<std::string> env);

  bool started() const { return started_; }
  pid_t pid() const { return child_.pid(); }

  // Pauses / resumes the stream; false (and a test failure) when the client
  // did not confirm.
  bool pause();
  bool play();
  // Closes the stream and ends the client; its exit status. The server
  // drops the stream as it sees the client go.
  int finish();

 private:
  bool command(const std::string& verb, const std::string& answer);

  ChildProcess child_;
  bool started_ = false;
};

}  // namespace klovi::testing
