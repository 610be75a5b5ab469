// voice::OutputDucker: lowers other applications' sound while the
// microphone captures a quick note or a dictation, and ramps it back after,
// unless the user moved it meanwhile.
//
// A "device" is one other application's playback stream
// (platform/output_volume.h); the ducker lowers every stream the sound
// server reports at once, each to `duckFraction` of its own level, and
// keeps a session, a snapshot file (OutputDuckSnapshotFile) and a verdict
// per stream. Every snapshot is written before the first change to its
// stream, so a crash, a kill or a quit mid-capture is repaired by the
// recovery sweep, which runs when recoverStaleSnapshots() is called (at
// launch) and before every duck. With a state folder configured, no stream
// is ducked without its record. After each of its writes the ducker resets
// the level the server remembers for the stream's application to the saved
// one, so the application's next stream never starts ducked; where the
// server starts one from the lowered level all the same (PipeWire's
// session manager remembers every level a stream is set to), the ducker,
// listening to the server while a duck is in force, puts that stream back
// at its application's level as soon as it plays: it lowers only streams
// that played when the duck began. A leftover record of a stream that has
// ended, whose player's next level the server cannot show yet (after a
// crash, on PipeWire's server), is kept, and settled once a stream of that
// player plays and shows it: nothing is written over a level the user may
// have set since.
//
// Diagnostics go to Deps::log, one line each, never to the user.
//
// Threading: every call may come from any thread. duck() and restore()
// return at once; their operations run one at a time, in the order asked,
// on the ducker's own thread. The lock is held across device reads and
// writes and snapshot writes, never across a sleep. The destructor waits
// for the queued operations.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "klovi/platform/audio_system.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/platform/services.h"
#include "klovi/voice/capture/output_duck_restore_verdict.h"
#include "klovi/voice/capture/output_duck_snapshot.h"

namespace klovi::voice {

class OutputDucker {
 public:
  struct Config {
    float duckFraction = 0.25f;
    double rampDuration = 0.2;  // seconds, for each of the two ramps
    int rampSteps = 8;
    float tolerance = 0.01f;  // in level units

    // Sanitized: not finite gives the standard value; otherwise clamped to
    // 0...1, 0...5 s, 1...64 steps and 0...0.5.
    static Config make(float duckFraction, double rampDuration, int rampSteps, float tolerance);
    static Config standard() { return {}; }
  };

  struct Deps {
    // Requires: outlives the ducker (so does `fs`).
    platform::AudioSystem* volume = nullptr;
    platform::FileSystem* fs = nullptr;
    std::function<bool()> isEnabled;  // asked on every duck
    // None: no snapshot is ever read or written.
    std::optional<std::string> stateDir;
    std::function<void(double seconds)> sleep;
    // Seconds on a monotonic clock. With it the ramp's steps keep to their
    // schedule: a sleep lasts only until the next step's time, so the time
    // the sound server takes over each step's writes is not added to the
    // ramp. None: every sleep is the whole interval.
    std::function<double()> monotonic;
    std::function<void(const std::string& line)> log;
    std::function<double()> now;  // seconds since 1970
    std::function<std::int32_t()> pid;
    // A process's start time in seconds since 1970; none when it is not
    // running (or is a zombie).
    std::function<std::optional<double>(std::int32_t)> processStartedAt;

    // The production set over the services main picks: `volume`, the
    // ducking setting of `configEnvPath` read afresh on each duck, the
    // clock's time, its monotonic reading and a sleep on it (at most 60 s),
    // this process and `processes` for start times, lines to standard error
    // with "[output-duck] " before them. Requires: every service outlives the
    // ducker.
    static Deps live(platform::AudioSystem& volume, const platform::Services& services,
                     platform::ProcessTable& processes, const std::string& configEnvPath,
                     std::optional<std::string> stateDir);
  };

  // The outcome of recovering one leftover snapshot.
  struct Recovery {
    enum class Kind {
      ownedByAnotherProcess,  // `pid` runs (or may run) still: left alone
      restored,               // `level` was put back, the record retired
      ownedByThisSession,     // it backs this ducker's own session
      leftUserMoved,          // the stream moved since: retired, volume untouched
      retained,               // cannot be put back now: kept for a later try
      dropped,                // discarded: not a record, its stream ended, or too old
      unreadable,             // could not be read or removed this time: left
    };
    Kind kind = Kind::dropped;
    std::int32_t pid = 0;
    float level = 0;

