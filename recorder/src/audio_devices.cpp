#include "audio_devices.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace klovi::recorder {
namespace {

// Audio per delivery of the system audio: nothing waits on its buffers
// before the stop, and each delivery costs several wake-ups on the way to
// the encoder, which over an hour's recording is a real share of the
// recorder's time.
constexpr std::chrono::microseconds kTapPeriod{100000};
// Audio per delivery of a mixed output's monitor: short against the clock
// output's period, so what it brings is at hand when the clock output's
// delivery comes, with a reserve (SystemMix::kReserve) that covers it.
constexpr std::chrono::microseconds kMixPeriod{20000};

// The status of a failed server call: its code, or -1 when the server gave
// none (a status of 0 would read as success).
int statusOf(const platform::AudioError& error) { return error.code != 0 ? error.code : -1; }

RecorderError lookupError(const platform::AudioError& error, std::string message) {
  // "Nothing there" keeps code 0: the server answered, without a device.
  const int code =
      error.kind == platform::AudioError::Kind::notFound ? error.code : statusOf(error);
  return RecorderError{code, std::move(message)};
}

}  // namespace

AudioDevices::~AudioDevices() {
  std::map<std::uint32_t, std::unique_ptr<Aggregate>> doomed;
  {
    std::lock_guard lock(mu_);
    doomed.swap(aggregates_);
  }
  std::lock_guard lock(mixMu_);
  for (auto& [id, agg] : doomed) {
    // The streams go before the mix and the proc they deliver to.
    agg->extras.clear();
    agg->stream.reset();
  }
}

AudioDevices::Aggregate* AudioDevices::find(std::uint32_t aggID) {
  std::lock_guard lock(mu_);
  auto it = aggregates_.find(aggID);
  return it == aggregates_.end() ? nullptr : it->second.get();
}

std::expected<ProcessTap, RecorderError> AudioDevices::createProcessTap() {
  auto output = audio_.defaultOutput();
  if (!output)
    return std::unexpected(lookupError(output.error(), "AudioHardwareCreateProcessTap failed"));
  {
    std::lock_guard lock(mu_);
    tapOutput_ = *output;
    tapExists_ = true;
  }
  auto format = tapStreamFormat(1);
  if (!format) {
    destroyProcessTap(1);
    return std::unexpected(format.error());
  }
  if (!isUsableTapFormat(*format)) {
    destroyProcessTap(1);
    return std::unexpected(RecorderError{
        kUnusableTapFormat, fmt::format("tap reported an unusable format (sr={} ch={} bpf={})",
                                        formatNumber(format->sampleRate), format->channelsPerFrame,
                                        format->bytesPerFrame)});
  }
  return ProcessTap{1, *format, "klovi-recorder-system-output"};
}

void AudioDevices::destroyProcessTap(std::uint32_t) {
  std::lock_guard lock(mu_);
  tapExists_ = false;
  tapOutput_.reset();
}

std::expected<StreamFormat, RecorderError> AudioDevices::tapStreamFormat(std::uint32_t) {
  std::optional<std::string> output;
  {
    std::lock_guard lock(mu_);
    if (tapExists_) output = tapOutput_;
  }
  if (!output) return std::unexpected(RecorderError{-1, "Get tap format failed"});
  auto device = audio_.output(*output);
  if (!device)
    return std::unexpected(RecorderError{statusOf(device.error()), "Get tap format failed"});
  return floatFormat(device->spec.rate, device->spec.channels);
}

