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

#include <list>
#include <string>
#include <vector>

#include "klovi/testing/child_process.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::testing {

struct PulseDaemonOptions {
  // Loads module-stream-restore, which remembers each application's last
  // volume (in the daemon's home) and gives its next stream that volume.
  bool streamRestore = false;
};

class PulseDaemon {
 public:
  // Starts the daemon; a failure is a test failure (check started()).
  explicit PulseDaemon(PulseDaemonOptions options = {});
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The server string clients connect to ("unix:<runtime>/pulse/native").
  const std::string& server() const { return server_; }
  // A folder for the test's own files, removed with the daemon.
  std::string dir() const { return temp_.path(); }
  // The daemon's home folder (the HOME of env()).
  const std::string& home() const { return home_; }
  // The cookie file for a client inside the test process, which must not
  // make one under the user's home (the daemon accepts any cookie).
  std::string cookieFile() const { return home_ + "/client-cookie"; }
  // The environment for our programs and the PulseAudio tools: PATH,
  // HOME (the daemon's private home), XDG_RUNTIME_DIR and PULSE_SERVER.
  std::vector<std::string> env() const;

  // Runs `pactl` with `args` against the daemon and waits for it; its exit
  // status, with its standard output in `*out` when given.
  int pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;

  // Plays `wavFile` into `sink` from a background `paplay`, which the
  // destructor stops if it is still playing. Returns its pid (-1 and a test
  // failure when it cannot start).
  pid_t play(const std::string& sink, const std::string& wavFile);
  // The same with further `paplay` arguments (such as "--client-name=x",
  // which names the application the daemon remembers the volume of).
  pid_t play(const std::string& sink, const std::string& wavFile,
             const std::vector<std::string>& args);
  // Waits for the player `pid` to finish; its exit status.
  int waitPlayer(pid_t pid);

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
  std::list<ChildProcess> players_;
};

// Sounds made by real tools: `text` spoken by espeak-ng, a sine of `hz` for
// `seconds` by sox (mono, `rate` samples a second, amplitude 0.5), and
// `times` copies of a WAV file one after the other. Each writes a WAV file at
// `path` and returns it; a failure is a test failure.
std::string makeSpeech(const std::string& path, const std::string& text);
std::string makeTone(const std::string& path, double seconds, int hz, int rate = 48000);
std::string repeatWav(const std::string& path, const std::string& source, int times);

}  // namespace klovi::testing
