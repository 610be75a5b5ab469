// The AudioSystem over PulseAudio's client library with its threaded main
// loop. Everything that touches the library runs with the main loop's lock
// held; stream and event callbacks run on the loop's thread, which holds that
// lock while it calls them, so a caller holding the lock knows no callback
// runs meanwhile. That is what lets AudioCapture::stop() and the destructors
// promise that no callback follows them. The library itself is opened by the
// first call that needs the server (pulse_library.h), so that making the
// AudioSystem costs a program's start nothing.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "klovi/platform/audio_system.h"
#include "output_volume_pulse.h"
#include "pulse_values.h"

namespace klovi::platform {
namespace {

using pulse::deviceOf;
using pulse::errorFrom;
using pulse::LoopLock;
using pulse::notFound;
using pulse::paFormatOf;
using pulse::propertyOf;

// How much later than its latest possible capture time a frame may be
// stamped before its stamps are rebased: more than a delivery's wake-up
// jitter, less than the 20 ms a writer takes for the clocks' jitter.
constexpr std::int64_t kStampSlackNs = 10'000'000;

std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class PulseAudioSystem;

class PulseCapture final : public AudioCapture {
 public:
  PulseCapture(PulseAudioSystem& system, AudioSpec spec, CaptureCallbacks callbacks)
      : system_(system), spec_(spec), callbacks_(std::move(callbacks)) {}
  ~PulseCapture() override;

  // Requires: the loop lock held.
  [[nodiscard]] std::expected<void, AudioError> connect(pa_context* ctx, const std::string& inputId,
                                                        std::chrono::microseconds period);

  const AudioSpec& spec() const override { return spec_; }
  std::string device() const override;
  [[nodiscard]] std::expected<void, AudioError> start() override;
  [[nodiscard]] std::expected<void, AudioError> stop() override;
  bool running() const override;

 private:
  static void onRead(pa_stream* stream, std::size_t, void* self);
  static void onState(pa_stream* stream, void* self);
  static void onOverflow(pa_stream*, void* self) {
    static_cast<PulseCapture*>(self)->rebase_ = true;
  }
  [[nodiscard]] std::expected<void, AudioError> cork(bool paused);
  // Requires: the loop lock held. The time the newest frame took from the
  // device to us, by the stream's last timing update.
  std::int64_t latencyNs(pa_stream* stream) const;

  PulseAudioSystem& system_;
  AudioSpec spec_;
  CaptureCallbacks callbacks_;
  pa_stream* stream_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::size_t frameBytes_ = 1;
  // All below under the loop lock.
  bool running_ = false;
  bool failed_ = false;
  bool closing_ = false;
  bool ready_ = false;
  bool rebase_ = true;
  std::int64_t baseNs_ = 0;
  std::int64_t baseLatencyNs_ = 0;  // latencyNs() when the base was taken
  std::uint64_t framesSinceBase_ = 0;
};

class PulseWatch;

class PulseAudioSystem final : public AudioSystem {
 public:
  PulseAudioSystem(std::string server, std::string clientName, std::string cookieFile)
      : server_(std::move(server)),
        clientName_(std::move(clientName)),
        cookieFile_(std::move(cookieFile)) {}

