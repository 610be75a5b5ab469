// OllamaProbe: asks the local language-model server of the provider
// "ollama" which models it has, and knows where that server is and which
// key to send.
//
// A listing is two GET requests, one after the other: the server's own
// "/api/tags" first, the OpenAI-compatible "/v1/models" second (only when
// the first did not answer 200). Keys travel only in the Authorization
// header; no outcome, log or message here carries one.
//
// Stateless; every function may be called from any thread. The listing
// functions block on the transport.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize::OllamaProbe {

// The server's base URL when OLLAMA_ENDPOINT is absent or empty.
inline constexpr std::string_view defaultEndpoint = "http://localhost:11434";
// Sent as the key of the second request when none is set; the local server
// ignores it, OpenAI-compatible front ends insist on some key.
inline constexpr std::string_view placeholderKey = "ollama";
// Seconds: the availability test's and the model pick's listing time-out.
inline constexpr double quickTimeout = 1;

// The result of one listing.
class ListOutcome {
 public:
  enum class Kind {
    models,  // the server answered a list (names or ids in its order, no empty ones; may be empty)
    http,    // the server answered with a status other than 200
    failed,  // the request failed in transport
  };

  static ListOutcome models(std::vector<std::string> names) {
    return ListOutcome(std::move(names));
  }
  static ListOutcome http(int status) { return ListOutcome(status); }
  static ListOutcome failed(TransportError error) { return ListOutcome(std::move(error)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // Requires: kind() == models.
  const std::vector<std::string>& names() const { return std::get<0>(v_); }
  // Requires: kind() == http.
  int status() const { return std::get<1>(v_); }
  // Requires: kind() == failed.
  const TransportError& error() const { return std::get<2>(v_); }

  friend bool operator==(const ListOutcome&, const ListOutcome&) = default;

 private:
  explicit ListOutcome(std::variant<std::vector<std::string>, int, TransportError> v)
      : v_(std::move(v)) {}

  std::variant<std::vector<std::string>, int, TransportError> v_;
};

// OLLAMA_ENDPOINT when non-empty (untrimmed), else defaultEndpoint; one
// trailing "/" removed.
std::string endpoint(const EnvMap& env);

// OLLAMA_API_KEY trimmed of white space and line breaks; none when that
// leaves nothing or the key is absent.
std::optional<std::string> apiKey(const EnvMap& env);

// "Bearer " + apiKey(env), or + placeholderKey when there is no key.
std::string authorizationValue(const EnvMap& env);

// Lists the models at `endpoint` (used unchanged). `apiKey` is trimmed again;
// empty counts as none. `timeout` seconds bound the first request; the second
// gets what is left of them (at least 0.1 s), reckoned on the transport's
// clock. Every
// request goes through transport.data(request). Never fails: see ListOutcome.
// A 200 whose body is not the expected shape is an empty `models`. A URL
// text that is not valid sends nothing: `models` with no names when the
// first URL is invalid, `http` with the first status when only the second is.
ListOutcome listModels(std::string_view endpoint, const std::optional<std::string>& apiKey,
                       const Transport& transport, double timeout);

// The listing with a 1-second time-out: the names, or an empty list for any
// outcome other than `models`.
std::vector<std::string> modelIds(std::string_view endpoint,
                                  const std::optional<std::string>& apiKey,
                                  const Transport& transport);

// The listing with env's endpoint and key and a 1-second time-out: true
// exactly when it lists at least one model.
bool hasModels(const EnvMap& env, const Transport& transport);

}  // namespace klovi::summarize::OllamaProbe
