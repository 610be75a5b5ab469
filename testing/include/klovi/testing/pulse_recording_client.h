// A small PulseAudio client that records from one input and pauses (corks)
// and resumes its stream when the test says so: this test binary again in a
// hidden role, so that the stream belongs to another process, as another
// application's would.
//
// The client names itself as the test asks (PULSE_PROP_OVERRIDE, the
// library's own way for a process to declare its properties), so that a
// test can play a call application that is not installed here.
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

class PulseRecordingClient {
 public:
  // Starts the client on `server` (with the daemon's `env`, see
  // PulseDaemon::env()), recording from `input` under the properties
  // `properties` ("application.process.binary=zoom"; "" for none), paused.
  // A failure is a test failure (check started()).
  PulseRecordingClient(const std::string& server, const std::string& cookieFile,
                       const std::string& input, std::vector<std::string> env,
                       const std::string& properties);

  bool started() const { return started_; }
  pid_t pid() const { return child_.pid(); }

  // Resumes / pauses the stream; false (and a test failure) when the client
  // did not confirm.
  bool record();
  bool pause();
  // Closes the stream and ends the client; its exit status.
  int finish();

 private:
  bool command(const std::string& verb, const std::string& answer);

  ChildProcess child_;
  bool started_ = false;
};

}  // namespace klovi::testing
