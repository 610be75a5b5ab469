#include "klovi/engine/warmup_snapshot_fetch.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "klovi/json/parser.h"
#include "klovi/model_hub/language_model_source.h"

namespace klovi::engine {
namespace {

// The same cap as the snapshot check reads an index with.
constexpr std::size_t kMaxIndexBytes = 64 * 1024 * 1024;

WarmupError downloadFailure(std::string_view repoId, std::string_view file, const HubError& error) {
  return WarmupError::summaryModel(fmt::format("could not download {} of {}: {} ({})", file, repoId,
                                               describe(error.kind), error.message));
}

// The distinct weight files named by the index's weight_map; none when the
// index is not an object with a non-empty weight_map of strings.
std::optional<std::set<std::string>> weightFiles(platform::FileSystem& fs,
                                                 const std::string& indexPath) {
  // The cache's snapshot entry is a link to its blob: the read follows it.
  auto file = fs.open(indexPath, {.read = true, .nonBlocking = true});
  if (!file) return std::nullopt;
  auto text = (*file)->readAll(kMaxIndexBytes + 1);
  if (!text || text->size() > kMaxIndexBytes) return std::nullopt;
  json::Parser parser({.wideIntegersAsDoubles = false});
  auto root = parser.parse(*text);
  if (!root || !root->isObject()) return std::nullopt;
  std::optional<json::Node> map = root->find("weight_map");
  if (!map || !map->isObject()) return std::nullopt;
  std::set<std::string> files;
  for (const json::Member& field : map->members()) {
    std::optional<std::string_view> file = field.value.stringValue();
    if (!file) return std::nullopt;
    files.emplace(*file);
  }
  if (files.empty()) return std::nullopt;
  return files;
}

[[nodiscard]] std::expected<void, WarmupError> fetchSnapshot(ModelHubClient& client,
                                                             std::string_view repoId) {
  // An on-device id is fetched as the one GGUF file of its mapped build.
  const LanguageModelSource source = LanguageModelSource::forModel(repoId);
  if (source.repository != repoId) {
    if (auto got = client.downloadFile(source.repository, source.filePattern); !got) {
      return std::unexpected(downloadFailure(source.repository, source.filePattern, got.error()));
    }
    return {};
  }
  for (const char* file : {"config.json", "tokenizer.json", "tokenizer_config.json"}) {
    if (auto got = client.downloadFile(repoId, file); !got) {
      return std::unexpected(downloadFailure(repoId, file, got.error()));
    }
  }
  constexpr std::string_view kIndex = "model.safetensors.index.json";
  auto index = client.downloadFile(repoId, kIndex);
  if (!index) {
    if (index.error().kind != HubError::Kind::kNotFound) {
      return std::unexpected(downloadFailure(repoId, kIndex, index.error()));
    }
    // An unsharded model has its weights in one file and no index.
    if (auto got = client.downloadFile(repoId, "model.safetensors"); !got) {
      return std::unexpected(downloadFailure(repoId, "model.safetensors", got.error()));
    }
    return {};
  }
  auto files = weightFiles(client.fileSystem(), *index);
  if (!files) {
    return std::unexpected(WarmupError::summaryModel(
        fmt::format("the weight index of {} names no weight files", repoId)));
  }
  for (const std::string& file : *files) {
    if (auto got = client.downloadFile(repoId, file); !got) {
      return std::unexpected(downloadFailure(repoId, file, got.error()));
    }
  }
  return {};
}

}  // namespace

HubSummaryModelPrefetcher::Fetch hubSnapshotFetch(ModelHubClient& client) {
  return [&client](std::string_view modelId) { return fetchSnapshot(client, modelId); };
}

HubSummaryModelPrefetcher::Fetch lazyHubSnapshotFetch(
    std::function<std::expected<ModelHubClient*, WarmupError>()> makeClient) {
  return [makeClient =
              std::move(makeClient)](std::string_view modelId) -> std::expected<void, WarmupError> {
    auto client = makeClient();
    if (!client) return std::unexpected(std::move(client).error());
    return fetchSnapshot(**client, modelId);
  };
}

}  // namespace klovi::engine
