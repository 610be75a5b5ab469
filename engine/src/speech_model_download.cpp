/*
 * Fetches one speech model through the hub client while a watch follows its partial files. The
 * staging folder comes first, then the client that writes into it, then the watch wrapped around
 * the fetch, whose result is passed back to the caller.
 */
#include "speech_model_download.h"

#include "klovi/model_hub/model_hub_client.h"
#include "klovi/model_hub/speech_model_fetch.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/model_hub/staging_watch.h"

namespace klovi::engine::internal {

std::expected<std::string, SpeechModelFetchError> downloadSpeechModel(
    EngineServices& services, std::string_view model, std::string_view root,
    const ModelDownloadStaging::Log& log) {
  // The watch only records staging files of a folder that exists when it
  // starts; the client writes into the same one.
  std::optional<std::string> staging =
      ModelDownloadStaging::createUserTemporaryDirectory(services.fs, services.env);
  if (!staging) {
    return std::unexpected(
        SpeechModelFetchError{SpeechModelFetchError::Kind::kDownload,
                              "could not fetch speech model " + std::string(model) +
                                  ": cannot create the folder for partial model downloads"});
  }
  HubClientOptions options;
  options.stagingDirectory = *staging;
  // The options have to be complete before the client is constructed from them on the next line.
  readHubEnvironment(services.env, options);
  ModelHubClient client(services.http, services.fs, options);
  ModelDownloadStaging::WatchOptions watch;
  watch.log = log;
  // The lambda borrows the client and the arguments by reference, so it must not be kept beyond
  // this call.
  return ModelDownloadStaging::watchDownload(
      LocalModelResolver::repositoryFolder(root), std::move(watch),
      [&] { return SpeechModelFetch::fetch(client, model, root); }, services.fs, services.env,
      services.clock);
}

}  // namespace klovi::engine::internal
