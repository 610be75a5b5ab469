// The --warmup verb: checks the speech model's name, sweeps leftover model
// downloads (quiet mode only), then runs the warm-up with the real speech
// kit (which fetches a missing model), the hub-cache prefetcher, the real clock and the standard
// streams.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "klovi/engine/speech_warmup_kit.h"
#include "klovi/engine/warmup_emitter.h"
#include "klovi/engine/warmup_run.h"
#include "klovi/engine/warmup_snapshot_fetch.h"
#include "klovi/engine/warmup_summary_prefetcher.h"
#include "klovi/model_hub/model_hub_client.h"
#include "klovi/model_hub/speech_model_fetch.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/model_hub/staging_sweep.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/http_client.h"
#include "speech_model_download.h"
#include "verb_flags.h"
#include "verbs.h"

namespace klovi::engine::internal {
namespace {

struct WarmupFields {
  bool jsonProgress = false;
};

// Every other word is ignored, wherever it stands.
constexpr Flag<WarmupFields> kFlags[] = {
    {.name = "--json-progress", .set = switchOn<&WarmupFields::jsonProgress>},
};

std::optional<std::string> homeFolder(platform::Environment& env) {
  std::optional<std::string> home = env.get("HOME");
  if (home && !home->empty()) return home;
  auto fromUsers = env.homeDirectory();
  if (!fromUsers) return std::nullopt;
  return *fromUsers;
}

}  // namespace

int runWarmup(const Operands& operands, EngineServices& services, EngineIo& io) {
  const std::string model =
      services.env.get("SONDREL_MODEL").value_or(std::string(LocalModelResolver::kDefaultModel));
  if (!LocalModelResolver::isValidModelName(model)) {
    return fail(io.err, "warmup: invalid SONDREL_MODEL value", 2);
  }
  WarmupFields fields;
  // Cannot fail: strays are ignored and the one flag is a switch.
  (void)parseFlags(operands, kFlags, fields, Strays::ignored);
  const bool jsonProgress = fields.jsonProgress;
  platform::Clock& clock = services.clock;

  if (!jsonProgress) {
    // Housekeeping only: its outcome and its lines are not this verb's.
    const double now = platform::unixSecondsWithFraction(clock.now());
    (void)ModelDownloadStaging::sweep(
        {}, now, [](std::string_view) {}, services.fs, services.env);
  }

  // The reminder and ticker threads write beside the run's own lines; each
  // line leaves whole, in one write.
  std::mutex errMu;
  const ModelWait::Emit errorLine = [&io, &errMu](std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::lock_guard<std::mutex> lock(errMu);
    io.err << text << std::flush;
  };
  WarmupEmitter emitter([&io](std::string_view line) { io.out << line << std::flush; });

  const std::optional<std::string> home = homeFolder(services.env);
  if (!home) {
    const WarmupError error = WarmupError::modelLock("cannot find the home folder for the models");
    if (jsonProgress) {
      const std::string_view errorClass = warmupErrorClass(error.description);
      emitter.emit({ProgressEvent::Error{std::string(errorClass),
                                         std::string(warmupDisplayMessage(errorClass)),
                                         warmupRetryable(errorClass)}});
    }
    return fail(io.err, "warmup: " + error.description, 1);
  }

  const std::string modelRoot = LocalModelResolver::defaultRoot(services.env);
  std::unique_ptr<SpeechWarmupKit> kit = SpeechWarmupKit::whisper(
      services.env, clock, [&](std::string_view name) -> std::expected<std::string, WarmupError> {
        auto folder = downloadSpeechModel(services, name, modelRoot, errorLine);
        if (!folder) {
          return std::unexpected(
              WarmupError::speechFetch(SpeechModelFetch::warmupSentence(folder.error())));
        }
        return std::move(*folder);
      });
  // The hub client is made only when the summary model must be
  // downloaded: a model already in the cache needs no network at all.
  std::optional<ModelHubClient> client;
  auto makeClient = [&]() -> std::expected<ModelHubClient*, WarmupError> {
    if (client) return &*client;
    std::optional<std::string> staging =
        ModelDownloadStaging::createUserTemporaryDirectory(services.fs, services.env);
    if (!staging) {
      return std::unexpected(
          WarmupError::summaryModel("cannot create the folder for partial model downloads"));
    }
    HubClientOptions options;
    options.hubRoot = *home + "/.cache/huggingface/hub";
    options.stagingDirectory = *staging;
    readHubEnvironment(services.env, options);
    client.emplace(services.http, services.fs, options);
    return &*client;
  };
  HubSummaryModelPrefetcher prefetcher(*home, services.fs, clock, lazyHubSnapshotFetch(makeClient));
  const WarmupRequest request{model, jsonProgress, WarmupPaths::forHome(*home, model)};
  const WarmupParts parts{
      clock, services.fs, *kit, prefetcher, emitter, errorLine, clockWarmupPause(clock)};
  if (auto done = engine::runWarmup(request, parts); !done) {
    return fail(io.err, "warmup: " + done.error().description, 1);
  }
  return 0;
}

}  // namespace klovi::engine::internal
