// What the PulseAudio AudioSystem shares with its parts: the library's
// values turned into ours, and the main loop's lock as a scope.
#pragma once

#include <pulse/pulseaudio.h>

#include <string>
#include <string_view>

#include "klovi/platform/audio_system.h"
#include "pulse_library.h"

namespace klovi::platform::pulse {

// The context's last error as an AudioError (no context: connection).
AudioError errorFrom(pa_context* ctx, std::string_view what);
AudioError notFound(std::string message);

SampleFormat formatOf(pa_sample_format_t format);
pa_sample_format_t paFormatOf(SampleFormat format);
AudioSpec specOf(const pa_sample_spec& spec);
AudioDevice deviceOf(const pa_sink_info& info);
AudioDevice deviceOf(const pa_source_info& info);
// The property's text, "" when it is not set.
std::string propertyOf(const pa_proplist* properties, const char* key);

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pulse::lib().pa_threaded_mainloop_lock(loop_);
  }
  ~LoopLock() { pulse::lib().pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace klovi::platform::pulse
