/*
 * Opens and closes the microphone's capture stream and turns each delivery into an owned
 * SampleBuffer. The bound device is only looked at when a stream is opened, so a change of device
 * takes stop, bind, start in that order. Failures are not returned: callers ask isRunning() after
 * startRunning().
 */
#include "mic_session.h"

#include <chrono>
#include <cstring>

#include "stream_format.h"

namespace klovi::recorder {
namespace {

// Audio per microphone delivery: the level file takes at most one record
// per 50 ms from the buffers, so a delivery comes more often than that.
constexpr std::chrono::microseconds kMicPeriod{40000};

}  // namespace

std::optional<platform::AudioDevice> MicSession::device(platform::AudioSystem& audio,
                                                        const std::string& uid) {
  auto found = audio.input(uid);
  if (!found) return std::nullopt;
  return *found;
}

std::optional<platform::AudioDevice> MicSession::defaultDevice(platform::AudioSystem& audio) {
  auto uid = audio.defaultInput();
  if (!uid) return std::nullopt;
  auto output = audio.defaultOutput();
  // When the default output cannot be read, this check is skipped and the default input is
  // accepted.
  if (output && *uid == audio.monitorOf(*output)) return std::nullopt;
  return device(audio, *uid);
}

bool MicSession::canAddInput(const platform::AudioDevice& device) {
  return audio_.input(device.id).has_value();
}

void MicSession::startRunning() {
  if (stream_ != nullptr && stream_->running()) return;
  stream_.reset();
  if (!input_.has_value()) return;
  const platform::AudioSpec spec = micCaptureSpec();
  // Counted before opening, so an error from the new stream already carries its own number; a
  // failed open uses one up too.
  const std::uint64_t generation = ++generation_;
  const FormatDescription description{formatOf(spec), 0, 0};
  platform::CaptureCallbacks callbacks{
      [this, description](const void* data, std::size_t bytes, std::int64_t hostNs) {
        SampleBuffer buffer;
        buffer.format = description;
        // Mono float has 4 bytes a frame, so 7680 bytes are 1920 frames, or 40 ms at 48 kHz.
        buffer.frames = static_cast<std::int64_t>(bytes / description.format.bytesPerFrame);
        buffer.ptsNs = hostNs;
        buffer.data.resize(bytes);
        std::memcpy(buffer.data.data(), data, bytes);
        deliver_(std::move(buffer));
      },
      [this, generation](const platform::AudioError& error) { runtimeError_(generation, error); }};
  auto stream = audio_.openCapture(input_->id, spec, kMicPeriod, std::move(callbacks));
  if (!stream) return;
  if (!(*stream)->start()) return;
  // Stored only once started; a stream that fails to start is destroyed on return and isRunning()
  // stays false.
  stream_ = std::move(*stream);
}

void MicSession::stopRunning() { stream_.reset(); }

bool MicSession::isRunning() const { return stream_ != nullptr && stream_->running(); }

}  // namespace klovi::recorder
