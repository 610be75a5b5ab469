// The words a library row is written in: where a run came from, how its run
// and summary ended, which provider and model wrote the summary, whether the
// recording was split, and what structured-notes extraction did. The
// recordings history and its screens show them; the ledger reader
// (recordings_ledger.h) derives them from the usage ledger.
//
// Threading: immutable values and pure functions; use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::library {

enum class HistorySource { recording, importText, importAudio, split };
enum class HistoryRunStatus { ok, queued, failed };
enum class HistorySummaryStatus { ok, failed, skipped };
enum class HistorySummaryProvider { openai, anthropic, azure, ollama, localMLX };
enum class HistoryFallbackProvider { openai, anthropic, azure, ollama };

// Raw values ("recording", "import", "import-audio", "split"; "openai", ...,
// "local-mlx"). Parsing is exact and case-sensitive: an unknown text gives
// none.
std::string_view rawValue(HistorySource source);
std::string_view rawValue(HistorySummaryProvider provider);
std::string_view rawValue(HistoryFallbackProvider provider);
std::optional<HistorySource> parseHistorySource(std::string_view raw);
std::optional<HistorySummaryProvider> parseSummaryProvider(std::string_view raw);
std::optional<HistoryFallbackProvider> parseFallbackProvider(std::string_view raw);

// The recording was split into `pieces` recordings; `archived` when the
// original was archived.
struct HistorySplit {
  int pieces = 0;
  bool archived = false;

  friend bool operator==(const HistorySplit&, const HistorySplit&) = default;
};

// The provider and model that wrote a summary.
struct HistorySummaryModel {
  HistorySummaryProvider provider = HistorySummaryProvider::openai;
  std::string model;

  // A model only when `provider` is exactly a provider's raw value and
  // `model` passes isValidModel.
  static std::optional<HistorySummaryModel> make(std::string_view provider, std::string_view model);

  // 1 to 128 bytes, each an ASCII letter or digit or one of . _ : / @ + -
  static bool isValidModel(std::string_view model);

  friend bool operator==(const HistorySummaryModel&, const HistorySummaryModel&) = default;
};

}  // namespace klovi::library