std::expected<std::uint32_t, RecorderError> AudioDevices::createAggregate(
    const std::string&, const std::string& outputUID,
    std::function<void(std::uint32_t, const platform::AudioError&)> lost) {
  auto device = audio_.output(outputUID);
  if (!device) {
    return std::unexpected(
        RecorderError{statusOf(device.error()), "AudioHardwareCreateAggregateDevice failed"});
  }
  auto aggregate = std::make_unique<Aggregate>();
  Aggregate* agg = aggregate.get();
  {
    std::lock_guard lock(mu_);
    agg->id = nextAggregate_++;
  }
  agg->outputUID = outputUID;
  agg->channels = device->spec.channels;
  agg->mix = std::make_unique<SystemMix>(std::max<std::uint32_t>(device->spec.channels, 1),
                                         device->spec.rate > 0 ? device->spec.rate : 48000);
  const std::uint32_t id = agg->id;
  platform::CaptureCallbacks callbacks{
      [agg](const void* data, std::size_t bytes, std::int64_t hostNs) {
        std::lock_guard lock(agg->procMu);
        if (!agg->proc) return;
        const std::size_t frames =
            bytes / (sizeof(float) * std::max<std::uint32_t>(agg->channels, 1));
        const float* mixed = agg->mix->mix(static_cast<const float*>(data), frames);
        const AudioBuffer buffer{agg->channels, static_cast<std::uint32_t>(bytes), mixed};
        agg->proc(std::span<const AudioBuffer>(&buffer, 1), hostNs);
      },
      [id, lost](const platform::AudioError& error) {
        if (lost) lost(id, error);
      }};
  auto stream = audio_.openCapture(
      audio_.monitorOf(outputUID),
      {platform::SampleFormat::float32le, device->spec.rate, device->spec.channels}, kTapPeriod,
      std::move(callbacks));
  if (!stream) {
    return std::unexpected(
        RecorderError{statusOf(stream.error()), "AudioHardwareCreateAggregateDevice failed"});
  }
  agg->stream = std::move(*stream);
  {
    std::lock_guard lock(mixMu_);
    // Without the other outputs the aggregate still records its own: a
    // failed lookup is told and the next change of playback tries again.
    if (auto mixed = refreshMixLocked(*agg); !mixed) {
      log_(fmt::format("system mix: {} (code {}) — recording {} alone", mixed.error().description,
                       mixed.error().code, outputUID));
    }
  }
  std::lock_guard lock(mu_);
  tapOutput_ = outputUID;
  aggregates_[id] = std::move(aggregate);
  return id;
}

void AudioDevices::excludeFromMix(const std::string& inputID) {
  std::lock_guard lock(mixMu_);
  if (std::find(excludedInputs_.begin(), excludedInputs_.end(), inputID) == excludedInputs_.end()) {
    excludedInputs_.push_back(inputID);
  }
}

std::expected<void, RecorderError> AudioDevices::refreshMix(std::uint32_t aggID) {
  std::lock_guard lock(mixMu_);
  Aggregate* agg = find(aggID);
  if (agg == nullptr) return std::unexpected(RecorderError{-1, "no such aggregate"});
  return refreshMixLocked(*agg);
}

std::expected<AudioDevices::MixCandidates, RecorderError> AudioDevices::mixCandidates(
    const std::string& clockUID) {
  auto playbacks = audio_.playbacks();
  if (!playbacks) {
    return std::unexpected(lookupError(playbacks.error(), "playback lookup failed"));
  }
  auto outputs = audio_.outputs();
  if (!outputs) return std::unexpected(lookupError(outputs.error(), "playback lookup failed"));
  std::vector<std::string> excluded = excludedInputs_;
  if (auto input = audio_.defaultInput()) excluded.push_back(*input);
  MixCandidates candidates;
  for (const auto& device : *outputs) {
    const bool apart =
        std::find(excluded.begin(), excluded.end(), audio_.monitorOf(device.id)) != excluded.end();
    if (device.id != clockUID && !apart) candidates.listened.push_back(device);
  }
  const std::int64_t self = ::getpid();
  for (const auto& device : candidates.listened) {
    const bool playing = std::any_of(playbacks->begin(), playbacks->end(), [&](const auto& p) {
      return p.playing && p.processId != self && p.output == device.id;
    });
    if (playing) candidates.playing.push_back(device.id);
  }
  return candidates;
}

std::expected<std::vector<std::string>, RecorderError> AudioDevices::mixedOutputNames(
    const std::string& clockUID) {
  std::lock_guard lock(mixMu_);
  auto candidates = mixCandidates(clockUID);
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<std::string> names;
  for (const auto& device : candidates->listened) {
    if (std::find(candidates->playing.begin(), candidates->playing.end(), device.id) !=
        candidates->playing.end()) {
      names.push_back(device.description.empty() ? device.id : device.description);
    }
  }
  return names;
}

