/*
 * Simulates a sound server in memory: devices, playback and recording streams, captures, watches
 * and volume levels live in one State that MemAudioSystem shares with the handles it gives out. A
 * change is made under `mu`, the lock is let go, and then failCaptures and emit run the callbacks
 * on the calling thread under `callbackMu`. Where both mutexes are needed, `callbackMu` is taken
 * first. Audio goes from deliver straight to the running captures of an input. Volume calls work
 * on the playbacks' own levels and on a separate store of remembered levels, which outlives the
 * playbacks.
 */
#include "klovi/platform/mem_audio_system.h"

#include <algorithm>
#include <cmath>

namespace klovi::platform {

// Held by shared_ptr from the system and from each MemCapture and MemWatch, so a handle that
// outlives the system can still lock the mutexes and remove its entry.
struct MemAudioSystem::State {
  // Held while an event or a capture callback runs, and by the destructors
  // of captures and watches: once one has returned, none of its callbacks
  // runs. Never held with `mu`.
  std::mutex callbackMu;
  std::mutex mu;  // guards everything below
  std::vector<AudioDevice> outputs;
  std::vector<AudioDevice> inputs;  // monitors included
  // Empty means there is no default; defaultInput follows the same rule.
  std::string defaultOutput;
  std::string defaultInput;
  std::vector<AudioPlayback> playbacks;
  std::vector<AudioRecording> recordings;
  // One counter numbers outputs, monitors, inputs, playbacks and recordings alike. It starts at 1,
  // which leaves 0 free to mean "no such playback" in playbackOfUID.
  std::uint32_t nextIndex = 1;
  bool connected = true;
  struct Capture {
    std::string input;
    AudioSpec spec;
    CaptureCallbacks callbacks;
    bool running = false;
    // Set by failCaptures and cleared by nothing: a failed capture cannot be started again, even
    // after reconnect(), and a new one has to be opened.
    bool failed = false;
  };
  std::map<std::uint64_t, Capture> captures;
  std::map<std::uint64_t, std::function<void(const AudioEvent&)>> watchers;
  // Keys both captures and watchers. The maps are ordered by it, so callbacks run in the order
  // their owners were registered.
  std::uint64_t nextId = 1;
  // setPlaybackLevel stores its value unclamped, so a level here may lie above 1.0.
  std::map<std::uint32_t, float> levels;    // playback -> its volume
  std::map<std::string, float> remembered;  // volume UID -> remembered level
  // While set, setLevel, rememberLevel and restoreEnded change nothing and report failure; reading
  // levels still works.
  bool refuseVolumeWrites = false;

  // Requires: `mu` held. The playback a volume UID names, or 0.
  std::uint32_t playbackOfUID(const std::string& uid) const {
    for (const auto& playback : playbacks) {
      if (volumeUID(playback.index) == uid) return playback.index;
    }
    return 0;
  }

  // Requires: `mu` held.
  bool runningLocked(const std::string& input) const {
    // One unpaused recording is enough: with two on the same input, pausing one leaves the input
    // running. Captures from openCapture do not count, since the answer comes from `recordings`
    // alone.
    return std::any_of(recordings.begin(), recordings.end(),
                       [&](const AudioRecording& r) { return r.input == input && r.recording; });
  }

  // Requires: `mu` held.
  std::vector<AudioDevice> inputsLocked() const {
    // The running flags are worked out on a copy at each read, so a change to a recording never
    // has to update the stored devices.
    std::vector<AudioDevice> all = inputs;
    for (auto& device : all) device.running = runningLocked(device.id);
    return all;
  }

  // Requires: `mu` held. Whether real input `input` is one (monitors are
  // not reported as inputs, as the server does not).
  bool realInputLocked(const std::string& input) const {
    return std::any_of(inputs.begin(), inputs.end(),
                       [&](const AudioDevice& d) { return d.id == input && d.monitorOf.empty(); });
  }

