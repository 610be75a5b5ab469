// app::ProviderCheckResult and app::ProviderModelsResult: what the
// application keeps of klovi-engine's one-line answers to `check-provider`
// and `list-models`, and the parsers that read those lines without ever
// failing: every malformed answer becomes a failed result of class `other`
// whose message says why.
//
// Threading: plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

// The failure classes, in this order; the raw values are the engine's
// error-class words.
enum class ProviderCheckError { auth, model, endpoint, network, other };

// "auth", "model", "endpoint", "network", "other".
std::string_view rawValue(ProviderCheckError error);
// The case whose raw value is exactly `word`; none for any other text.
std::optional<ProviderCheckError> providerCheckError(std::string_view word);

struct ProviderCheckResult {
  bool ok = false;
  std::optional<ProviderCheckError> errorClass;
  std::optional<std::string> message;

  // The engine's answer line, with or without surrounding white space.
  // Empty: "Unparseable check result: empty output from engine"; not one
  // object with a Boolean `ok` and string (or null) `error_class` and
  // `message`: a message beginning "Unparseable check result: ". An `ok`
  // answer carries no class and no message; a failure's unknown class is
  // `other`, its message is kept unchanged.
  static ProviderCheckResult parse(std::string_view line);

  friend bool operator==(const ProviderCheckResult&, const ProviderCheckResult&) = default;
};

struct ProviderModelOption {
  std::string id;
  std::string name;

  friend bool operator==(const ProviderModelOption&, const ProviderModelOption&) = default;
};

struct ProviderModelsResult {
  bool ok = false;
  std::vector<ProviderModelOption> models;
  std::optional<ProviderCheckError> errorClass;
  std::optional<std::string> message;

  // A failed result with the given class and message.
  static ProviderModelsResult failure(ProviderCheckError errorClass, std::string message);

  // The engine's answer line. Empty: "Unparseable model list: empty output
  // from engine"; undecodable: "Unparseable model list"; `ok` without
  // `models`: "Unparseable model list: no models in a successful answer". A
  // successful list keeps rows with a non-blank id, trimmed, first of each
  // id only, named by their trimmed non-blank name or else their id.
  static ProviderModelsResult parse(std::string_view line);

  friend bool operator==(const ProviderModelsResult&, const ProviderModelsResult&) = default;
};

}  // namespace klovi::app
