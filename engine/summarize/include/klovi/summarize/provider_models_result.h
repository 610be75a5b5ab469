// ProviderModel and ProviderModelsResult: the answer of one model list (the
// JSON line of `list-models`): the models a provider offers, or a failure in
// the classes and sentence style of the provider check.
//
// Plain values; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "klovi/summarize/check_error_class.h"

namespace klovi::summarize {

struct ProviderModel {
  std::string id;    // what goes into the settings
  std::string name;  // what the menu shows

  friend bool operator==(const ProviderModel&, const ProviderModel&) = default;
};

struct ProviderModelsResult {
  bool ok = false;
  std::vector<ProviderModel> models;          // empty on failure
  std::optional<CheckErrorClass> errorClass;  // none on success
  std::optional<std::string> message;         // none on success

  static ProviderModelsResult success(std::vector<ProviderModel> models) {
    return ProviderModelsResult{true, std::move(models), std::nullopt, std::nullopt};
  }
  static ProviderModelsResult failure(CheckErrorClass errorClass, std::string message) {
    return ProviderModelsResult{false, {}, errorClass, std::move(message)};
  }

  // One line of JSON without a line feed or spaces, keys in fixed order:
  // {"ok":true,"models":[{"id":"…","name":"…"},…]} on success; on failure
  // the provider check's failure line.
  std::string jsonLine() const;

  friend bool operator==(const ProviderModelsResult&, const ProviderModelsResult&) = default;
};

}  // namespace klovi::summarize
