// The on-device runner double of the summary tests: answers from the sets of
// models "on disk" and writes a fixed text (or fails) for every generation,
// recording the model of each.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/summarize/llm_runner.h"

namespace klovi::summarize::testing {

class ScriptedRunner final : public LLMRunner {
 public:
  using LLMRunner::generate;

  // Models with some files on disk, and models complete on disk.
  std::set<std::string, std::less<>> localFiles;
  std::set<std::string, std::less<>> complete;
  // The text of every generation; none: every generation fails.
  std::optional<std::string> text = "on-device summary";

  [[nodiscard]] std::expected<std::string, LLMRunnerError> generate(
      std::string_view modelId, std::string_view, std::string_view, std::int64_t,
      std::optional<double>) const override {
    std::lock_guard lock(mutex_);
    generated_.emplace_back(modelId);
    if (!text) return std::unexpected(LLMRunnerError::generation("scripted failure"));
    return *text;
  }
  bool hasLocalFiles(std::string_view modelId) const override {
    return localFiles.contains(modelId) || complete.contains(modelId);
  }
  bool isCached(std::string_view modelId) const override { return complete.contains(modelId); }

  std::vector<std::string> generated() const {
    std::lock_guard lock(mutex_);
    return generated_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> generated_;
};

}  // namespace klovi::summarize::testing