  ~PulseAudioSystem() override {
    if (loop_ == nullptr) return;
    if (started_) pulse::lib().pa_threaded_mainloop_stop(loop_);
    if (ctx_ != nullptr) {
      pulse::lib().pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pulse::lib().pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pulse::lib().pa_context_disconnect(ctx_);
      pulse::lib().pa_context_unref(ctx_);
    }
    pulse::lib().pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop() { return loop_; }

  [[nodiscard]] std::expected<std::string, AudioError> defaultOutput() override {
    if (auto ok = ensureLoop(); !ok) return std::unexpected(ok.error());
    LoopLock lock(loop_);
    if (auto ok = ensureConnected(); !ok) return std::unexpected(ok.error());
    if (auto ok = refreshServerInfo(); !ok) return std::unexpected(ok.error());
    if (defaultSink_.empty()) return std::unexpected(notFound("no default output device"));
    return defaultSink_;
  }

  [[nodiscard]] std::expected<std::string, AudioError> defaultInput() override {
    if (auto ok = ensureLoop(); !ok) return std::unexpected(ok.error());
    LoopLock lock(loop_);
    if (auto ok = ensureConnected(); !ok) return std::unexpected(ok.error());
    if (auto ok = refreshServerInfo(); !ok) return std::unexpected(ok.error());
    if (defaultSource_.empty()) return std::unexpected(notFound("no default input device"));
    return defaultSource_;
  }

  [[nodiscard]] std::expected<std::vector<AudioDevice>, AudioError> outputs() override {
    if (auto ok = ensureLoop(); !ok) return std::unexpected(ok.error());
    LoopLock lock(loop_);
    if (auto ok = ensureConnected(); !ok) return std::unexpected(ok.error());
    return listSinks();
  }

  [[nodiscard]] std::expected<std::vector<AudioDevice>, AudioError> inputs() override {
    if (auto ok = ensureLoop(); !ok) return std::unexpected(ok.error());
    LoopLock lock(loop_);
    if (auto ok = ensureConnected(); !ok) return std::unexpected(ok.error());
    return listSources();
  }

  [[nodiscard]] std::expected<AudioDevice, AudioError> output(std::string_view id) override {
    auto all = outputs();
    if (!all) return std::unexpected(all.error());
    for (auto& device : *all) {
      if (device.id == id) return device;
    }
    return std::unexpected(notFound("no output device " + std::string(id)));
  }

  [[nodiscard]] std::expected<AudioDevice, AudioError> input(std::string_view id) override {
    auto all = inputs();
    if (!all) return std::unexpected(all.error());
    for (auto& device : *all) {
      if (device.id == id) return device;
    }
    return std::unexpected(notFound("no input device " + std::string(id)));
  }

  [[nodiscard]] std::expected<std::vector<AudioPlayback>, AudioError> playbacks() override {
    if (auto ok = ensureLoop(); !ok) return std::unexpected(ok.error());
    LoopLock lock(loop_);
    if (auto ok = ensureConnected(); !ok) return std::unexpected(ok.error());
    return listSinkInputs();
  }

  [[nodiscard]] std::expected<std::vector<AudioRecording>, AudioError> recordings() override {
    if (auto ok = ensureLoop(); !ok) return std::unexpected(ok.error());
    LoopLock lock(loop_);
    if (auto ok = ensureConnected(); !ok) return std::unexpected(ok.error());
    return listSourceOutputs();
  }

  [[nodiscard]] std::expected<AudioInputState, AudioError> inputState() override {
    if (auto ok = ensureLoop(); !ok) return std::unexpected(ok.error());
    LoopLock lock(loop_);
    if (auto ok = ensureConnected(); !ok) return std::unexpected(ok.error());
    AudioInputState state;
    state.inputs.reserve(sources_.size());
    for (const auto& [index, device] : sources_) state.inputs.push_back(device);
    state.recordings.reserve(recordings_.size());
    for (const auto& [index, recording] : recordings_) state.recordings.push_back(recording);
    return state;
  }

  std::string monitorOf(std::string_view outputId) override {
    return std::string(outputId) + ".monitor";
  }

  [[nodiscard]] std::expected<std::unique_ptr<AudioCapture>, AudioError> openCapture(
      const std::string& inputId, const AudioSpec& spec, std::chrono::microseconds period,
      CaptureCallbacks callbacks) override {
    if (auto ok = ensureLoop(); !ok) return std::unexpected(ok.error());
    auto capture = std::make_unique<PulseCapture>(*this, spec, std::move(callbacks));
    {
      LoopLock lock(loop_);
      if (auto ok = ensureConnected(); !ok) return std::unexpected(ok.error());
      if (auto ok = capture->connect(ctx_, inputId, period); !ok) {
        return std::unexpected(ok.error());
      }
    }
    return capture;
  }

  [[nodiscard]] std::expected<std::unique_ptr<AudioWatch>, AudioError> watch(
      std::function<void(const AudioEvent&)> handler) override;

  std::vector<OutputVolumeReading> readDefaultOutput() override {
    if (!ensureLoop()) return {};
    LoopLock lock(loop_);
    if (!ensureConnected()) return {};
    return pulse::readPlaybackVolumes(loop_, ctx_, cookie_);
  }

  std::optional<float> readLevel(const std::string& deviceUID) override {
    if (!ensureLoop()) return std::nullopt;
    LoopLock lock(loop_);
    if (!ensureConnected()) return std::nullopt;
    return pulse::readPlaybackLevel(loop_, ctx_, cookie_, deviceUID);
  }

  std::optional<float> setLevel(float level, const std::string& deviceUID) override {
    if (!ensureLoop()) return std::nullopt;
    LoopLock lock(loop_);
    if (!ensureConnected()) return std::nullopt;
    return pulse::setPlaybackLevel(loop_, ctx_, cookie_, level, deviceUID);
  }

  bool rememberLevel(const std::string& deviceUID, float level) override {
    if (!ensureLoop()) return false;
    LoopLock lock(loop_);
    if (!ensureConnected()) return false;
    return pulse::rememberPlaybackLevel(loop_, ctx_, cookie_, deviceUID, level, restoreStore());
  }

  std::vector<std::optional<float>> readLevels(
      const std::vector<std::string>& deviceUIDs) override {
    if (!ensureLoop()) return std::vector<std::optional<float>>(deviceUIDs.size());
    LoopLock lock(loop_);
    if (!ensureConnected()) return std::vector<std::optional<float>>(deviceUIDs.size());
    return pulse::readPlaybackLevels(loop_, ctx_, cookie_, deviceUIDs);
  }

  OutputVolumeWriteResult setLevels(const std::vector<OutputVolumeWrite>& writes) override {
    const OutputVolumeWriteResult none{std::vector<std::optional<float>>(writes.size()),
                                       std::vector<std::optional<float>>(writes.size()), false};
    if (!ensureLoop()) return none;
    LoopLock lock(loop_);
    if (!ensureConnected()) return none;
    return pulse::setPlaybackLevels(loop_, ctx_, cookie_, writes, restoreStore());
  }

  OutputVolumeEndedOutcome restoreEnded(const OutputVolumeEnded& ended) override {
    if (!ensureLoop()) return OutputVolumeEndedOutcome::refused;
    LoopLock lock(loop_);
    if (!ensureConnected()) return OutputVolumeEndedOutcome::refused;
    return pulse::restoreEndedPlayback(loop_, ctx_, cookie_, ended, restoreStore());
  }

  std::vector<OutputVolumeReading> restoreStarted(const OutputVolumeStarted& started) override {
    if (!ensureLoop()) return {};
    LoopLock lock(loop_);
    if (!ensureConnected()) return {};
    return pulse::restoreStartedPlayback(loop_, ctx_, cookie_, started);
  }

  // Requires: the loop lock held. Waits for `op` to finish; false when the
  // connection failed meanwhile.
  bool await(pa_operation* op) {
    if (op == nullptr) return false;
    while (pulse::lib().pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      pulse::lib().pa_threaded_mainloop_wait(loop_);
    const bool done = pulse::lib().pa_operation_get_state(op) == PA_OPERATION_DONE;
    pulse::lib().pa_operation_unref(op);
    return done;
  }

  void removeWatcher(std::uint64_t id) {
    LoopLock lock(loop_);
    watchers_.erase(id);
  }

 private:
  // Loads the library and makes the main loop the first time; every call
  // that reaches the server goes through here before it takes the loop lock.
  // loop_ is set once, under loopMutex_, and never changes after.
  [[nodiscard]] std::expected<void, AudioError> ensureLoop() {
    std::lock_guard lock(loopMutex_);
    if (loop_ != nullptr) return {};
    auto library = pulse::load();
    if (!library) return std::unexpected(library.error());
    loop_ = (*library)->pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
      return std::unexpected(AudioError{AudioError::Kind::connection, PA_ERR_INTERNAL,
                                        "cannot make the sound server's event loop"});
    }
    return {};
  }

  // Requires: the loop lock held.
  pulse::RestoreStore restoreStore() { return {sessionManager_, &seenLevels_, &sinkInputChanges_}; }

  // Requires: the loop lock held (the loop thread's callbacks hold it).
  // On a server whose session manager remembers every stream volume, the
  // level each application's next stream starts from is its streams' last.
  // A new stream shows a stand-in volume (silence) until the session
  // manager has given it the remembered one, which it has by the time the
  // stream plays: a stream's volume counts once it has played.
  void seeLevel(const pa_sink_input_info& info) {
    if (!sessionManager_ || info.has_volume == 0) return;
    if (info.corked == 0) {
      played_.insert(info.index);
    } else if (!played_.contains(info.index)) {
      return;
    }
    const std::string entry = propertyOf(info.proplist, "module-stream-restore.id");
    if (!entry.empty()) seenLevels_[entry] = {info.volume, info.channel_map};
  }

  // Requires: the loop lock held (or the loop not yet started).
  [[nodiscard]] std::expected<void, AudioError> ensureConnected() {
    if (!started_) {
      if (pulse::lib().pa_threaded_mainloop_start(loop_) < 0) {
        return std::unexpected(AudioError{AudioError::Kind::connection, PA_ERR_INTERNAL,
                                          "cannot start the sound server's event thread"});
      }
      started_ = true;
    }
    if (ctx_ != nullptr && pulse::lib().pa_context_get_state(ctx_) == PA_CONTEXT_READY) {
      if (kept_) return {};
      // A subscription or a listing failed on this connection: the kept
      // lists may miss something until both have gone through.
      return subscribeAndList();
    }
    if (ctx_ != nullptr) dropContext();
    // Another server (or the same one again) numbers its objects afresh.
    sources_.clear();
    recordings_.clear();
    ctx_ = pulse::lib().pa_context_new(pulse::lib().pa_threaded_mainloop_get_api(loop_),
                                       clientName_.c_str());
    if (ctx_ == nullptr) {
      return std::unexpected(AudioError{AudioError::Kind::connection, PA_ERR_INTERNAL,
                                        "cannot make a sound server context"});
    }
    // The library reads the cookie when it connects, and makes the file when
    // it is missing.
    if (!cookieFile_.empty() &&
        pulse::lib().pa_context_load_cookie_from_file(ctx_, cookieFile_.c_str()) < 0) {
      AudioError error = errorFrom(ctx_, "cookie " + cookieFile_);
      error.kind = AudioError::Kind::connection;
      dropContext();
      return std::unexpected(error);
    }
    pulse::lib().pa_context_set_state_callback(ctx_, &PulseAudioSystem::onContextState, this);
    if (pulse::lib().pa_context_connect(ctx_, server_.empty() ? nullptr : server_.c_str(),
                                        PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      AudioError error = errorFrom(ctx_, "connect");
      error.kind = AudioError::Kind::connection;
      dropContext();
      return std::unexpected(error);
    }
    for (;;) {
      const pa_context_state_t state = pulse::lib().pa_context_get_state(ctx_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        AudioError error = errorFrom(ctx_, "connect");
        error.kind = AudioError::Kind::connection;
        dropContext();
        return std::unexpected(error);
      }
      pulse::lib().pa_threaded_mainloop_wait(loop_);
    }
    lostReported_ = false;
    pulse::lib().pa_context_set_subscribe_callback(ctx_, &PulseAudioSystem::onSubscription, this);
    return subscribeAndList();
  }

  // Requires: the loop lock held, ctx_ ready. Subscribes before listing, so
  // that every change after a listing arrives as an event; the events'
  // answers come after the listing's, as the server answers in order.
  [[nodiscard]] std::expected<void, AudioError> subscribeAndList() {
    kept_ = false;
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
        PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
    if (!await(pulse::lib().pa_context_subscribe(ctx_, mask, &PulseAudioSystem::onSuccess, this))) {
      return std::unexpected(errorFrom(ctx_, "subscribe"));
    }
    if (auto ok = refreshServerInfo(); !ok) return ok;
    if (auto sinks = listSinks(); !sinks) return std::unexpected(sinks.error());
    if (auto sources = listSources(); !sources) return std::unexpected(sources.error());
    if (auto inputs = listSinkInputs(); !inputs) return std::unexpected(inputs.error());
    if (auto outputs = listSourceOutputs(); !outputs) return std::unexpected(outputs.error());
    kept_ = true;
    return {};
  }

  // Requires: the loop lock held.
  void dropContext() {
    pulse::lib().pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pulse::lib().pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pulse::lib().pa_context_disconnect(ctx_);
    pulse::lib().pa_context_unref(ctx_);
    ctx_ = nullptr;
    kept_ = false;
  }

  // Requires: the loop lock held.
  [[nodiscard]] std::expected<void, AudioError> refreshServerInfo() {
    if (!await(
            pulse::lib().pa_context_get_server_info(ctx_, &PulseAudioSystem::onServerInfo, this))) {
      return std::unexpected(errorFrom(ctx_, "server info"));
    }
    return {};
  }

  struct Listing {
    PulseAudioSystem* self;
    std::vector<AudioDevice> devices;
  };

  [[nodiscard]] std::expected<std::vector<AudioDevice>, AudioError> listSinks() {
    Listing listing{this, {}};
    if (!await(pulse::lib().pa_context_get_sink_info_list(ctx_, &PulseAudioSystem::onSinkListed,
                                                          &listing))) {
      return std::unexpected(errorFrom(ctx_, "output list"));
    }
    return std::move(listing.devices);
  }

  [[nodiscard]] std::expected<std::vector<AudioDevice>, AudioError> listSources() {
    Listing listing{this, {}};
    if (!await(pulse::lib().pa_context_get_source_info_list(ctx_, &PulseAudioSystem::onSourceListed,
                                                            &listing))) {
      return std::unexpected(errorFrom(ctx_, "input list"));
    }
    return std::move(listing.devices);
  }

  struct PlaybackListing {
    PulseAudioSystem* self;
    std::vector<AudioPlayback> playbacks;
  };

  // Requires: the loop lock held.
  [[nodiscard]] std::expected<std::vector<AudioPlayback>, AudioError> listSinkInputs() {
    PlaybackListing listing{this, {}};
    if (!await(pulse::lib().pa_context_get_sink_input_info_list(
            ctx_, &PulseAudioSystem::onSinkInputListed, &listing))) {
      return std::unexpected(errorFrom(ctx_, "playback list"));
    }
    return std::move(listing.playbacks);
  }

  // Requires: the loop lock held (the loop thread holds it in callbacks).
  AudioPlayback playbackOf(const pa_sink_input_info& info) {
    AudioPlayback playback;
    playback.index = info.index;
    if (auto it = sinkNames_.find(info.sink); it != sinkNames_.end()) playback.output = it->second;
    playback.playing = info.corked == 0;
    if (const char* pid =
            pulse::lib().pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
      playback.processId = std::strtoll(pid, nullptr, 10);
    }
    if (const char* name = pulse::lib().pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME)) {
      playback.application = name;
    }
    return playback;
  }

  struct RecordingListing {
    PulseAudioSystem* self;
    std::vector<AudioRecording> recordings;
  };

  // Requires: the loop lock held.
  [[nodiscard]] std::expected<std::vector<AudioRecording>, AudioError> listSourceOutputs() {
    RecordingListing listing{this, {}};
    if (!await(pulse::lib().pa_context_get_source_output_info_list(
            ctx_, &PulseAudioSystem::onSourceOutputListed, &listing))) {
      return std::unexpected(errorFrom(ctx_, "recording list"));
    }
    return std::move(listing.recordings);
  }

  // Requires: the loop lock held (the loop thread holds it in callbacks).
  AudioRecording recordingOf(const pa_source_output_info& info) {
    AudioRecording recording;
    recording.index = info.index;
    if (auto it = sources_.find(info.source); it != sources_.end()) recording.input = it->second.id;
    recording.recording = info.corked == 0;
    const std::string pid = propertyOf(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    recording.processId = std::strtoll(pid.c_str(), nullptr, 10);
    recording.binary = propertyOf(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    recording.applicationId = propertyOf(info.proplist, PA_PROP_APPLICATION_ID);
    recording.application = propertyOf(info.proplist, PA_PROP_APPLICATION_NAME);
    return recording;
  }

  static void onSourceOutputListed(pa_context*, const pa_source_output_info* info, int eol,
                                   void* raw) {
    auto* listing = static_cast<RecordingListing*>(raw);
    if (eol == 0 && info != nullptr) {
      AudioRecording recording = listing->self->recordingOf(*info);
      listing->self->recordings_[info->index] = recording;
      listing->recordings.push_back(std::move(recording));
    }
    pulse::lib().pa_threaded_mainloop_signal(listing->self->loop_, 0);
  }

  static void onSourceOutputEvent(pa_context*, const pa_source_output_info* info, int eol,
                                  void* raw) {
    auto* self = static_cast<PulseAudioSystem*>(raw);
    if (eol != 0 || info == nullptr) return;
    AudioRecording recording = self->recordingOf(*info);
    const std::string input = recording.input;
    auto it = self->recordings_.find(info->index);
    const bool moved = it != self->recordings_.end() && it->second.input != input;
    const std::string left = moved ? it->second.input : "";
    // The kept list changes before any handler hears of it.
    self->recordings_[info->index] = std::move(recording);
    if (moved) self->emit(AudioEvent::Kind::recordingRemoved, left);
    self->emit(AudioEvent::Kind::recordingChanged, input);
  }

  static void onSinkInputListed(pa_context*, const pa_sink_input_info* info, int eol, void* raw) {
    auto* listing = static_cast<PlaybackListing*>(raw);
    if (eol == 0 && info != nullptr) {
      listing->self->seeLevel(*info);
      AudioPlayback playback = listing->self->playbackOf(*info);
      listing->self->playbackOutputs_[info->index] = playback.output;
      listing->playbacks.push_back(std::move(playback));
    }
    pulse::lib().pa_threaded_mainloop_signal(listing->self->loop_, 0);
  }

  static void onSinkInputEvent(pa_context*, const pa_sink_input_info* info, int eol, void* raw) {
    auto* self = static_cast<PulseAudioSystem*>(raw);
    if (eol != 0 || info == nullptr) return;
    self->seeLevel(*info);
    const AudioPlayback playback = self->playbackOf(*info);
    auto it = self->playbackOutputs_.find(info->index);
    // A stream that moved leaves its old output too: both hear of it.
    if (it != self->playbackOutputs_.end() && it->second != playback.output) {
      self->emit(AudioEvent::Kind::playbackRemoved, it->second);
    }
    self->playbackOutputs_[info->index] = playback.output;
    self->emit(AudioEvent::Kind::playbackChanged, playback.output);
  }

  void emit(AudioEvent::Kind kind, const std::string& device) {
    const AudioEvent event{kind, device};
    for (auto& [id, handler] : watchers_) handler(event);
  }

  static void onSuccess(pa_context*, int, void* self) {
    pulse::lib().pa_threaded_mainloop_signal(static_cast<PulseAudioSystem*>(self)->loop_, 0);
  }

  static void onContextState(pa_context* ctx, void* raw) {
    auto* self = static_cast<PulseAudioSystem*>(raw);
    const pa_context_state_t state = pulse::lib().pa_context_get_state(ctx);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !self->lostReported_) {
      self->lostReported_ = true;
      self->emit(AudioEvent::Kind::connectionLost, "");
    }
    pulse::lib().pa_threaded_mainloop_signal(self->loop_, 0);
  }

  // Runs on the loop thread: the defaults are compared with the last ones
  // seen, so each change is reported once whoever asked for the info.
  static void onServerInfo(pa_context*, const pa_server_info* info, void* raw) {
    auto* self = static_cast<PulseAudioSystem*>(raw);
    if (info != nullptr) {
      const std::string sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
      const std::string source =
          info->default_source_name != nullptr ? info->default_source_name : "";
      const bool sinkChanged = self->serverKnown_ && sink != self->defaultSink_;
      const bool sourceChanged = self->serverKnown_ && source != self->defaultSource_;
      self->defaultSink_ = sink;
      self->defaultSource_ = source;
      self->cookie_ = info->cookie;
      // PipeWire's PulseAudio server names itself "PulseAudio (on PipeWire
      // x.y.z)".
      self->sessionManager_ =
          info->server_name != nullptr &&
          std::string_view(info->server_name).find("PipeWire") != std::string_view::npos;
      self->serverKnown_ = true;
      if (sinkChanged) self->emit(AudioEvent::Kind::defaultOutputChanged, sink);
      if (sourceChanged) self->emit(AudioEvent::Kind::defaultInputChanged, source);
    }
    pulse::lib().pa_threaded_mainloop_signal(self->loop_, 0);
  }

  static void onSinkListed(pa_context*, const pa_sink_info* info, int eol, void* raw) {
    auto* listing = static_cast<Listing*>(raw);
    if (eol == 0 && info != nullptr) {
      listing->devices.push_back(deviceOf(*info));
      listing->self->sinkNames_[info->index] = info->name != nullptr ? info->name : "";
    }
    pulse::lib().pa_threaded_mainloop_signal(listing->self->loop_, 0);
  }

  static void onSourceListed(pa_context*, const pa_source_info* info, int eol, void* raw) {
    auto* listing = static_cast<Listing*>(raw);
    if (eol == 0 && info != nullptr) {
      listing->devices.push_back(deviceOf(*info));
      listing->self->sources_[info->index] = listing->devices.back();
    }
    pulse::lib().pa_threaded_mainloop_signal(listing->self->loop_, 0);
  }

  static void onSinkEvent(pa_context*, const pa_sink_info* info, int eol, void* raw) {
    auto* self = static_cast<PulseAudioSystem*>(raw);
    if (eol != 0 || info == nullptr) return;
    const std::string name = info->name != nullptr ? info->name : "";
    const bool known = self->sinkNames_.contains(info->index);
    self->sinkNames_[info->index] = name;
    self->emit(known ? AudioEvent::Kind::outputChanged : AudioEvent::Kind::outputAdded, name);
  }

  // Monitors are outputs' business (outputAdded, outputChanged): only real
  // inputs are reported as inputs here.
  static void onSourceEvent(pa_context*, const pa_source_info* info, int eol, void* raw) {
    auto* self = static_cast<PulseAudioSystem*>(raw);
    if (eol != 0 || info == nullptr) return;
    const std::string name = info->name != nullptr ? info->name : "";
    const bool known = self->sources_.contains(info->index);
    self->sources_[info->index] = deviceOf(*info);
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    self->emit(known ? AudioEvent::Kind::inputChanged : AudioEvent::Kind::inputAdded, name);
  }

  static void onSubscription(pa_context* ctx, pa_subscription_event_type_t type,
                             std::uint32_t index, void* raw) {
    auto* self = static_cast<PulseAudioSystem*>(raw);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    auto drop = [](pa_operation* op) {
      if (op != nullptr) pulse::lib().pa_operation_unref(op);
    };
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      drop(pulse::lib().pa_context_get_server_info(ctx, &PulseAudioSystem::onServerInfo, self));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto it = self->sinkNames_.find(index);
        if (it == self->sinkNames_.end()) return;
        const std::string name = it->second;
        self->sinkNames_.erase(it);
        self->emit(AudioEvent::Kind::outputRemoved, name);
      } else {
        drop(pulse::lib().pa_context_get_sink_info_by_index(ctx, index,
                                                            &PulseAudioSystem::onSinkEvent, self));
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto it = self->playbackOutputs_.find(index);
        const std::string output = it != self->playbackOutputs_.end() ? it->second : "";
        if (it != self->playbackOutputs_.end()) self->playbackOutputs_.erase(it);
        self->sinkInputChanges_.erase(index);
        self->played_.erase(index);
        self->emit(AudioEvent::Kind::playbackRemoved, output);
      } else {
        // Counted before anything else is asked: a volume write waits on
        // it (output_volume_pulse.h).
        ++self->sinkInputChanges_[index];
        pulse::lib().pa_threaded_mainloop_signal(self->loop_, 0);
        drop(pulse::lib().pa_context_get_sink_input_info(
            ctx, index, &PulseAudioSystem::onSinkInputEvent, self));
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto it = self->recordings_.find(index);
        const std::string input = it != self->recordings_.end() ? it->second.input : "";
        if (it != self->recordings_.end()) self->recordings_.erase(it);
        self->emit(AudioEvent::Kind::recordingRemoved, input);
      } else {
        drop(pulse::lib().pa_context_get_source_output_info(
            ctx, index, &PulseAudioSystem::onSourceOutputEvent, self));
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto it = self->sources_.find(index);
        if (it == self->sources_.end()) return;
        const std::string name = it->second.id;
        self->sources_.erase(it);
        self->emit(AudioEvent::Kind::inputRemoved, name);
      } else {
        drop(pulse::lib().pa_context_get_source_info_by_index(
            ctx, index, &PulseAudioSystem::onSourceEvent, self));
      }
    }
  }

