#include "klovi/transcription/lane_threads.h"

#include <algorithm>

namespace klovi::engine {

LaneThreads::LaneThreads(unsigned lanes, int cores, Split split)
    : cores_(std::max(cores, 1)), split_(split), lanes_(std::max(lanes, 1u)) {}

int LaneThreads::evenShare() const { return std::max(cores_ / static_cast<int>(lanes_.size()), 1); }

bool LaneThreads::decodesAtLength(const Lane& lane) const {
  return lane.steps >= split_.longDecode || lane.lastSteps >= split_.longDecode;
}

int LaneThreads::heldBeside(const Lane& other) const {
  switch (other.phase) {
    case Phase::kNotStarted:
      return evenShare();
    case Phase::kIdle:
      return 0;
    case Phase::kEncoding:
      return other.threads;
    case Phase::kDecoding:
      return decodesAtLength(other) ? std::min(split_.decoderBeside, evenShare()) : evenShare();
  }
  return 0;
}

bool LaneThreads::mustWait(unsigned lane) const {
  for (unsigned i = 0; i < lanes_.size(); ++i) {
    if (i != lane && lanes_[i].phase == Phase::kEncoding && lanes_[i].threads > evenShare()) {
      return true;
    }
  }
  return false;
}

int LaneThreads::step(unsigned lane, Step kind) {
  std::unique_lock<std::mutex> lock(mutex_);
  Lane& me = lanes_.at(lane);
  if (kind == Step::kEncode) {
    me.lastSteps = me.steps;
    me.steps = 0;
    // Not counted as decoding while it waits: the lane that holds the
    // cores must not be held to a decoder's share by this one.
    const bool wasEncoding = me.phase == Phase::kEncoding;
    me.phase = Phase::kIdle;
    if (wasEncoding) changed_.notify_all();
    if (mustWait(lane)) {
      ++waiting_;
      changed_.wait(lock, [&] { return !mustWait(lane); });
      --waiting_;
    }
    int held = 0;
    for (unsigned i = 0; i < lanes_.size(); ++i) {
      if (i != lane) held += heldBeside(lanes_[i]);
    }
    me.phase = Phase::kEncoding;
    me.threads = std::clamp(cores_ - held, 1, cores_);
    return me.threads;
  }

  ++me.steps;
  if (me.phase == Phase::kEncoding) changed_.notify_all();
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
  const int left = std::max(cores_ - encoders, 0);
  const int share = left / decoders + (rank < left % decoders ? 1 : 0);
  me.threads = std::clamp(share, 1, std::clamp(split_.decoderMost, 1, cores_));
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
