// LaneThreads: shares a transcriber's cores between its lanes step by step,
// by what each lane's model is doing.
//
// The two phases of a window want different things. An encoder pass is a
// few seconds of large matrix products that gain from every core. A decoder
// step is a few milliseconds, one token, of many small products that each
// end in a barrier waiting for the slowest thread: it gains little past half
// the cores, and on every core of a machine that runs anything else it loses
// (one preempted thread holds up the step). So each lane asks before every
// step:
//
// - An encoder pass takes every core the other lanes do not hold: an
//   encoder's threads, a decoder's share beside an encoder (the decoding
//   cores, split between the lanes), or, for a lane whose windows end after
//   a step or two or that has not run a step yet, its even share, so that
//   its next encoder pass runs beside this one. With fewer cores free than a
//   decoder's share (another lane encodes on most of them, as a lane alone
//   does), the pass waits for the pass that holds them.
// - A decoder step takes the decoding cores (all but `decoderSlack`) that
//   the encoders leave it, divided evenly among the lanes that decode.
//
// Measured on the large-v3-turbo shape on 16 cores (bench/README.md): two
// tracks decoding at once on 7 threads each beat 8 each; a decoder beside an
// encoder loses more on 4 threads than the encoder gains on 12; an encoder
// pass is fastest on every core.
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
    // Cores the decoder steps leave to the rest of the machine.
    int decoderSlack = 2;
    // Decoder steps in one window after which a lane counts as decoding at
    // length.
    int longDecode = 8;
  };

  // The split for `cores` cores: one core in eight left out of decoding.
  static Split measured(int cores);

  // `lanes` lanes (at least one) sharing `cores` cores (at least one).
  LaneThreads(unsigned lanes, int cores, Split split);
  LaneThreads(unsigned lanes, int cores) : LaneThreads(lanes, cores, measured(cores)) {}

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
  // The cores decoder steps take at most, all lanes together.
  int decodingCores() const;
  // A decoding lane's share beside an encoder.
  int decoderBeside() const;
  bool decodesAtLength(const Lane& lane) const;
  // Cores lane `other` is counted as holding while `lane` starts an
  // encoder pass.
  int heldBeside(const Lane& other) const;
  int heldByOthers(unsigned lane) const;
  bool mustWait(unsigned lane) const;

  const int cores_;
  const Split split_;
  std::vector<Lane> lanes_;
  unsigned waiting_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace klovi::engine