  std::string server_;
  std::string clientName_;
  std::string cookieFile_;
  std::mutex loopMutex_;
  pa_threaded_mainloop* loop_ = nullptr;
  bool started_ = false;
  // All below under the loop lock.
  pa_context* ctx_ = nullptr;
  bool lostReported_ = false;
  bool serverKnown_ = false;
  std::string defaultSink_;
  std::string defaultSource_;
  std::uint32_t cookie_ = 0;  // names the server run; a reconnect reads it again
  // The server hands the restore entries to a session manager (PipeWire's):
  // seenLevels_ then keeps, by entry, the level last seen on its streams,
  // which a server restart does not reset.
  bool sessionManager_ = false;
  std::map<std::string, pulse::SeenLevel> seenLevels_;
  // The sink inputs that have played (been uncorked) while they lasted.
  std::set<std::uint32_t> played_;
  // By sink input while it lasts, the change events heard for it.
  std::map<std::uint32_t, std::uint64_t> sinkInputChanges_;
  std::map<std::uint32_t, std::string> sinkNames_;
  // The lists inputState() answers from: filled by the listings, kept by
  // the subscription's events (a removal only by its own event, so that
  // the event can still name what went). kept_: both are complete for ctx_.
  bool kept_ = false;
  std::map<std::uint32_t, AudioDevice> sources_;
  std::map<std::uint32_t, std::string> playbackOutputs_;  // sink input -> its sink's name
  std::map<std::uint32_t, AudioRecording> recordings_;    // source output -> its recording
  std::map<std::uint64_t, std::function<void(const AudioEvent&)>> watchers_;
  std::uint64_t nextWatcher_ = 1;

