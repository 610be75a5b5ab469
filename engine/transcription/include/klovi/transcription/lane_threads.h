// LaneThreads: shares a transcriber's cores between its lanes step by step,
// by what each lane's model is doing.
//
// The two phases of a window want different things. An encoder pass is a
// few seconds of large matrix products that gain from every core; a decoder
// step is a few milliseconds, one token, that gains little past a few
// threads (it waits on memory, not arithmetic). Two tracks transcribed at
// once on a fixed half of the cores each leave cores idle whenever one lane
// decodes while the other encodes. So each lane asks before every step:
//
// - An encoder pass takes every core the other lanes do not hold. A lane
//   that decodes at length (its current or last window ran many steps) is
//   expected to go on decoding and holds only `decoderBeside` cores; one
//   whose windows end after a step or two holds its even share, so that its
//   next encoder pass can run beside this one on the other half, and so does
//   a lane that has not run a step yet (the lanes start together). A lane
//   that encodes on more than its even share keeps the cores until its pass
//   ends: an encoder asked for meanwhile waits for it, then shares again.
// - A decoder step takes what the encoders leave it, divided evenly among
//   the lanes that decode, and never more than `decoderMost` cores (what it
//   takes when it is the only lane running).
//
// Only how many threads compute each step changes, never what is computed:
// the speech library's results do not depend on the thread count (see the
// engine's README), so the transcript is the same bytes however the cores
// were shared.
//
// Threading: each lane calls step() and done() from its own thread; step()
// may block (an encoder pass waiting for another lane's). Every lane must
// call done() when its model call returns, or a lane waiting for it would
// wait for ever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace klovi::engine {

class LaneThreads {
 public:
  enum class Step { kEncode, kDecode };

  struct Split {
    // Cores a decoder step takes while another lane encodes.
    int decoderBeside = 4;
    // Cores a decoder step takes at most: when no other lane runs.
    int decoderMost = 16;
    // Decoder steps in one window after which a lane counts as decoding at
    // length.
    int longDecode = 8;
  };

  // `lanes` lanes (at least one) sharing `cores` cores (at least one).
  LaneThreads(unsigned lanes, int cores, Split split);
  LaneThreads(unsigned lanes, int cores) : LaneThreads(lanes, cores, Split{}) {}

  // The threads lane `lane`'s next step of `kind` computes on (at least
  // one, at most the cores). An encoder pass may wait here for another
  // lane's to end.
  [[nodiscard]] int step(unsigned lane, Step kind);

  // Lane `lane` runs no step until its next step().
  void done(unsigned lane);

  // How many lanes wait in step() for another lane's encoder pass.
  unsigned waiting() const;

  unsigned lanes() const { return static_cast<unsigned>(lanes_.size()); }
  int cores() const { return cores_; }

 private:
  enum class Phase { kNotStarted, kIdle, kEncoding, kDecoding };
  struct Lane {
    Phase phase = Phase::kNotStarted;
    int threads = 0;
    // Decoder steps since this lane's last encoder pass, and in the window
    // before it.
    int steps = 0;
    int lastSteps = 0;
  };

  int evenShare() const;
  bool decodesAtLength(const Lane& lane) const;
  // Cores lane `other` is counted as holding while `lane` starts an
  // encoder pass.
  int heldBeside(const Lane& other) const;
  bool mustWait(unsigned lane) const;

  const int cores_;
  const Split split_;
  std::vector<Lane> lanes_;
  unsigned waiting_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace klovi::engine
