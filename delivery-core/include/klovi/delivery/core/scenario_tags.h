// ScenarioTags: which recordings of the usage ledger are tagged with a
// scenario, indexed from the ledger's "scenario" event lines
// ({"event":"scenario","marker":…,"audio":…,"scenario":<id>}).
//
// A tag names a recording by its marker (non-empty, at most 4,096 UTF-8
// bytes), by its absolute audio path (starting with "/", at most 4,096
// bytes), or both; the id must pass isValidID(). A later tag for the same key
// replaces an earlier one. Lines that are not valid tag lines are ignored
// without a report. It only reads lines handed to it; it opens no files.
//
// Threading: built by one thread, then readable from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

class ScenarioTags {
 public:
  static constexpr std::string_view event = "scenario";

  ScenarioTags() = default;

  // An index of `lines`, applied in order with add().
  template <typename Lines>
  static ScenarioTags fromLines(const Lines& lines) {
    ScenarioTags tags;
    for (const auto& line : lines) tags.add(line);
    return tags;
  }

  // Indexes `line` when it is a valid tag line. A line must contain the
  // literal text "scenario" with its quotes to be decoded at all. An unusable
  // marker does not stop the audio tag of the same line, nor the reverse.
  void add(std::string_view line);
  // The same, parsing with `decoder` (for callers that fold many lines).
  void add(std::string_view line, LineDecoder& decoder);

  // The id tagged for `marker` (when present and non-empty), else for
  // `audio` (likewise); nothing when neither is tagged. Keys compare
  // exactly: no case folding, no path normalisation.
  std::optional<std::string> scenario(std::optional<std::string_view> marker,
                                      std::optional<std::string_view> audio) const;
  bool contains(std::optional<std::string_view> marker,
                std::optional<std::string_view> audio) const;

  bool isEmpty() const { return byMarker_.empty() && byAudio_.empty(); }

  // 1 to 32 bytes of ASCII letters, digits, ".", "_" and "-", starting with
  // a letter or digit.
  static bool isValidID(std::string_view id);

  const std::map<std::string, std::string, std::less<>>& byMarker() const { return byMarker_; }
  const std::map<std::string, std::string, std::less<>>& byAudio() const { return byAudio_; }

  friend bool operator==(const ScenarioTags&, const ScenarioTags&) = default;

 private:
  std::map<std::string, std::string, std::less<>> byMarker_;
  std::map<std::string, std::string, std::less<>> byAudio_;
};

}  // namespace klovi::delivery