  friend class PulseCapture;
};

class PulseWatch final : public AudioWatch {
 public:
  PulseWatch(PulseAudioSystem& system, std::uint64_t id) : system_(system), id_(id) {}
  ~PulseWatch() override { system_.removeWatcher(id_); }

 private:
  PulseAudioSystem& system_;
  std::uint64_t id_;
};

std::expected<std::unique_ptr<AudioWatch>, AudioError> PulseAudioSystem::watch(
    std::function<void(const AudioEvent&)> handler) {
  if (auto ok = ensureLoop(); !ok) return std::unexpected(ok.error());
  LoopLock lock(loop_);
  if (auto ok = ensureConnected(); !ok) return std::unexpected(ok.error());
  const std::uint64_t id = nextWatcher_++;
  watchers_[id] = std::move(handler);
  return std::make_unique<PulseWatch>(*this, id);
}

std::expected<void, AudioError> PulseCapture::connect(pa_context* ctx, const std::string& inputId,
                                                      std::chrono::microseconds period) {
  ctx_ = ctx;
  pa_sample_spec ss;
  ss.format = paFormatOf(spec_.format);
  ss.rate = static_cast<std::uint32_t>(std::lround(spec_.rate));
  ss.channels = static_cast<std::uint8_t>(spec_.channels);
  if (!pulse::lib().pa_sample_spec_valid(&ss)) {
    return std::unexpected(
        AudioError{AudioError::Kind::refused, PA_ERR_INVALID, "invalid capture format"});
  }
  frameBytes_ = pulse::lib().pa_frame_size(&ss);
  stream_ = pulse::lib().pa_stream_new(ctx, "klovi capture", &ss, nullptr);
  if (stream_ == nullptr) return std::unexpected(errorFrom(ctx, "new stream"));
  pulse::lib().pa_stream_set_state_callback(stream_, &PulseCapture::onState, this);
  pulse::lib().pa_stream_set_read_callback(stream_, &PulseCapture::onRead, this);
  pulse::lib().pa_stream_set_overflow_callback(stream_, &PulseCapture::onOverflow, this);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  // One delivery per period: each one costs the server, the library and
  // the caller several wake-ups, which a long recording pays all along.
  attr.fragsize = static_cast<std::uint32_t>(pulse::lib().pa_usec_to_bytes(
      static_cast<pa_usec_t>(std::max<std::int64_t>(period.count(), 1000)), &ss));
  // A stream that must not move: when its device goes, the stream fails and
  // its owner decides where to capture next. The source is asked for the
  // period as its latency too (ADJUST_LATENCY): else it delivers in blocks of
  // its own, seconds apart on some sinks, and a stop loses what it holds.
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
  if (pulse::lib().pa_stream_connect_record(stream_, inputId.c_str(), &attr, flags) < 0) {
    return std::unexpected(errorFrom(ctx, "connect capture"));
  }
  for (;;) {
    const pa_stream_state_t state = pulse::lib().pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) {
      ready_ = true;
      return {};
    }
    if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(errorFrom(ctx, "capture " + inputId));
    pulse::lib().pa_threaded_mainloop_wait(system_.loop());
  }
}

PulseCapture::~PulseCapture() {
  if (stream_ == nullptr) return;
  LoopLock lock(system_.loop());
  closing_ = true;
  running_ = false;
  pulse::lib().pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pulse::lib().pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pulse::lib().pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pulse::lib().pa_stream_get_state(stream_)))
    pulse::lib().pa_stream_disconnect(stream_);
  pulse::lib().pa_stream_unref(stream_);
}

