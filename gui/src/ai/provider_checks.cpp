/*
 * Checks a provider's settings by asking the engine on a thread of its own, and keeps one state
 * for each provider. run starts the thread and posts its answer back to this object's thread,
 * where land joins the thread and decides whether the answer still counts. The worker has copies
 * of all it reads, so the members need no lock. An answer is dropped if a newer run or forget has
 * overtaken it, or if the settings have changed since it was asked for.
 */
#include "klovi/gui/ai/provider_checks.h"

#include <QMetaObject>

#include "klovi/app/settings/settings_model.h"

namespace klovi::gui::ai {
namespace {

// Why the engine gave no answer, in words a person reads after kCouldNotRun.
std::string description(const klovi::app::EngineCallError& error) {
  switch (error.kind) {
    case klovi::app::EngineCallError::Kind::cancelled:
      return "the check was cancelled";
    case klovi::app::EngineCallError::Kind::spawnFailed:
      return "couldn't start the Klovi engine: " +
             (error.spawnError ? error.spawnError->reason() : std::string("no reason given"));
    case klovi::app::EngineCallError::Kind::protocol:
      break;
  }
  return "the Klovi engine broke off its answer";
}

}  // namespace

ProviderChecks::ProviderChecks(std::string engineBin, klovi::app::EngineSeams seams,
                               QObject* parent)
    : QObject(parent), engineBin_(std::move(engineBin)), seams_(std::move(seams)) {}

ProviderChecks::~ProviderChecks() {
  // Their answers are posted to this object and go with it; stopping the
  // runs kills their engines, so the joins are short.
  for (auto& flight : flights_) flight->thread.request_stop();
  for (auto& flight : flights_) {
    if (flight->thread.joinable()) flight->thread.join();
  }
}

std::optional<ProviderChecks::State> ProviderChecks::state(const std::string& provider) const {
  const auto found = states_.find(provider);
  if (found == states_.end()) return std::nullopt;
  return found->second;
}

bool ProviderChecks::running(const std::string& provider) const {
  const auto found = states_.find(provider);
  return found != states_.end() && found->second.kind == State::Kind::running;
}

ProviderChecks::State ProviderChecks::stateOf(
    const std::expected<klovi::app::ProviderCheckResult, klovi::app::EngineCallError>& answer) {
  // Two different failures: the engine gave no answer at all, or it answered that the provider's
  // check failed. The second uses the provider's message, or kNoMessage if there is none.
  if (!answer)
    return {State::Kind::failed, std::string(kCouldNotRun) + description(answer.error())};
  if (answer->ok) return {State::Kind::ok, {}};
  return {State::Kind::failed, answer->message.value_or(std::string(kNoMessage))};
}

void ProviderChecks::run(const std::string& provider, const klovi::app::KloviSettings& settings) {
  if (running(provider)) return;
  states_[provider] = State{};
  Env env = klovi::app::SettingsModel::envDict(settings);
  current_ = env;
  // One counter serves all providers: checks of A, B and A again get 1, 2 and 3, and from then on
  // only 3 counts for A.
  const long generation = ++nextGeneration_;
  generation_[provider] = generation;
  auto flight = std::make_unique<Flight>();
  // The flight lives on the heap, so this pointer stays valid when the vector grows. It is in the
  // list before the thread starts, so land can find it.
  Flight* raw = flight.get();
  flights_.push_back(std::move(flight));
  raw->thread = std::jthread([this, raw, provider, generation, epoch = epoch_, bin = engineBin_,
                              seams = seams_, env = std::move(env)](std::stop_token stop) mutable {
    klovi::app::EngineClient client(bin, seams);
    State landed = stateOf(client.checkProvider(provider, env, stop));
    // Queued, so that land runs on this object's thread. Qt drops the call if the object is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, raw, provider, generation, epoch, env = std::move(env),
         landed = std::move(landed)]() mutable {
          land(raw, provider, generation, epoch, env, std::move(landed));
        },
        Qt::QueuedConnection);
  });
  emit changed();
}

void ProviderChecks::land(Flight* flight, const std::string& provider, long generation, long epoch,
                          const Env& asked, State state) {
  // The finished thread is cleared away before the answer is judged, so an outdated answer leaves
  // no flight behind either.
  for (auto it = flights_.begin(); it != flights_.end(); ++it) {
    if (it->get() != flight) continue;
    // The thread has posted its last act: the join is brief.
    std::unique_ptr<Flight> gone = std::move(*it);
    flights_.erase(it);
    if (gone->thread.joinable()) gone->thread.join();
    break;
  }
  const auto newest = generation_.find(provider);
  // After forget an answer fails twice over: its epoch is behind, and its provider's generation is
  // gone unless a new run has set one.
  if (epoch != epoch_ || newest == generation_.end() || newest->second != generation) return;
  if (asked == current_) {
    states_[provider] = std::move(state);
  } else {
    // Connected or refused, it says so of values the row no longer holds.
    states_.erase(provider);
  }
  emit changed();
}

void ProviderChecks::settingsChanged(const klovi::app::KloviSettings& settings) {
  current_ = klovi::app::SettingsModel::envDict(settings);
  const auto before = states_.size();
  // Running checks stay, because land compares the settings they asked with against current_ and
  // drops their state if the two differ.
  std::erase_if(states_,
                [](const auto& entry) { return entry.second.kind != State::Kind::running; });
  if (states_.size() != before) emit changed();
}

void ProviderChecks::forget() {
  // Running engines are not stopped here. Their answers still land, which joins their threads, but
  // the older epoch keeps them from setting a state.
  ++epoch_;
  generation_.clear();
  const bool had = !states_.empty();
  states_.clear();
  if (had) emit changed();
}

}  // namespace klovi::gui::ai
