// The warm-up's fetch of a summary model snapshot through the model-hub
// client: the configuration and tokenizer files, then the weights that the
// safetensors index names, or the single model.safetensors when the
// repository has no index. Together these make the snapshot complete as
// HubSnapshotResolver judges it.
//
// The returned fetch blocks while it downloads; one call at a time.
#pragma once

#include <functional>

#include "klovi/engine/warmup_summary_prefetcher.h"
#include "klovi/model_hub/model_hub_client.h"

namespace klovi::engine {

// A fetch over `client`, which it calls once per file. Errors: kSummaryModel
// whose description names the file and what went wrong in words the
// warm-up's classes recognise ("network connection", "not found (404)", the
// file system's own reason). `client` must outlive the fetch.
HubSummaryModelPrefetcher::Fetch hubSnapshotFetch(ModelHubClient& client);

// A fetch that makes its client when it is first called (so that a run
// which never downloads never touches the network or the staging folder):
// `makeClient` answers the client, or an error when it cannot be made.
HubSummaryModelPrefetcher::Fetch lazyHubSnapshotFetch(
    std::function<std::expected<ModelHubClient*, WarmupError>()> makeClient);

}  // namespace klovi::engine
