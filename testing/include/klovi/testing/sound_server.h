// A sound server for one test that speaks the PulseAudio protocol on a
// private socket, with the tools to drive it: `pactl`, and background
// `paplay` players. Two servers do: PulseAudio's own daemon
// (pulse_daemon.h) and PipeWire's PulseAudio server (pipewire_server.h),
// what a current desktop runs. Each has two null sinks: "speakers", the
// default output, and "microphone", whose monitor "microphone.monitor" is
// the default input.
//
// Threads: one object belongs to one thread.
#pragma once

#include <sys/types.h>

#include <list>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"

namespace klovi::testing {

class SoundServer {
 public:
  SoundServer() = default;
  // Stops every player still running.
  virtual ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Which server this is ("PulseAudio", "PipeWire"), for reports.
  virtual std::string name() const = 0;
  // Whether it serves (a failure to start is a test failure).
  virtual bool started() const = 0;
  // The server string clients connect to ("unix:<socket>").
  virtual const std::string& server() const = 0;
  // A folder for the test's own files, removed with the server.
  virtual std::string dir() const = 0;
  // The cookie file for a client inside the test process, which must not
  // make one under the user's home (the server accepts any cookie).
  virtual std::string cookieFile() const = 0;
  // The environment for our programs and the PulseAudio tools: PATH, HOME
  // (the server's private home), XDG_RUNTIME_DIR and PULSE_SERVER.
  virtual std::vector<std::string> env() const = 0;

  // Runs `pactl` with `args` against the server and waits for it; its exit
  // status, with its standard output in `*out` when given.
  int pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;

  // Plays `wavFile` into `sink` from a background `paplay`, which the
  // destructor stops if it is still playing. Returns its pid (-1 and a test
  // failure when it cannot start).
  pid_t play(const std::string& sink, const std::string& wavFile);
  // The same with further `paplay` arguments (such as "--client-name=x",
  // which names the application the server remembers the volume of).
  pid_t play(const std::string& sink, const std::string& wavFile,
             const std::vector<std::string>& args);
  // Waits for the player `pid` to finish; its exit status.
  int waitPlayer(pid_t pid);

  // The test's own PATH (the tools are looked up on it) as an environment
  // entry, for the environments the servers hand their programs.
  static std::string pathEntry();

 protected:
  // Kills and reaps every player (before the server itself goes).
  void stopPlayers() { players_.clear(); }

 private:
  std::list<ChildProcess> players_;
};

}  // namespace klovi::testing
