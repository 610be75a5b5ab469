// PipeWire's PulseAudio server for one test, as a current desktop runs it:
// `pipewire` (the graph), `wireplumber` (the session manager, which links
// streams to sinks and remembers each application's stream volume) and
// `pipewire-pulse` (the PulseAudio protocol), with a private session bus
// of their own (the session manager needs one), all in a private runtime
// folder (mode 0700) with a home folder of their own. The system bus is
// pointed at nothing, and the session manager opens no devices: its sound,
// camera and Bluetooth monitors are off. The two null sinks are loaded
// through the PulseAudio protocol once it serves.
//
// Readiness: the bus prints its address; the graph's and the PulseAudio
// sockets appear (watched with inotify) and accept; the session manager is
// up once the server reports the default sink and source this sets (each
// look made again on the server's next event, from `pactl subscribe`).
// Every process is this object's child, stopped with SIGTERM and reaped by
// the destructor, on a failed start as well.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/sound_server.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::testing {

class PipeWireServer : public SoundServer {
 public:
  // Whether the server's programs are on PATH (`pipewire`, `pipewire-pulse`,
  // `wireplumber`, `dbus-daemon`, `pactl`).
  static bool installed();

  // Starts the server; a failure is a test failure (check started()).
  PipeWireServer();
  ~PipeWireServer() override;

  std::string name() const override { return "PipeWire"; }
  bool started() const override { return started_; }
  const std::string& server() const override { return server_; }
  std::string dir() const override { return temp_.path(); }
  std::string cookieFile() const override { return home_ + "/client-cookie"; }
  std::vector<std::string> env() const override;

  // Blocks until the session manager has written down `percent` (within
  // half a percent) as the level the next stream of `application` starts
  // from, woken by inotify on its state file. It takes a stream's level
  // only when it handles the stream's change, after the server made it,
  // and writes it a second later: a stream ended before then leaves the
  // level before it behind. False when it never comes: the session manager
  // ended, or 30 s passed without a write (which only turns a hang into a
  // failure).
  bool awaitRememberedLevel(const std::string& application, double percent) const;

 private:
  bool start();
  // The environment of the server's own processes.
  std::vector<std::string> daemonEnv() const;
  ChildProcess& launch(std::optional<ChildProcess>& slot, std::vector<std::string> argv,
                       const std::string& log, Stdio out);
  bool awaitDefaults();
  void stop(std::optional<ChildProcess>& process);

  TempDir temp_;
  std::string runtime_;
  std::string home_;
  // Where the session manager keeps what it remembers.
  std::string stateDir_;
  std::string server_;
  std::string busAddress_;
  bool started_ = false;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> graph_;
  std::optional<ChildProcess> sessionManager_;
  std::optional<ChildProcess> pulse_;
};

}  // namespace klovi::testing
