/*
 * Holds the model list of each provider and refreshes it on background threads. refresh first
 * shows what memory or the cache file has, then starts a fetch unless one for the same endpoint
 * and key is running or was answered recently. The thread posts its answer back to the model's own
 * thread, where land stores it, writes the cache and frees the flight. flights_ owns each flight
 * until then, while inFlight_ points at the current one per provider, so a cancelled flight can
 * still finish in the background.
 */
#include "klovi/app/settings/provider_models_model.h"

#include <QMetaObject>

#include "klovi/app/settings/provider_model_catalog.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

std::string trimmed(const std::string& text) {
  return std::string(platform::unicode::trimWhiteSpace(text));
}

}  // namespace

ProviderModelsModel::ProviderModelsModel(platform::Clock& clock, double freshFor, Fetcher fetcher,
                                         std::optional<ProviderModelCache> cache, QObject* parent)
    : QObject(parent),
      clock_(clock),
      freshFor_(freshFor),
      fetcher_(std::move(fetcher)),
      cache_(std::move(cache)) {}

ProviderModelsModel::~ProviderModelsModel() {
  // The fetch threads touch `this` only through queued calls, which go
  // with the object; stopping and joining them keeps their fetcher (and
  // the engine child it runs) from outliving the model.
  for (auto& flight : flights_) flight->stop.request_stop();
  // Each fetch has been asked to stop before the first join, so their shutdowns overlap instead of
  // adding up.
  for (auto& flight : flights_) {
    if (flight->thread.joinable()) flight->thread.join();
  }
}

// Fills in only what the constructor was not given. The fetcher keeps a reference to client, which
// must therefore outlive the model's fetch threads.
void ProviderModelsModel::attach(ProviderModelCache cache, EngineClient& client) {
  if (!cache_) cache_.emplace(std::move(cache));
  if (!fetcher_) {
    fetcher_ = [&client](const std::string& provider, const Env& env,
                         std::stop_token stop) -> std::optional<ProviderModelsResult> {
      auto answer = client.listModels(provider, env, kEngineWatchdogSeconds, std::move(stop));
      // A run that could not start or was cancelled is no answer at all: the
      // next refresh asks again at once.
      if (!answer) return std::nullopt;
      return std::move(*answer);
    };
  }
}

std::vector<ProviderModelOption> ProviderModelsModel::options(const std::string& provider,
                                                              const std::string& current) const {
  const auto found = fetched_.find(provider);
  static const std::vector<ProviderModelOption> none;
  return ProviderModelCatalog::options(provider, found == fetched_.end() ? none : found->second,
                                       current);
}

bool ProviderModelsModel::hasList(const std::string& provider) const {
  const auto found = fetched_.find(provider);
  return found != fetched_.end() && !found->second.empty();
}

std::optional<std::string> ProviderModelsModel::endpoint(const std::string& provider,
                                                         const KloviSettings& settings) {
  if (provider != "ollama") return std::nullopt;
  std::string text = trimmed(settings.ollamaEndpoint);
  if (text.empty()) text = std::string(KloviSettings::Defaults::ollamaEndpoint);
  return text;
}

// None tells refresh not to fetch at all. Ollama can run without a key, so its blank key comes
// back as an empty string and the fetch goes ahead.
std::optional<std::string> ProviderModelsModel::credential(const std::string& provider,
                                                           const KloviSettings& settings) {
  if (provider == "ollama") return trimmed(settings.ollamaAPIKey);
  std::string key;
  if (provider == "openai") {
    key = trimmed(settings.openaiAPIKey);
  } else if (provider == "anthropic") {
    key = trimmed(settings.anthropicAPIKey);
  } else {
    return std::nullopt;
  }
  if (key.empty()) return std::nullopt;
  return key;
}

// Drops a list that came from another endpoint, so the menu does not offer one server's models for
// another. Without a remembered endpoint there is nothing to drop.
void ProviderModelsModel::adoptEndpoint(const std::string& provider,
                                        const std::optional<std::string>& endpoint) {
  const auto found = fetchedEndpoint_.find(provider);
  if (found == fetchedEndpoint_.end() || found->second == endpoint) return;
  fetchedEndpoint_.erase(found);
  fetched_.erase(provider);
  emit fetchedChanged();
}

void ProviderModelsModel::primeFromCache(const std::string& provider,
                                         const KloviSettings& settings) {
  if (!ProviderModelCatalog::hasMenu(provider)) return;
  const std::optional<std::string> ep = endpoint(provider, settings);
  adoptEndpoint(provider, ep);
  // A list already in memory wins over the file, which may be older.
  if (fetched_.contains(provider) || !cache_) return;
  if (auto entry = cache_->read(provider, ep)) {
    fetched_[provider] = std::move(entry->models);
    fetchedEndpoint_[provider] = ep;
    emit fetchedChanged();
  }
}

