// app::DeliveryClientError and the records the delivery program (`klovi`)
// answers with: the JSON envelope of `destinations list` and `delivery
// open`, decoded strictly (optional keys, null as absent, a present key of
// the wrong type refused), and the rules that accept or refuse an answer.
// Nothing here starts a process.
//
// Threading: pure functions and plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::app {

struct DeliveryClientError {
  enum class Kind {
    unavailable,  // the program is missing, not executable, or did not start
    failed,       // the program reported a failure, or its answer was refused
    timedOut,     // it overran its limit (or the caller gave up) and was killed
  };

  Kind kind = Kind::timedOut;
  std::string path;        // unavailable: the configured program path
  std::string errorClass;  // failed: snake-case failure class
  std::int32_t exitCode = 0;
  std::string message;

  static DeliveryClientError unavailable(std::string path);
  static DeliveryClientError failed(std::string errorClass, std::int32_t exitCode,
                                    std::string message);
  static DeliveryClientError timedOut();

  friend bool operator==(const DeliveryClientError&, const DeliveryClientError&) = default;
};

struct DestinationProfileSummary {
  std::string profileId;
  std::string connector;
  std::optional<std::string> displayName;
  std::optional<bool> valid;
  // The "error" object's "message", when both are present.
  std::optional<std::string> errorMessage;

  friend bool operator==(const DestinationProfileSummary&,
                         const DestinationProfileSummary&) = default;
};

struct DestinationsListing {
  std::optional<std::string> source;
  std::vector<DestinationProfileSummary> profiles;
  std::map<std::string, std::string> defaults;  // route ("meeting", ...) to profile id

  // The first profile whose id is defaults["meeting"]; none without that
  // route or such a profile.
  const DestinationProfileSummary* meetingProfile() const;

  friend bool operator==(const DestinationsListing&, const DestinationsListing&) = default;
};

struct DeliveryOpenAction {
  std::string url;
  std::optional<std::string> revealPath;
  std::optional<bool> launched;

  friend bool operator==(const DeliveryOpenAction&, const DeliveryOpenAction&) = default;
};

class DeliveryAnswers {
 public:
  DeliveryAnswers() = delete;

  // "io" for 1, "config" for 2 and 4, "not_found" for 3, "other" otherwise.
  static std::string_view exitStatusClass(std::int32_t status);

  // The envelope rule over the whole standard output of a `destinations
  // list --json` (`delivery open --json`) run that ended with `status`.
  [[nodiscard]] static std::expected<DestinationsListing, DeliveryClientError> destinations(
      std::int32_t status, std::string_view output);
  [[nodiscard]] static std::expected<DeliveryOpenAction, DeliveryClientError> openAction(
      std::int32_t status, std::string_view output);
};

}  // namespace klovi::app
