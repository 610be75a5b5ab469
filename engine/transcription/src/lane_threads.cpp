/*
 * Divides the cores among lanes that alternate encoder passes and decoder steps. step() records
 * what a lane is about to do and returns its thread count, blocking an encoder pass while another
 * encoder leaves too few cores; done() gives the lane's share back. The lanes' state is guarded by
 * mutex_, which the private helpers that read it expect to be held already, and phase changes wake
 * waiting lanes through changed_.
 */
#include "klovi/transcription/lane_threads.h"

#include <algorithm>

namespace klovi::engine {

// Whole division: 16 cores leave 2 out of decoding, fewer than 8 leave none.
LaneThreads::Split LaneThreads::measured(int cores) {
  return Split{.decoderSlack = std::max(cores, 1) / 8, .longDecode = Split{}.longDecode};
}

LaneThreads::LaneThreads(unsigned lanes, int cores, Split split)
    : cores_(std::max(cores, 1)), split_(split), lanes_(std::max(lanes, 1u)) {}

int LaneThreads::evenShare() const { return std::max(cores_ / static_cast<int>(lanes_.size()), 1); }

int LaneThreads::decodingCores() const {
  return std::clamp(cores_ - split_.decoderSlack, 1, cores_);
}

int LaneThreads::decoderBeside() const {
  return std::max(decodingCores() / static_cast<int>(lanes_.size()), 1);
}

bool LaneThreads::decodesAtLength(const Lane& lane) const {
  return lane.steps >= split_.longDecode || lane.lastSteps >= split_.longDecode;
}

// Cores to count as taken by another lane. With 16 cores, 2 lanes and a slack of 2, a long decode
// holds min(14 / 2, 16 / 2) = 7, so an encoder beside it gets 9; a short decode holds 8.
int LaneThreads::heldBeside(const Lane& other) const {
  switch (other.phase) {
    case Phase::kNotStarted:
      return evenShare();
    case Phase::kIdle:
      return 0;
    case Phase::kEncoding:
      return other.threads;
    case Phase::kDecoding:
      return decodesAtLength(other) ? std::min(decoderBeside(), evenShare()) : evenShare();
  }
  return 0;
}

int LaneThreads::heldByOthers(unsigned lane) const {
  int held = 0;
  for (unsigned i = 0; i < lanes_.size(); ++i) {
    if (i != lane) held += heldBeside(lanes_[i]);
  }
  return held;
}

bool LaneThreads::mustWait(unsigned lane) const {
  // Only an encoder pass ends in a way worth waiting for; decoders and lanes
  // not started hold at most their even shares, which always leave a share.
  bool encoderBeside = false;
  for (unsigned i = 0; i < lanes_.size(); ++i) {
    if (i != lane && lanes_[i].phase == Phase::kEncoding) encoderBeside = true;
  }
  // In that example an encoder on all 16 cores leaves 0, below 7, so the lane waits; one on 9
  // leaves 7 and it goes ahead.
  return encoderBeside && cores_ - heldByOthers(lane) < decoderBeside();
}

int LaneThreads::step(unsigned lane, Step kind) {
  std::unique_lock<std::mutex> lock(mutex_);
  Lane& me = lanes_.at(lane);
  if (kind == Step::kEncode) {
    // Remembered so that a lane whose last decode was long counts as long from the first step of
    // its next one.
    me.lastSteps = me.steps;
    me.steps = 0;
    // Not counted as decoding while it waits: the lane that holds the
    // cores must not be held to a decoder's share by this one.
    me.phase = Phase::kIdle;
    changed_.notify_all();
    if (mustWait(lane)) {
      ++waiting_;
      changed_.wait(lock, [&] { return !mustWait(lane); });
      --waiting_;
    }
    me.phase = Phase::kEncoding;
    me.threads = std::clamp(cores_ - heldByOthers(lane), 1, cores_);
    return me.threads;
  }

  ++me.steps;
  // Leaving the encoder phase frees cores. The mutex is still held, so a woken lane sees the phase
  // set below.
  if (me.phase != Phase::kDecoding) changed_.notify_all();
  me.phase = Phase::kDecoding;
  int encoders = 0;
  int decoders = 0;
  int rank = 0;
  for (unsigned i = 0; i < lanes_.size(); ++i) {
    if (lanes_[i].phase == Phase::kEncoding) encoders += lanes_[i].threads;
    if (lanes_[i].phase == Phase::kDecoding) {
      if (i < lane) ++rank;
      ++decoders;
    }
  }
  const int left = std::min(std::max(cores_ - encoders, 0), decodingCores());
  // The lowest lanes take the remainder: 14 cores for 3 decoders give 5, 5 and 4. This lane is
  // already marked as decoding, so decoders is at least 1.
  const int share = left / decoders + (rank < left % decoders ? 1 : 0);
  me.threads = std::clamp(share, 1, cores_);
  return me.threads;
}

unsigned LaneThreads::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void LaneThreads::done(unsigned lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  Lane& me = lanes_.at(lane);
  me.phase = Phase::kIdle;
  me.threads = 0;
  changed_.notify_all();
}

}  // namespace klovi::engine
