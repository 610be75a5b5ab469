// WarmupTimings: how long the three stages of preparing the speech model
// took, in seconds, as the warm-up reports them ("prewarm", "encoder",
// "decoder"). A plain value.
#pragma once

namespace klovi::engine {

struct WarmupTimings {
  double prewarmS = 0;
  double encoderS = 0;
  double decoderS = 0;
};

}  // namespace klovi::engine
