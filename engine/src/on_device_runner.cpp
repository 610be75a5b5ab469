#include "on_device_runner.h"

#include <string>

#include "klovi/model_hub/hub_snapshot_resolver.h"
#include "klovi/model_hub/model_hub_client.h"
#include "klovi/model_hub/speech_model_fetch.h"
#include "klovi/model_hub/staging_watch.h"
#include "klovi/platform/clock.h"
#include "klovi/summarize_local/local_first_hub_downloader.h"
#include "klovi/summarize_local/model_hub_snapshot_client.h"

namespace klovi::engine::internal {

namespace sz = klovi::summarize;

std::shared_ptr<sz::MLXLLMRunner> onDeviceRunner(EngineServices& services, const sz::LogSink& log) {
  sz::MLXLLMRunner::Dependencies deps;
  deps.environment = &services.env;
  deps.fs = &services.fs;
  deps.clock = &services.clock;
  HubClientOptions hubOptions;
  hubOptions.hubRoot = HubSnapshotResolver::defaultHubRoot(services.env);
  readHubEnvironment(services.env, hubOptions);
  deps.remote = std::make_shared<sz::HubBridge>(std::make_shared<sz::ModelHubSnapshotClient>(
      services.http, hubOptions, services.fs, services.env));
  deps.stagingTracker = [&services, log](const std::string& repoFolder,
                                         const sz::LocalFirstHubDownloader::Operation& operation) {
    // The staging folder must exist before the watch starts, or the first
    // download's partial files go unrecorded; the client uses the same one.
    // Without it the client reports the failure itself.
    (void)ModelDownloadStaging::createUserTemporaryDirectory(services.fs, services.env);
    ModelDownloadStaging::WatchOptions watch;
    watch.log = log;
    return ModelDownloadStaging::watchDownload(repoFolder, std::move(watch), operation, services.fs,
                                               services.env, services.clock);
  };
  deps.errorLine = log;
  return std::make_shared<sz::MLXLLMRunner>(std::move(deps));
}

}  // namespace klovi::engine::internal
