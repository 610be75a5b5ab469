// The speech-model fetch the verbs hand the speech engine: a model that is
// not on disk comes from the model hub (HF_ENDPOINT and HF_TOKEN of the
// program's environment) into its folder under the model root, through the
// hub client's staging file with the staging watch recording it in the
// staging ledger.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine_entry.h"
#include "klovi/model_hub/speech_model_fetch.h"
#include "klovi/model_hub/staging_sweep.h"

namespace klovi::engine::internal {

// Fetches `model` into its folder under `root` and answers the folder, or
// why not (SpeechModelFetch::fetch's errors; a staging folder that cannot
// be made is a failed download). The watch's lines go to `log`.
[[nodiscard]] std::expected<std::string, SpeechModelFetchError> downloadSpeechModel(
    EngineServices& services, std::string_view model, std::string_view root,
    const ModelDownloadStaging::Log& log);

}  // namespace klovi::engine::internal