std::string PulseCapture::device() const {
  LoopLock lock(system_.loop());
  const char* name = stream_ != nullptr ? pulse::lib().pa_stream_get_device_name(stream_) : nullptr;
  return name != nullptr ? name : "";
}

bool PulseCapture::running() const {
  LoopLock lock(system_.loop());
  return running_ && !failed_;
}

std::expected<void, AudioError> PulseCapture::cork(bool paused) {
  if (failed_ || stream_ == nullptr ||
      pulse::lib().pa_stream_get_state(stream_) != PA_STREAM_READY) {
    return std::unexpected(
        AudioError{AudioError::Kind::refused, PA_ERR_BADSTATE, "the capture stream has ended"});
  }
  if (!system_.await(pulse::lib().pa_stream_cork(
          stream_, paused ? 1 : 0,
          [](pa_stream*, int, void* loop) {
            pulse::lib().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
          },
          system_.loop()))) {
    return std::unexpected(errorFrom(ctx_, paused ? "pause capture" : "start capture"));
  }
  return {};
}

std::expected<void, AudioError> PulseCapture::start() {
  LoopLock lock(system_.loop());
  rebase_ = true;
  running_ = true;
  auto ok = cork(false);
  if (!ok) running_ = false;
  return ok;
}

std::expected<void, AudioError> PulseCapture::stop() {
  LoopLock lock(system_.loop());
  running_ = false;  // the read callback runs under this lock: none follows
  return cork(true);
}

