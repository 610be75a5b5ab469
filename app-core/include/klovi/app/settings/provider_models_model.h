// app::ProviderModelsModel: the observable object behind the providers
// screen's model menus. For each provider with a menu ("openai",
// "anthropic", "ollama") it holds the list last fetched, fills it at once
// from the provider model cache, fetches a fresh one through klovi-engine's
// `list-models` when the screen asks, keeps a successful list in the cache
// and answers each menu with the merged options.
//
// At most one fetch runs per provider; a fetch started for an older
// endpoint or key never lands; the same endpoint and key are not asked
// again within `freshFor` seconds of an answer. The request token (endpoint
// and key) lives only in memory and is never logged, shown or written.
//
// Threading: main thread only; fetches run on their own threads and return
// to the main thread through the event loop before they touch the model.
// Destroying the model stops its running fetches and waits for them.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "klovi/app/engine/engine_client.h"
#include "klovi/app/engine/provider_results.h"
#include "klovi/app/settings/klovi_settings.h"
#include "klovi/app/settings/provider_model_cache.h"

namespace klovi::app {

class ProviderModelsModel : public QObject {
  Q_OBJECT

 public:
  using Env = std::map<std::string, std::string>;
  // Runs on a fetch's own thread and blocks. None: there was no answer (the
  // engine could not run, or `stop` was requested).
  using Fetcher = std::function<std::optional<ProviderModelsResult>(
      const std::string& provider, const Env& env, std::stop_token stop)>;
  using Done = std::function<void()>;

  static constexpr double kEngineWatchdogSeconds = 60;

  // Requires: `clock` outlives the model.
  ProviderModelsModel(platform::Clock& clock, double freshFor, Fetcher fetcher = {},
                      std::optional<ProviderModelCache> cache = std::nullopt,
                      QObject* parent = nullptr);
  ~ProviderModelsModel() override;

  // Sets the cache and the fetcher (klovi-engine's list-models through
  // `client`, watchdog 60 s) where none is present yet; a second attach
  // changes nothing. Requires: `client` outlives the model.
  void attach(ProviderModelCache cache, EngineClient& client);

  // The provider's menu for the current model id.
  std::vector<ProviderModelOption> options(const std::string& provider,
                                           const std::string& current) const;
  // Whether a non-empty list is held for the provider.
  bool hasList(const std::string& provider) const;
  // The lists held, by provider.
  const std::map<std::string, std::vector<ProviderModelOption>>& fetched() const {
    return fetched_;
  }

  // Drops a list held for another endpoint, then fills a missing list from
  // the cache (however old).
  void primeFromCache(const std::string& provider, const KloviSettings& settings);

  // Fetches the provider's list unless nothing is to be fetched (no menu,
  // no key for "openai"/"anthropic", no fetcher, or an answer for the same
  // endpoint and key within freshFor), joining a fetch already running with
  // the same endpoint and key and cancelling one with another. `done` runs
  // on the main thread once the fetch started or joined has finished, or
  // at once when nothing is fetched.
  void refresh(const std::string& provider, const KloviSettings& settings, Done done = {});

  // How many fetches this model has started.
  int fetchesStarted() const { return nextGeneration_; }

 signals:
  void fetchedChanged();

 private:
  struct Flight {
    int generation = 0;
    std::string token;
    std::optional<std::string> endpoint;
    std::stop_source stop;
    std::vector<Done> waiters;
    std::jthread thread;
  };

  static std::optional<std::string> endpoint(const std::string& provider,
                                             const KloviSettings& settings);
  static std::optional<std::string> credential(const std::string& provider,
                                               const KloviSettings& settings);
  void adoptEndpoint(const std::string& provider, const std::optional<std::string>& endpoint);
  void cancelFlight(const std::string& provider);
  void land(const std::string& provider, Flight* flight,
            std::optional<ProviderModelsResult> answer);
  void finish(Flight* flight);

  platform::Clock& clock_;
  double freshFor_;
  Fetcher fetcher_;
  std::optional<ProviderModelCache> cache_;
  std::map<std::string, std::vector<ProviderModelOption>> fetched_;
  std::map<std::string, std::optional<std::string>> fetchedEndpoint_;
  std::map<std::string, Flight*> inFlight_;
  // Every flight not yet finished, current or cancelled.
  std::list<std::unique_ptr<Flight>> flights_;
  struct Attempt {
    std::string token;
    std::chrono::system_clock::time_point at;
  };
  std::map<std::string, Attempt> lastAttempt_;
  int nextGeneration_ = 0;
};

}  // namespace klovi::app
