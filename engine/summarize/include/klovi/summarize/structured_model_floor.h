// StructuredModelFloor: decides, once per summary run, which model the
// structured extraction (decisions and action items) must ask for. On the
// on-device provider the smallest model gets extraction wrong too often, so
// extraction needs at least the 8B model (15 GiB of memory); an explicit
// override is always used but marked when it lies below that floor. Cloud
// and local-server providers keep their own model.
//
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/summarize/env_map.h"

namespace klovi::summarize {

class StructuredModelFloor {
 public:
  StructuredModelFloor() = delete;

  class Resolution {
   public:
    enum class Kind {
      model,            // extract with the on-device model id()
      providerDefault,  // extract with the provider's own model; send no id
      tooSmall,         // this machine cannot run the floor model: do not extract
    };

    static Resolution model(std::string id, bool belowFloor) {
      return Resolution(Kind::model, std::move(id), belowFloor);
    }
    static Resolution providerDefault() { return Resolution(Kind::providerDefault, {}, false); }
    static Resolution tooSmall() { return Resolution(Kind::tooSmall, {}, false); }

    Kind kind() const { return kind_; }
    // The id of a `model` resolution; none for the other two.
    std::optional<std::string> modelId() const {
      if (kind_ != Kind::model) return std::nullopt;
      return id_;
    }
    // True only for a `model` resolution whose model is not qualified.
    bool belowFloor() const { return belowFloor_; }
    // False only for `tooSmall`.
    bool allowsExtraction() const { return kind_ != Kind::tooSmall; }

    // Same case and, for `model`, the same id (exact bytes) and flag.
    friend bool operator==(const Resolution&, const Resolution&) = default;

   private:
    Resolution(Kind kind, std::string id, bool belowFloor)
        : kind_(kind), id_(std::move(id)), belowFloor_(belowFloor) {}

    Kind kind_;
    std::string id_;
    bool belowFloor_;
  };

  // The on-device models good enough to extract: the 8B and the 14B model.
  // Built once; lives for the whole program.
  static const std::set<std::string, std::less<>>& qualifiedModels();

  // Any provider but exactly "local-mlx": providerDefault. For "local-mlx":
  // LLM_MODEL_OVERRIDE trimmed, when not blank, as a model (below the floor
  // when not qualified); else LocalMLXModel::choose() for the transcript,
  // except that the 3B choice becomes the 8B model with at least 15 GiB
  // (16,106,127,360 bytes) and tooSmall below. Reads nothing but its
  // arguments.
  static Resolution resolve(std::string_view provider, std::string_view transcript,
                            const EnvMap& env, std::uint64_t physicalMemory);
};

}  // namespace klovi::summarize