  // Changes recording `index` by `change` (which may erase it) and raises
  // `kind` for its input, with inputChanged when the input started or
  // stopped running. Requires: `mu` not held.
  template <typename Change>
  void changeRecording(std::uint32_t index, AudioEvent::Kind kind, Change change) {
    // Collected under `mu` but raised after it is released, because emit locks `mu` itself.
    std::vector<AudioEvent> events;
    {
      std::lock_guard lock(mu);
      auto it = std::find_if(recordings.begin(), recordings.end(),
                             [&](const AudioRecording& r) { return r.index == index; });
      if (it == recordings.end()) return;
      // Copied out before the change: `change` may erase the recording, after which `it` must not
      // be used.
      const std::string input = it->input;
      const bool wasRunning = runningLocked(input);
      change(it);
      events.push_back({kind, input});
      // Unpausing the first recording of an input takes it from false to true and adds
      // inputChanged after `kind`. Unpausing a second one goes from true to true and raises `kind`
      // alone.
      if (runningLocked(input) != wasRunning && realInputLocked(input)) {
        events.push_back({AudioEvent::Kind::inputChanged, input});
      }
    }
    emit(events);
  }

  // Reads no member, so it can be called with or without `mu` held.
  AudioError lost() const {
    return AudioError{AudioError::Kind::connection, 0, "the sound server is gone"};
  }

  // Runs every handler for `events`. Requires: `mu` not held.
  void emit(const std::vector<AudioEvent>& events) {
    // Held until the last handler returns, which is what lets a watch's destructor wait for them.
    // The mutex is not recursive, so a handler must not destroy a capture or a watch, stop a
    // capture, deliver audio or make a change that raises events.
    std::lock_guard callbacks(callbackMu);
    // Copied so that `mu` is free while they run and a handler can call queries such as inputs()
    // or recordings(). A watcher added after the change but before this copy still gets the event.
    std::vector<std::function<void(const AudioEvent&)>> handlers;
    {
      std::lock_guard lock(mu);
      for (const auto& [id, handler] : watchers) handlers.push_back(handler);
    }
    // Each event reaches every handler before the next event starts, so all watchers see the same
    // order.
    for (const auto& event : events) {
      for (const auto& handler : handlers) handler(event);
    }
  }

  // Fails every capture of an input `pred` picks. Requires: `mu` not held.
  template <typename Pred>
  void failCaptures(Pred pred, const AudioError& error) {
    std::lock_guard callbacks(callbackMu);
    std::vector<std::function<void(const AudioError&)>> failures;
    {
      std::lock_guard lock(mu);
      for (auto& [id, capture] : captures) {
        // Skipping captures that have already failed means each one reports failure at most once.
        if (capture.failed || !pred(capture.input)) continue;
        // Both flags are set before any callback runs, so running() already answers false inside
        // the failure callback.
        capture.failed = true;
        capture.running = false;
        if (capture.callbacks.failed) failures.push_back(capture.callbacks.failed);
      }
    }
    for (const auto& failed : failures) failed(error);
  }
};

namespace {

// A handle to the entry `id_` in State::captures. The entry is erased only by this destructor, so
// the at(id_) lookups below always find it. The spec and input are copies fixed at opening and are
// read without a lock.
class MemCapture final : public AudioCapture {
 public:
  MemCapture(std::shared_ptr<MemAudioSystem::State> state, std::uint64_t id, AudioSpec spec,
             std::string input)
      : state_(std::move(state)), id_(id), spec_(spec), input_(std::move(input)) {}
  ~MemCapture() override {
    // Taken before `mu`, in the same order as emit, failCaptures and deliver; the reverse order
    // could deadlock with them. Waiting here also means no callback of this capture is still
    // running once it is destroyed.
    std::lock_guard callbacks(state_->callbackMu);
    std::lock_guard lock(state_->mu);
    state_->captures.erase(id_);
  }
  const AudioSpec& spec() const override { return spec_; }
  std::string device() const override { return input_; }
  [[nodiscard]] std::expected<void, AudioError> start() override {
    std::lock_guard lock(state_->mu);
    if (!state_->connected) return std::unexpected(state_->lost());
    auto& capture = state_->captures.at(id_);
    if (capture.failed) {
      return std::unexpected(
          AudioError{AudioError::Kind::refused, 0, "the capture stream has ended"});
    }
    capture.running = true;
    return {};
  }
  [[nodiscard]] std::expected<void, AudioError> stop() override {
    // Waits for a delivery that is running: none follows the return.
    std::lock_guard callbacks(state_->callbackMu);
    std::lock_guard lock(state_->mu);
    // Cleared before the connection is checked, so the capture is stopped even when the call
    // returns the lost-connection error.
    state_->captures.at(id_).running = false;
    if (!state_->connected) return std::unexpected(state_->lost());
    return {};
  }
  bool running() const override {
    std::lock_guard lock(state_->mu);
    const auto& capture = state_->captures.at(id_);
    return capture.running && !capture.failed;
  }

