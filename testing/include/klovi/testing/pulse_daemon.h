// A real PulseAudio daemon for one test, in a private runtime folder (mode
// 0700) with a home folder of its own, and the sounds to play into it.
//
// The daemon has two null sinks: "speakers", the default output (what the
// computer plays), and "microphone", whose monitor "microphone.monitor" is
// the default input: what is played into "microphone" is what a microphone
// hears. It accepts clients without a cookie. Its sink threads may run at
// real-time priority for up to 5 s without blocking (the daemon's own
// default, 200 ms, kills it under a burst of volume changes on a busy
// machine).
//
// Readiness is the daemon's own: `pulseaudio -D` returns once the daemon
// serves. The daemon is stopped by its pid; the destructor stops it and every
// player still running.
//
// Threads: one object belongs to one thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "klovi/testing/sound_server.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::testing {

struct PulseDaemonOptions {
  // Loads module-stream-restore, which remembers each application's last
  // volume (in the daemon's home) and gives its next stream that volume.
  bool streamRestore = false;
};

class PulseDaemon : public SoundServer {
 public:
  // Starts the daemon; a failure is a test failure (check started()).
  explicit PulseDaemon(PulseDaemonOptions options = {});
  ~PulseDaemon() override;

  std::string name() const override { return "PulseAudio"; }
  bool started() const override { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The server string clients connect to ("unix:<runtime>/pulse/native").
  const std::string& server() const override { return server_; }
  std::string dir() const override { return temp_.path(); }
  // The daemon's home folder (the HOME of env()).
  const std::string& home() const { return home_; }
  std::string cookieFile() const override { return home_ + "/client-cookie"; }
  std::vector<std::string> env() const override;

  // Sends `signal` to the daemon and blocks until it is gone.
  void kill(int signal);
  // Starts a fresh daemon on the same server string and home folder (after
  // kill(), or stopping the running one first); nothing of the old one's
  // modules or streams survives. A failure is a test failure.
  void restart();

 private:
  void start();

  PulseDaemonOptions options_;
  TempDir temp_;
  std::string runtime_;
  std::string home_;
  std::string server_;
  pid_t pid_ = -1;
};

// Sounds made by real tools: `text` spoken by espeak-ng, a sine of `hz` for
// `seconds` by sox (mono, `rate` samples a second, amplitude 0.5), and
// `times` copies of a WAV file one after the other. Each writes a WAV file at
// `path` and returns it; a failure is a test failure.
std::string makeSpeech(const std::string& path, const std::string& text);
std::string makeTone(const std::string& path, double seconds, int hz, int rate = 48000);
std::string repeatWav(const std::string& path, const std::string& source, int times);

}  // namespace klovi::testing