std::expected<void, RecorderError> AudioDevices::refreshMixLocked(Aggregate& agg) {
  // Every other output is listened to, and only those with a playing stream
  // are mixed. An output renders ahead of what it plays by the latency its
  // listeners ask for, and its monitor carries it as it renders: a monitor
  // opened only once an application starts would miss what was rendered
  // before (seconds, on an output nobody asked for a short latency).
  auto candidates = mixCandidates(agg.outputUID);
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<std::string> listened;
  for (const auto& device : candidates->listened) listened.push_back(device.id);
  const std::vector<std::string>& wanted = candidates->playing;
  auto contains = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  for (auto it = agg.extras.begin(); it != agg.extras.end();) {
    if (contains(listened, it->first) && (!agg.running || it->second->running())) {
      ++it;
      continue;
    }
    it->second.reset();  // once the stream is gone nothing more is fed
    it = agg.extras.erase(it);
  }
  for (const auto& output : listened) {
    if (agg.extras.contains(output)) continue;
    SystemMix* mix = agg.mix.get();
    platform::CaptureCallbacks callbacks{
        // Fed only while the output is in the mix.
        [mix, output](const void* data, std::size_t bytes, std::int64_t) {
          mix->feed(output, static_cast<const float*>(data), bytes / sizeof(float));
        },
        // An output that vanishes is dropped by the refresh its removal
        // brings; the track goes on on the clock output.
        nullptr};
    auto stream = audio_.openCapture(audio_.monitorOf(output), agg.stream->spec(), kMixPeriod,
                                     std::move(callbacks));
    if (!stream) {
      log_(fmt::format("system mix: cannot capture {}: {}", output, stream.error().toString()));
      continue;
    }
    if (agg.running) {
      if (auto started = (*stream)->start(); !started) {
        log_(fmt::format("system mix: cannot start {}: {}", output, started.error().toString()));
        continue;
      }
    }
    agg.extras[output] = std::move(*stream);
  }
  std::vector<std::string> mixed;
  for (const auto& output : wanted) {
    if (agg.extras.contains(output)) mixed.push_back(output);
  }
  // What a leaving output fed is still mixed, so it is heard to its end.
  for (const auto& output : agg.mixed) {
    if (!contains(mixed, output)) agg.mix->remove(output);
  }
  for (const auto& output : mixed) agg.mix->add(output);
  if (mixed != agg.mixed) {
    agg.mixed = mixed;
    std::string ids = agg.outputUID;
    for (const auto& id : mixed) ids += ", " + id;
    log_("system mix: outputs=[" + ids + "]");
  }
  return {};
}

int AudioDevices::destroyAggregate(std::uint32_t aggID) {
  std::unique_ptr<Aggregate> doomed;
  {
    std::lock_guard lock(mu_);
    auto it = aggregates_.find(aggID);
    if (it == aggregates_.end()) return -1;
    doomed = std::move(it->second);
    aggregates_.erase(it);
  }
  std::lock_guard lock(mixMu_);
  doomed->extras.clear();
  doomed->stream.reset();  // once this returns, nothing is delivered
  return kNoErr;
}

int AudioDevices::createIOProc(std::uint32_t aggID, IOProc proc, std::uint32_t* procID) {
  Aggregate* agg = find(aggID);
  if (agg == nullptr) return -1;
  std::uint32_t id;
  {
    std::lock_guard lock(mu_);
    id = nextProc_++;
  }
  std::lock_guard lock(agg->procMu);
  agg->proc = std::move(proc);
  agg->procID = id;
  *procID = id;
  return kNoErr;
}

int AudioDevices::deviceStart(std::uint32_t aggID, std::uint32_t procID) {
  Aggregate* agg = find(aggID);
  if (agg == nullptr) return -1;
  {
    std::lock_guard lock(agg->procMu);
    if (agg->procID != procID) return -1;
  }
  std::lock_guard lock(mixMu_);
  auto started = agg->stream->start();
  if (!started) return statusOf(started.error());
  agg->running = true;
  for (auto& [output, stream] : agg->extras) {
    // A mixed output that cannot start is dropped by the next refresh.
    if (auto ok = stream->start(); !ok) {
      log_(fmt::format("system mix: cannot start {}: {}", output, ok.error().toString()));
    }
  }
  return kNoErr;
}