void PulseCapture::onRead(pa_stream* stream, std::size_t, void* raw) {
  auto* self = static_cast<PulseCapture*>(raw);
  for (;;) {
    const std::size_t waiting = pulse::lib().pa_stream_readable_size(stream);
    if (waiting == 0 || waiting == static_cast<std::size_t>(-1)) break;
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pulse::lib().pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    const std::uint64_t frames = bytes / self->frameBytes_;
    if (data != nullptr && self->running_ && !self->closing_ && self->callbacks_.data) {
      // Frames are counted from a base, so the stamps run on as evenly as
      // the device's clock. A base that puts this frame later than it can
      // have been captured (past the slack of the delivery's own timing) is
      // replaced: at the start, after an overflow, and whenever a monitor
      // hands over more than its output played (an output that renders
      // again what it rendered, to mix in a stream that just started,
      // delivers it again: a fragment more than time allows).
      const auto sinceBaseNs = [self] {
        return static_cast<std::int64_t>(static_cast<double>(self->framesSinceBase_) * 1e9 /
                                         self->spec_.rate);
      };
      // The latest time the first frame waiting can have been captured:
      // before the newest one by all the audio waiting (this fragment with
      // it), and the newest one left the device the latency ago. A base
      // is checked against the latency it was taken with: the timing
      // updates' latency moves on its own (a monitor's source latency reads
      // as none until its output's next render after the start, then as
      // the output's buffer, 40 ms here; a transport latency doubles with
      // a slow round trip), and against a newer one the same evenly
      // counted stamps would seem late by the difference and be moved back
      // by it, a step in a track's clock that no audio caused.
      const std::int64_t waitingNs = static_cast<std::int64_t>(
          1e9 * static_cast<double>(waiting / self->frameBytes_) / self->spec_.rate);
      const std::int64_t latency = self->rebase_ ? self->latencyNs(stream) : self->baseLatencyNs_;
      const std::int64_t nowNs = steadyNowNs();
      if (self->rebase_ ||
          self->baseNs_ + sinceBaseNs() > nowNs - waitingNs - latency + kStampSlackNs) {
        self->baseLatencyNs_ = self->rebase_ ? latency : self->latencyNs(stream);
        self->baseNs_ = nowNs - waitingNs - self->baseLatencyNs_;
        self->framesSinceBase_ = 0;
        self->rebase_ = false;
      }
      self->callbacks_.data(data, bytes, self->baseNs_ + sinceBaseNs());
    }
    // A hole (no data) is audio the server never had: time moves on.
    self->framesSinceBase_ += frames;
    pulse::lib().pa_stream_drop(stream);
  }
}

