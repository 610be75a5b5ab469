// app::DeliveryClientError and the records the delivery program (`klovi`)
// answers with: the JSON envelope of `destinations list`, `delivery open`
// and `deliveries list --failed`, decoded strictly (optional keys, null as
// absent, a present key of the wrong type refused), the porcelain line of
// `deliver`, and the rules that accept or refuse an answer. Nothing here
// starts a process.
//
// Threading: pure functions and plain values; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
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

// The TAB-separated line `deliver --porcelain` answers with.
struct DeliveryPorcelain {
  static constexpr int kMinimumFields = 5;

  std::string status;     // "delivered" on success
  std::string operation;  // the operation carried out
  std::string path;       // where the note was written; not acted on
  bool deduped = false;   // rawDeduped is exactly "true"
  std::string errorClass;
  std::string fallback;  // not acted on
  int fieldCount = 0;    // 0 for an empty answer
  std::string rawDeduped;

  // Line breaks are trimmed at both ends only; every TAB splits, empty
  // fields count. Never fails.
  static DeliveryPorcelain parse(std::string_view text);
  // At least five fields and a fourth that is "true" or "false".
  bool isWellFormed() const;

  friend bool operator==(const DeliveryPorcelain&, const DeliveryPorcelain&) = default;
};

// One entry of `deliveries list --failed --json`.
struct OutboxWireEntry {
  struct WireError {
    std::optional<std::string> errorClass = std::nullopt;  // "class"
    std::optional<std::string> message = std::nullopt;
    std::optional<bool> retryable = std::nullopt;

    friend bool operator==(const WireError&, const WireError&) = default;
  };
  struct WireReceipt {
    std::optional<std::string> receiptId = std::nullopt;
    std::optional<std::string> artifactId = std::nullopt;
    std::optional<std::string> profileId = std::nullopt;
    // The destination's connector type: "obsidian", "apple_notes", ...
    std::optional<std::string> connector = std::nullopt;
    // Where unfinished work went; "klovi_app": only the application can
    // finish it.
    std::optional<std::string> fallback = std::nullopt;
    std::optional<std::string> operation = std::nullopt;
    std::optional<std::int64_t> attempt = std::nullopt;
    std::optional<double> attemptedAt = std::nullopt;  // seconds since 1970
    std::optional<std::string> recovery = std::nullopt;
    std::optional<bool> ack = std::nullopt;
    std::optional<WireError> error = std::nullopt;

    friend bool operator==(const WireReceipt&, const WireReceipt&) = default;
  };

  std::string artifactId = {};
  std::string reason = {};  // "failed", "interrupted", "never_attempted", ...
  std::optional<std::string> profileId = std::nullopt;
  std::optional<std::string> receiptId = std::nullopt;
  std::optional<WireReceipt> lastReceipt = std::nullopt;
  std::optional<WireError> error = std::nullopt;

  friend bool operator==(const OutboxWireEntry&, const OutboxWireEntry&) = default;
};

struct OutboxListing {
  std::vector<OutboxWireEntry> entries = {};  // in the program's order

  friend bool operator==(const OutboxListing&, const OutboxListing&) = default;
};

class DeliveryAnswers {
 public:
  DeliveryAnswers() = delete;

  // "io" for 1, "config" for 2 and 4, "not_found" for 3, "other" otherwise.
  static std::string_view exitStatusClass(std::int32_t status);

  // The envelope rule over the whole standard output of a `destinations
  // list --json` (`delivery open --json`) run that ended with `status`.
  // `error` is the run's trimmed standard error: the program's own words
  // where its answer gives none. A failed run (non-zero status) whose output
  // is no envelope fails with `error` as the message, as does any answer
  // that fails without a message of its own ("klovi exited <status>" when
  // `error` is empty too); an unparseable answer of a run that exited 0
  // fails with "the CLI returned no parseable JSON envelope", followed by
  // ": " and `error` when there is one.
  [[nodiscard]] static std::expected<DestinationsListing, DeliveryClientError> destinations(
      std::int32_t status, std::string_view output, std::string_view error = {});
  [[nodiscard]] static std::expected<DeliveryOpenAction, DeliveryClientError> openAction(
      std::int32_t status, std::string_view output, std::string_view error = {});
  // The envelope rule, then the listing rule: an outbox array and a count
  // that agrees with it are both required (an empty outbox says so).
  [[nodiscard]] static std::expected<OutboxListing, DeliveryClientError> outboxListing(
      std::int32_t status, std::string_view output, std::string_view error = {});

  // The `--id-only` answer of an `artifact create` run that exited 0: the
  // artifact id alone, line breaks at either end aside. Accepted only when
  // it is `id`; otherwise failed("other", 0, "the CLI exited 0 with id
  // '<answer>', not '<id>'"), the answer's first line cut to 80 characters
  // with "…" when more followed ("(none)" when empty), then ": " and `error`
  // when the run wrote any (a program that says it stored a note must say
  // which).
  [[nodiscard]] static std::expected<void, DeliveryClientError> createdId(std::string_view output,
                                                                          std::string_view id,
                                                                          std::string_view error);

  // The line of a `deliver` run that exited 0, accepted only when it is
  // well formed, says "delivered", carries the requested operation and,
  // unless `acceptDeduped`, was not suppressed as a duplicate.
  [[nodiscard]] static std::expected<DeliveryPorcelain, DeliveryClientError> delivered(
      const DeliveryPorcelain& line, std::string_view operation, std::string_view artifactId,
      bool acceptDeduped);

  // The profiles owed delivery. Every entry names a valid profile id, or
  // is never attempted and names none; anything else is refused whole.
  [[nodiscard]] static std::expected<std::set<std::string>, DeliveryClientError> outboxProfileIds(
      const OutboxListing& listing);
};

}  // namespace klovi::app