int AudioDevices::deviceStop(std::uint32_t aggID, std::uint32_t procID) {
  Aggregate* agg = find(aggID);
  if (agg == nullptr) return -1;
  {
    std::lock_guard lock(agg->procMu);
    if (agg->procID != procID) return -1;
  }
  // The pause quiesces delivery even when the server cannot be told (a
  // failed or lost stream delivers nothing either).
  std::lock_guard lock(mixMu_);
  agg->running = false;
  for (auto& [output, stream] : agg->extras) (void)stream->stop();
  (void)agg->stream->stop();
  return kNoErr;
}

int AudioDevices::destroyIOProc(std::uint32_t aggID, std::uint32_t procID) {
  Aggregate* agg = find(aggID);
  if (agg == nullptr) return -1;
  std::lock_guard lock(agg->procMu);
  if (agg->procID != procID) return -1;
  agg->proc = nullptr;
  agg->procID = 0;
  return kNoErr;
}

std::expected<std::uint32_t, RecorderError> AudioDevices::defaultOutputDeviceID() {
  auto uid = audio_.defaultOutput();
  if (!uid) return std::unexpected(lookupError(uid.error(), "default output device lookup failed"));
  auto device = audio_.output(*uid);
  if (!device) {
    return std::unexpected(lookupError(device.error(), "default output device lookup failed"));
  }
  return device->index + 1;
}

std::expected<std::string, RecorderError> AudioDevices::defaultOutputDeviceUID() {
  auto id = defaultOutputDeviceID();
  if (!id) return std::unexpected(id.error());
  auto all = audio_.outputs();
  if (!all) return std::unexpected(lookupError(all.error(), "default output device UID failed"));
  for (const auto& device : *all) {
    if (device.index + 1 == *id) return device.id;
  }
  return std::unexpected(RecorderError{0, "default output device UID failed"});
}

std::expected<std::string, RecorderError> AudioDevices::deviceName(std::uint32_t deviceID) {
  auto all = audio_.outputs();
  if (!all) return std::unexpected(lookupError(all.error(), "device name lookup failed"));
  for (const auto& device : *all) {
    if (device.index + 1 == deviceID && !device.description.empty()) return device.description;
  }
  return std::unexpected(RecorderError{0, "device name lookup failed"});
}

std::expected<std::uint32_t, RecorderError> AudioDevices::deviceID(const std::string& uid) {
  auto device = audio_.output(uid);
  if (!device)
    return std::unexpected(lookupError(device.error(), "UID→device lookup failed for " + uid));
  return device->index + 1;
}

std::expected<std::vector<std::uint32_t>, RecorderError> AudioDevices::inputStreamChannelCounts(
    std::uint32_t deviceID) {
  if (deviceID == 0)
    return std::unexpected(RecorderError{kInvalidDeviceId, "stream-config: invalid device id"});
  if (deviceID >= kFirstAggregateID) {
    Aggregate* agg = find(deviceID);
    if (agg == nullptr)
      return std::unexpected(RecorderError{-1, "stream-config size query failed"});
    return std::vector<std::uint32_t>{agg->channels};
  }
  auto all = audio_.outputs();
  if (!all) return std::unexpected(lookupError(all.error(), "stream-config size query failed"));
  for (const auto& device : *all) {
    if (device.index + 1 == deviceID) return std::vector<std::uint32_t>{};
  }
  return std::unexpected(RecorderError{-1, "stream-config size query failed"});
}

std::expected<std::vector<std::pair<std::uint32_t, std::string>>, RecorderError>
AudioDevices::outputDevices() {
  auto all = audio_.outputs();
  if (!all) return std::unexpected(lookupError(all.error(), "device-list lookup failed"));
  std::vector<std::pair<std::uint32_t, std::string>> devices;
  for (const auto& device : *all) devices.emplace_back(device.index + 1, device.description);
  return devices;
}

}  // namespace klovi::recorder