// Only unlinks the flight. flights_ keeps it alive until its thread posts back, because that
// thread and the queued call still hold the raw pointer.
void ProviderModelsModel::cancelFlight(const std::string& provider) {
  const auto found = inFlight_.find(provider);
  if (found == inFlight_.end()) return;
  found->second->stop.request_stop();
  inFlight_.erase(found);
}

// done runs at once when no fetch is needed, otherwise when the flight it waits on lands, even a
// cancelled one. Flights still open when the model is destroyed do not call it.
void ProviderModelsModel::refresh(const std::string& provider, const KloviSettings& settings,
                                  Done done) {
  auto finished = [&done] {
    if (done) done();
  };
  if (!ProviderModelCatalog::hasMenu(provider)) return finished();
  primeFromCache(provider, settings);
  const std::optional<std::string> key = credential(provider, settings);
  if (!key || !fetcher_) {
    cancelFlight(provider);
    return finished();
  }
  const std::optional<std::string> ep = endpoint(provider, settings);
  // The separator keeps endpoint and key apart: "ab" with "c" and "a" with "bc" would otherwise
  // give the same token.
  std::string token = ep.value_or("") + '\x01' + *key;

  if (auto found = inFlight_.find(provider);
      found != inFlight_.end() && found->second->token != token) {
    cancelFlight(provider);
  }
  if (auto found = inFlight_.find(provider); found != inFlight_.end()) {
    if (done) found->second->waiters.push_back(std::move(done));
    return;
  }
  // An answer that reports failure counts as an attempt too, so a failing provider is asked again
  // only after freshFor_ seconds or with another endpoint or key.
  if (auto last = lastAttempt_.find(provider);
      last != lastAttempt_.end() && last->second.token == token) {
    const std::chrono::duration<double> since = clock_.now() - last->second.at;
    if (since.count() < freshFor_) return finished();
  }

  auto flight = std::make_unique<Flight>();
  Flight* raw = flight.get();
  raw->generation = ++nextGeneration_;
  raw->token = std::move(token);
  raw->endpoint = ep;
  if (done) raw->waiters.push_back(std::move(done));
  flights_.push_back(std::move(flight));
  inFlight_[provider] = raw;
  // The thread works on its own copies of the environment, fetcher and stop token, and only passes
  // this and raw on. Model state is left to land, so it needs no lock.
  raw->thread = std::jthread([this, raw, provider, env = SettingsModel::envDict(settings),
                              fetcher = fetcher_, stop = raw->stop.get_token()] {
    std::optional<ProviderModelsResult> answer = fetcher(provider, env, stop);
    QMetaObject::invokeMethod(
        this,
        [this, raw, provider, answer = std::move(answer)]() mutable {
          land(provider, raw, std::move(answer));
        },
        Qt::QueuedConnection);
  });
}

void ProviderModelsModel::land(const std::string& provider, Flight* flight,
                               std::optional<ProviderModelsResult> answer) {
  const auto current = inFlight_.find(provider);
  // A cancelled fetch, or one a newer fetch replaced, lands nothing.
  if (!flight->stop.stop_requested() && current != inFlight_.end() && current->second == flight) {
    inFlight_.erase(current);
    if (answer) {
      // Recorded for any answer, good or bad, but not for none, so a run that gave no answer does
      // not hold back the next refresh.
      lastAttempt_[provider] = {flight->token, clock_.now()};
      if (answer->ok) {
        adoptEndpoint(provider, flight->endpoint);
        fetched_[provider] = answer->models;
        fetchedEndpoint_[provider] = flight->endpoint;
        emit fetchedChanged();
        // A cache that cannot be written only costs the list at the next
        // launch; the menu has it now.
        if (cache_) (void)cache_->write(provider, flight->endpoint, answer->models, clock_.now());
      }
    }
  }
  finish(flight);
}

void ProviderModelsModel::finish(Flight* flight) {
  // Taken out before the flight is freed and called last, when neither container holds the flight
  // any more, so a waiter may call refresh again.
  std::vector<Done> waiters = std::move(flight->waiters);
  for (auto it = flights_.begin(); it != flights_.end(); ++it) {
    if (it->get() == flight) {
      // The thread has posted its last act; joining it here is brief.
      std::unique_ptr<Flight> gone = std::move(*it);
      flights_.erase(it);
      if (gone->thread.joinable()) gone->thread.join();
      break;
    }
  }
  for (Done& waiter : waiters) waiter();
}

}  // namespace klovi::app