    friend bool operator==(const Recovery&, const Recovery&) = default;
  };

  struct Sweep {
    // By stream UID for every record, by file name for every other entry.
    std::map<std::string, Recovery> dispositions;
    bool directoryUnreadable = false;

    std::optional<Recovery> lookup(const std::string& key) const;
    bool isEmpty() const { return dispositions.empty() && !directoryUnreadable; }
    friend bool operator==(const Sweep&, const Sweep&) = default;
  };

  // Touches neither the sound server nor the disk.
  OutputDucker(Deps deps, Config config);
  ~OutputDucker();
  OutputDucker(const OutputDucker&) = delete;
  OutputDucker& operator=(const OutputDucker&) = delete;

  // Queue a duck (sweep first, then lower every stream) and a restore.
  // Dropped once restoreImmediately() has run.
  void duck();
  void restore();
  // Puts every ducked stream's saved level back in one write where its
  // verdict allows, on the calling thread, and retires the ducker for good:
  // later requests are dropped, queued ones and a running ramp give up.
  void restoreImmediately();
  // Recovers every leftover snapshot of the state folder, on the calling
  // thread.
  Sweep recoverStaleSnapshots();
  // Blocks until every operation asked for so far has finished.
  void quiesce();

  bool isDucked();
  bool hasWorkInFlight();

  // Whether the snapshot's writer still runs: its recorded start time and
  // the start time of its pid now are the same whole second.
  static bool isAttributedToLiveWriter(
      const OutputDuckSnapshot& snapshot,
      const std::function<std::optional<double>(std::int32_t)>& processStartedAt);

 private:
  struct Session {
    platform::OutputVolumeReading reading;
    std::optional<float> lastApplied;
  };
  enum class Step { applied, moved, failed };
  struct StepOutcome {
    Step step = Step::failed;
    float read = 0;  // moved: the level found
  };

  void enqueue(std::function<void()> operation);
  void runQueue();
  void duckNow();
  void restoreNow();
  // On the ducker's thread. Listens to the server while a duck is in force
  // or a record waits for its player to play (and stops listening when
  // neither holds, or the ducker was retired).
  void refreshWatch();
  // From the server's event thread: one settling pass queued, unless one
  // is queued already. Takes no lock but the queue's.
  void queueSettle();
  // On the ducker's thread: the streams started from the lowered level
  // put back, and the records waiting for their player tried again.
  void settleNow();
  // Requires: mu_ held. One ramp step of every (stream, level), asked of
  // the server all at once.
  std::vector<StepOutcome> rampSteps(const std::vector<std::pair<std::string, float>>& steps);
  // Requires: mu_ held. What the server remembers for the ended stream of
  // `session` (and what its player plays at that level now) put back to
  // the saved level, leaving the other streams of `sessions` to their own
  // restores.
  platform::OutputVolumeEndedOutcome restoreEnded(const Session& session) {
    return restoreEnded(session, sessions_);
  }
  platform::OutputVolumeEndedOutcome restoreEnded(const Session& session,
                                                  const std::map<std::string, Session>& sessions);
  bool persist(const Session& session, std::optional<float> ducked);
  void retireSession(const Session& session);
  void retire(const OutputDuckSnapshot& record);
  // `others`: the streams of every record of the sweep. `again`: a try of a
  // record that waits for its player, which logs only what changes.
  Recovery recover(const OutputDuckSnapshot& record, const std::vector<std::string>& others,
                   bool again = false);
  Recovery retain(const OutputDuckSnapshot& record, const std::string& reason, bool quiet = false);
  // Requires: mu_ held. A write of the ducker's, then the level the server
  // remembers for the stream's application reset to `saved`.
  std::optional<float> write(const std::string& uid, float level, float saved);

  Deps deps_;
  Config config_;

  std::mutex mu_;  // guards sessions_, known_, waiting_ and abandoned_
  std::map<std::string, Session> sessions_;
  // While a duck is in force: the streams that played when it began, and
  // those put back since; no other stream was lowered by this ducker.
  std::set<std::string> known_;
  // The UIDs of the records that wait for their player to play again.
  std::set<std::string> waiting_;
  bool abandoned_ = false;

  // The ducker's thread's alone (and the destructor's, once it has ended).
  std::unique_ptr<platform::AudioWatch> watch_;

  std::mutex queueMu_;  // guards the queue below
  std::condition_variable queueCv_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  bool settleQueued_ = false;
  std::thread worker_;
};

}  // namespace klovi::voice