 private:
  std::shared_ptr<MemAudioSystem::State> state_;
  std::uint64_t id_;
  AudioSpec spec_;
  std::string input_;
};

// Keeps a handler registered for as long as it lives. Its destructor waits for handlers that are
// running, so a handler must not destroy its own watch.
class MemWatch final : public AudioWatch {
 public:
  MemWatch(std::shared_ptr<MemAudioSystem::State> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  ~MemWatch() override {
    std::lock_guard callbacks(state_->callbackMu);
    std::lock_guard lock(state_->mu);
    state_->watchers.erase(id_);
  }

 private:
  std::shared_ptr<MemAudioSystem::State> state_;
  std::uint64_t id_;
};

AudioError missing(std::string what) {
  return AudioError{AudioError::Kind::notFound, 0, std::move(what)};
}

}  // namespace

MemAudioSystem::MemAudioSystem() : state_(std::make_shared<State>()) {}
MemAudioSystem::~MemAudioSystem() = default;

void MemAudioSystem::addOutput(AudioDevice device) {
  {
    std::lock_guard lock(state_->mu);
    // The output takes one index and its monitor the next: on a new system the first output is 1,
    // its monitor 2, and the device added after them 3.
    device.index = state_->nextIndex++;
    // The id must match what monitorOf() builds, since removeOutput and setOutputSpec find the
    // monitor by that name: "out" gives "out.monitor".
    AudioDevice monitor{device.id + ".monitor", "Monitor of " + device.description,
                        state_->nextIndex++, device.spec, device.id};
    // Tested before the output is added, as the list is never empty afterwards. If the default is
    // removed while other outputs remain, the next one added does not take its place.
    if (state_->outputs.empty()) state_->defaultOutput = device.id;
    state_->outputs.push_back(device);
    state_->inputs.push_back(std::move(monitor));
  }
  state_->emit({{AudioEvent::Kind::outputAdded, device.id}});
}

void MemAudioSystem::addInput(AudioDevice device) {
  // Kept for the event, because `device` is moved into the list.
  const std::string id = device.id;
  {
    std::lock_guard lock(state_->mu);
    device.index = state_->nextIndex++;
    device.running = false;
    // Tests the default and not the list, which also holds monitors: after one addOutput the list
    // is no longer empty, yet there is still no default input.
    if (state_->defaultInput.empty()) state_->defaultInput = device.id;
    state_->inputs.push_back(std::move(device));
  }
  state_->emit({{AudioEvent::Kind::inputAdded, id}});
}

void MemAudioSystem::removeOutput(const std::string& id) {
  const std::string monitor = monitorOf(id);
  {
    std::lock_guard lock(state_->mu);
    std::erase_if(state_->outputs, [&](const AudioDevice& d) { return d.id == id; });
    std::erase_if(state_->inputs, [&](const AudioDevice& d) { return d.id == monitor; });
    if (state_->defaultOutput == id) state_->defaultOutput.clear();
  }
  // Runs after the monitor has left the list, so an openCapture that comes in between is refused
  // instead of being missed here. Captures of the monitor hear of the loss before the watchers do.
  state_->failCaptures([&](const std::string& input) { return input == monitor; },
                       AudioError{AudioError::Kind::notFound, 0, "capture ended: device gone"});
  state_->emit({{AudioEvent::Kind::outputRemoved, id}, {AudioEvent::Kind::inputRemoved, monitor}});
}

void MemAudioSystem::removeInput(const std::string& id) {
  {
    std::lock_guard lock(state_->mu);
    std::erase_if(state_->inputs, [&](const AudioDevice& d) { return d.id == id; });
    if (state_->defaultInput == id) state_->defaultInput.clear();
  }
  state_->failCaptures([&](const std::string& input) { return input == id; },
                       AudioError{AudioError::Kind::notFound, 0, "capture ended: device gone"});
  state_->emit({{AudioEvent::Kind::inputRemoved, id}});
}

void MemAudioSystem::setDefaultOutput(const std::string& id) {
  {
    // The id is not looked up: the default may name a device that was never added, and an empty id
    // leaves no default.
    std::lock_guard lock(state_->mu);
    state_->defaultOutput = id;
  }
  state_->emit({{AudioEvent::Kind::defaultOutputChanged, id}});
}

void MemAudioSystem::setDefaultInput(const std::string& id) {
  {
    std::lock_guard lock(state_->mu);
    state_->defaultInput = id;
  }
  state_->emit({{AudioEvent::Kind::defaultInputChanged, id}});
}

// The monitor takes on the new spec with its output. Captures already open keep the spec they were
// opened with.
void MemAudioSystem::setOutputSpec(const std::string& id, AudioSpec spec) {
  const std::string monitor = monitorOf(id);
  {
    std::lock_guard lock(state_->mu);
    for (auto& device : state_->outputs) {
      if (device.id == id) device.spec = spec;
    }
    for (auto& device : state_->inputs) {
      if (device.id == monitor) device.spec = spec;
    }
  }
  state_->emit({{AudioEvent::Kind::outputChanged, id}});
}

std::uint32_t MemAudioSystem::play(AudioPlayback playback) {
  {
    std::lock_guard lock(state_->mu);
    playback.index = state_->nextIndex++;
    // Copied, not moved, because the event and the return value still need `playback`.
    state_->playbacks.push_back(playback);
    state_->levels[playback.index] = 1.0f;
  }
  state_->emit({{AudioEvent::Kind::playbackChanged, playback.output}});
  return playback.index;
}

void MemAudioSystem::movePlayback(std::uint32_t index, const std::string& output) {
  std::string old;
  {
    std::lock_guard lock(state_->mu);
    for (auto& playback : state_->playbacks) {
      if (playback.index != index) continue;
      old = playback.output;
      playback.output = output;
    }
  }
  // Events name a device and not a playback, so a move shows as a removal at the old output
  // followed by a change at the new one.
  state_->emit(
      {{AudioEvent::Kind::playbackRemoved, old}, {AudioEvent::Kind::playbackChanged, output}});
}

void MemAudioSystem::stopPlayback(std::uint32_t index) {
  std::string old;
  {
    std::lock_guard lock(state_->mu);
    for (const auto& playback : state_->playbacks) {
      if (playback.index == index) old = playback.output;
    }
    std::erase_if(state_->playbacks, [&](const AudioPlayback& p) { return p.index == index; });
    // The remembered level stays, so restoreEnded can still correct it after the playback is gone.
    state_->levels.erase(index);
  }
  state_->emit({{AudioEvent::Kind::playbackRemoved, old}});
}

std::uint32_t MemAudioSystem::record(AudioRecording recording) {
  const bool unpaused = recording.recording;
  const std::string input = recording.input;
  std::uint32_t index = 0;
  {
    std::lock_guard lock(state_->mu);
    index = state_->nextIndex++;
    recording.index = index;
    // Added paused and then resumed, so that the input's running event
    // comes with it.
    recording.recording = false;
    state_->recordings.push_back(std::move(recording));
  }
  if (!unpaused) {
    state_->emit({{AudioEvent::Kind::recordingChanged, input}});
  } else {
    // Called outside the block above because changeRecording locks `mu` itself.
    state_->changeRecording(index, AudioEvent::Kind::recordingChanged,
                            [](auto it) { it->recording = true; });
  }
  return index;
}

// Setting the value a recording already has still raises recordingChanged, but not inputChanged.
void MemAudioSystem::setRecording(std::uint32_t index, bool recording) {
  state_->changeRecording(index, AudioEvent::Kind::recordingChanged,
                          [recording](auto it) { it->recording = recording; });
}

void MemAudioSystem::stopRecording(std::uint32_t index) {
  // The erase runs under the `mu` that changeRecording holds, so the lambda must not lock it.
  // Removing an input's last unpaused recording also raises inputChanged for a real input.
  state_->changeRecording(index, AudioEvent::Kind::recordingRemoved,
                          [this](auto it) { state_->recordings.erase(it); });
}

void MemAudioSystem::loseConnection() {
  {
    std::lock_guard lock(state_->mu);
    // Cleared before any callback runs, so a failure callback or handler that queries the system
    // already gets the lost-connection error. Captures fail first, then the watchers get
    // connectionLost.
    state_->connected = false;
  }
  state_->failCaptures([](const std::string&) { return true; }, state_->lost());
  state_->emit({{AudioEvent::Kind::connectionLost, ""}});
}

// Raises no event and revives no failed capture. Devices, streams and watches were kept through
// the loss and work on as before.
void MemAudioSystem::reconnect() {
  std::lock_guard lock(state_->mu);
  state_->connected = true;
}

int MemAudioSystem::deliver(const std::string& inputId, const void* data, std::size_t bytes,
                            std::int64_t hostNs) {
  // Covers both the choice of targets and their calls. Otherwise stop() could return between the
  // two and a delivery would still follow it.
  std::lock_guard callbacks(state_->callbackMu);
  std::vector<CaptureData> targets;
  {
    std::lock_guard lock(state_->mu);
    for (const auto& [id, capture] : state_->captures) {
      if (capture.input == inputId && capture.running && !capture.failed && capture.callbacks.data)
        targets.push_back(capture.callbacks.data);
    }
  }
  // Runs on the caller's thread with the caller's own buffer, uncopied. With two captures open on
  // the input and one of them stopped, one callback runs and the result is 1.
  for (const auto& target : targets) target(data, bytes, hostNs);
  return static_cast<int>(targets.size());
}

// Lists the specs in the order the captures were opened. Captures without a data callback are
// included, though deliver does not count them.
std::vector<AudioSpec> MemAudioSystem::runningCaptures(const std::string& inputId) {
  std::lock_guard lock(state_->mu);
  std::vector<AudioSpec> specs;
  for (const auto& [id, capture] : state_->captures) {
    if (capture.input == inputId && capture.running && !capture.failed)
      specs.push_back(capture.spec);
  }
  return specs;
}

std::expected<std::string, AudioError> MemAudioSystem::defaultOutput() {
  std::lock_guard lock(state_->mu);
  if (!state_->connected) return std::unexpected(state_->lost());
  if (state_->defaultOutput.empty()) return std::unexpected(missing("no default output device"));
  return state_->defaultOutput;
}

std::expected<std::string, AudioError> MemAudioSystem::defaultInput() {
  std::lock_guard lock(state_->mu);
  if (!state_->connected) return std::unexpected(state_->lost());
  if (state_->defaultInput.empty()) return std::unexpected(missing("no default input device"));
  return state_->defaultInput;
}

std::expected<std::vector<AudioDevice>, AudioError> MemAudioSystem::outputs() {
  std::lock_guard lock(state_->mu);
  if (!state_->connected) return std::unexpected(state_->lost());
  return state_->outputs;
}

std::expected<std::vector<AudioDevice>, AudioError> MemAudioSystem::inputs() {
  std::lock_guard lock(state_->mu);
  if (!state_->connected) return std::unexpected(state_->lost());
  return state_->inputsLocked();
}

std::expected<AudioDevice, AudioError> MemAudioSystem::output(std::string_view id) {
  // outputs() takes `mu`, so it must not be held here. The search runs on the returned copy, as it
  // does in input().
  auto all = outputs();
  if (!all) return std::unexpected(all.error());
  for (auto& device : *all) {
    if (device.id == id) return device;
  }
  return std::unexpected(missing("no output device " + std::string(id)));
}

std::expected<AudioDevice, AudioError> MemAudioSystem::input(std::string_view id) {
  auto all = inputs();
  if (!all) return std::unexpected(all.error());
  for (auto& device : *all) {
    if (device.id == id) return device;
  }
  return std::unexpected(missing("no input device " + std::string(id)));
}

std::expected<std::vector<AudioPlayback>, AudioError> MemAudioSystem::playbacks() {
  std::lock_guard lock(state_->mu);
  if (!state_->connected) return std::unexpected(state_->lost());
  return state_->playbacks;
}

std::expected<std::vector<AudioRecording>, AudioError> MemAudioSystem::recordings() {
  std::lock_guard lock(state_->mu);
  if (!state_->connected) return std::unexpected(state_->lost());
  return state_->recordings;
}

std::expected<AudioInputState, AudioError> MemAudioSystem::inputState() {
  std::lock_guard lock(state_->mu);
  if (!state_->connected) return std::unexpected(state_->lost());
  // Both lists are taken under one lock, so the running flags agree with the recordings. Separate
  // calls to inputs() and recordings() could have a change fall between them.
  return AudioInputState{state_->inputsLocked(), state_->recordings};
}

std::string MemAudioSystem::monitorOf(std::string_view outputId) {
  return std::string(outputId) + ".monitor";
}

// The capture starts out stopped and gets no data until start(). The duration is ignored, and
// `spec` is recorded without being compared with the device's own. Monitors are in the list
// searched, so they can be captured too.
std::expected<std::unique_ptr<AudioCapture>, AudioError> MemAudioSystem::openCapture(
    const std::string& inputId, const AudioSpec& spec, std::chrono::microseconds,
    CaptureCallbacks callbacks) {
  std::lock_guard lock(state_->mu);
  if (!state_->connected) return std::unexpected(state_->lost());
  const bool known = std::any_of(state_->inputs.begin(), state_->inputs.end(),
                                 [&](const AudioDevice& d) { return d.id == inputId; });
  if (!known) return std::unexpected(missing("capture " + inputId));
  const std::uint64_t id = state_->nextId++;
  state_->captures[id] = State::Capture{inputId, spec, std::move(callbacks)};
  return std::make_unique<MemCapture>(state_, id, spec, inputId);
}

// The handler hears of later events only; nothing is replayed for devices that already exist. The
// caller must keep the returned watch, as destroying it removes the handler.
std::expected<std::unique_ptr<AudioWatch>, AudioError> MemAudioSystem::watch(
    std::function<void(const AudioEvent&)> handler) {
  std::lock_guard lock(state_->mu);
  if (!state_->connected) return std::unexpected(state_->lost());
  const std::uint64_t id = state_->nextId++;
  state_->watchers[id] = std::move(handler);
  return std::make_unique<MemWatch>(state_, id);
}

// Playback 4 becomes "mem:4". playbackOfUID compares against this same form, so the two stay in
// step.
std::string MemAudioSystem::volumeUID(std::uint32_t index) {
  return "mem:" + std::to_string(index);
}

// Stores the level as given, whatever the connection or refuseVolumeWrites says, and leaves the
// remembered level alone. An unknown index is ignored.
void MemAudioSystem::setPlaybackLevel(std::uint32_t index, float level) {
  std::lock_guard lock(state_->mu);
  if (auto it = state_->levels.find(index); it != state_->levels.end()) it->second = level;
}

std::optional<float> MemAudioSystem::playbackLevel(std::uint32_t index) {
  std::lock_guard lock(state_->mu);
  auto it = state_->levels.find(index);
  if (it == state_->levels.end()) return std::nullopt;
  return it->second;
}

std::optional<float> MemAudioSystem::rememberedLevel(const std::string& deviceUID) {
  std::lock_guard lock(state_->mu);
  auto it = state_->remembered.find(deviceUID);
  if (it == state_->remembered.end()) return std::nullopt;
  return it->second;
}

void MemAudioSystem::refuseVolumeWrites(bool refuse) {
  std::lock_guard lock(state_->mu);
  state_->refuseVolumeWrites = refuse;
}

std::vector<OutputVolumeReading> MemAudioSystem::readDefaultOutput() {
  std::lock_guard lock(state_->mu);
  std::vector<OutputVolumeReading> readings;
  if (!state_->connected) return readings;
  for (const auto& playback : state_->playbacks) {
    const float level = state_->levels[playback.index];
    // A level above 1.0 is left out of the list here, while readLevel would report it through
    // unitClamp. A playback at 1.5 is therefore missing from this result but still has a reading
    // by UID.
    if (level > 1.0f) continue;
    readings.push_back({volumeUID(playback.index), unitClamp(level)});
  }
  return readings;
}

std::optional<float> MemAudioSystem::readLevel(const std::string& deviceUID) {
  std::lock_guard lock(state_->mu);
  // A lost connection and an unknown UID both become 0, so the caller gets the same empty result
  // for either.
  const std::uint32_t index = state_->connected ? state_->playbackOfUID(deviceUID) : 0;
  if (index == 0) return std::nullopt;
  return unitClamp(state_->levels[index]);
}

std::optional<float> MemAudioSystem::setLevel(float level, const std::string& deviceUID) {
  std::lock_guard lock(state_->mu);
  const std::uint32_t index = state_->connected ? state_->playbackOfUID(deviceUID) : 0;
  if (index == 0 || state_->refuseVolumeWrites) return std::nullopt;
  state_->levels[index] = unitClamp(level);
  // The server remembers what was set last for the application, as
  // PulseAudio's stream-restore does.
  state_->remembered[deviceUID] = unitClamp(level);
  return state_->levels[index];
}

// Needs no live playback: any UID gets an entry, so a level can be remembered for a stream that
// has ended.
bool MemAudioSystem::rememberLevel(const std::string& deviceUID, float level) {
  std::lock_guard lock(state_->mu);
  if (!state_->connected || state_->refuseVolumeWrites) return false;
  state_->remembered[deviceUID] = unitClamp(level);
  return true;
}

std::vector<std::optional<float>> MemAudioSystem::readLevels(
    const std::vector<std::string>& deviceUIDs) {
  std::vector<std::optional<float>> levels;
  // Each call locks `mu` for itself, so the results match the UIDs in number and order but are not
  // one snapshot.
  for (const auto& uid : deviceUIDs) levels.push_back(readLevel(uid));
  return levels;
}

OutputVolumeWriteResult MemAudioSystem::setLevels(const std::vector<OutputVolumeWrite>& writes) {
  // Each pass adds one entry to `levels` and one to `moved`, so both line up with `writes` by
  // position.
  OutputVolumeWriteResult result;
  for (const auto& write : writes) {
    if (write.expected) {
      const auto current = readLevel(write.deviceUID);
      // With 0.50 expected, a tolerance of 0.02 and a current level of 0.30, the difference of
      // 0.20 means something else moved it: the write is skipped and `moved` gets 0.30. A UID with
      // no reading passes on to setLevel, which returns empty.
      if (current && std::fabs(*current - *write.expected) > write.tolerance) {
        result.levels.emplace_back();
        result.moved.push_back(current);
        continue;
      }
    }
    result.moved.emplace_back();
    result.levels.push_back(setLevel(write.level, write.deviceUID));
    // Must follow setLevel, which remembers the level it sets. Writing 0.2 with 0.8 to be
    // remembered leaves the playback at 0.2 and the store at 0.8. One failure here marks the whole
    // result.
    if (result.levels.back() && !rememberLevel(write.deviceUID, write.remembered)) {
      result.remembered = false;
    }
  }
  return result;
}

OutputVolumeEndedOutcome MemAudioSystem::restoreEnded(const OutputVolumeEnded& ended) {
  std::lock_guard lock(state_->mu);
  if (!state_->connected || state_->refuseVolumeWrites) return OutputVolumeEndedOutcome::refused;
  auto it = state_->remembered.find(ended.deviceUID);
  // Nothing remembered means nothing to put back; no entry is created.
  if (it == state_->remembered.end()) return OutputVolumeEndedOutcome::done;
  const float level = unitClamp(ended.level);
  // With `lowered` at 0.2, a tolerance of 0.01 and `level` at 0.8, a remembered 0.2 goes back to
  // 0.8, while 0.5 was set by something else since and stays. Without `lowered`, the store can
  // only be raised: 0.5 becomes 0.8, but 0.9 stays.
  const bool lowered = ended.lowered
                           ? std::fabs(it->second - unitClamp(*ended.lowered)) <= ended.tolerance
                           : it->second < level;
  if (lowered) it->second = level;
  return OutputVolumeEndedOutcome::done;
}

std::vector<OutputVolumeReading> MemAudioSystem::restoreStarted(const OutputVolumeStarted&) {
  // There is never anything to restore here: play() starts each playback at 1.0 and does not apply
  // a remembered level.
  return {};
}

}  // namespace klovi::platform