std::int64_t PulseCapture::latencyNs(pa_stream* stream) const {
  // The stream's own latency is no measure of that at the start: until the
  // first timing update after it, it counts from a clock that ran while the
  // stream was paused, and a monitor's first delivery comes when its output
  // next wakes (seconds after the start on an output that played nothing),
  // so it put audio long before it was heard. A monitor hands over what its
  // output renders as it renders it, up to a fragment before it is heard:
  // counting that as captured keeps a track from running past its stop.
  const pa_timing_info* timing = pulse::lib().pa_stream_get_timing_info(stream);
  if (timing == nullptr) return 0;
  return static_cast<std::int64_t>(timing->source_usec + timing->transport_usec) * 1000;
}

void PulseCapture::onState(pa_stream* stream, void* raw) {
  auto* self = static_cast<PulseCapture*>(raw);
  const pa_stream_state_t state = pulse::lib().pa_stream_get_state(stream);
  if (!PA_STREAM_IS_GOOD(state) && self->ready_ && !self->failed_ && !self->closing_) {
    self->failed_ = true;
    self->running_ = false;
    AudioError error = errorFrom(self->ctx_, "capture ended");
    if (pulse::lib().pa_context_get_state(self->ctx_) != PA_CONTEXT_READY) {
      error.kind = AudioError::Kind::connection;
    }
    if (self->callbacks_.failed) self->callbacks_.failed(error);
  }
  pulse::lib().pa_threaded_mainloop_signal(self->system_.loop(), 0);
}

}  // namespace

std::string AudioError::toString() const {
  return message + " (code " + std::to_string(code) + ")";
}

std::unique_ptr<AudioSystem> makePulseAudioSystem(std::string server, std::string clientName,
                                                  std::string cookieFile) {
  return std::make_unique<PulseAudioSystem>(std::move(server), std::move(clientName),
                                            std::move(cookieFile));
}

std::string pulseServerFor(const std::string& pulseServer, const std::string& runtimeDir) {
  if (!pulseServer.empty()) return pulseServer;
  if (!runtimeDir.empty()) return "unix:" + runtimeDir + "/pulse/native";
  return "";
}

}  // namespace klovi::platform
