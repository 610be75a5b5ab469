// FakeConnector: a scripted, in-memory destination of connector type "fake".
// Each deliver plays the next step of its script (land, fail with a chosen
// class and message, or report a deadline overrun) and records the request;
// once the script is used up its last step repeats. It writes nothing
// anywhere. Every operation not listed here keeps the contract's default.
//
// Threading: deliver and the readers may be called from any thread; the
// script cursor and the recorded requests are guarded by a mutex. The router
// serialises deliveries under the delivery lock anyway.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/destination_connector.h"

namespace klovi::delivery {

class FakeConnector final : public DestinationConnector {
 public:
  static constexpr ConnectorType kType = ConnectorType::fake;
  static constexpr int64_t kConnectorVersion = 1;

  // One scripted delivery.
  class Step {
   public:
    enum class Kind { failure, stall, delivered };

    static Step failure(DeliveryErrorClass errorClass, std::string message) {
      return Step(Kind::failure, errorClass, std::move(message), 0);
    }
    static Step stall(int64_t seconds) { return Step(Kind::stall, {}, {}, seconds); }
    static Step delivered() { return Step(Kind::delivered, {}, {}, 0); }

    // One script word to a step, or none:
    //   "delivered"[":..."]                  -> delivered
    //   "failure:" class                      -> failure(class, "scripted <class> failure")
    //   "failure:" class ":" message          -> failure(class, message), message may hold ":"
    //   "stall:" seconds[":..."]              -> stall(seconds), a 64-bit decimal with optional
    //   sign
    // Case-sensitive; an unknown class or word, or a bad number, gives none.
    static std::optional<Step> parse(std::string_view word);

    Kind kind() const { return kind_; }
    // Meaningful for failure steps only.
    DeliveryErrorClass errorClass() const { return errorClass_; }
    const std::string& message() const { return message_; }
    // Meaningful for stall steps only.
    int64_t seconds() const { return seconds_; }

    // Same case with equal class and message, or equal seconds.
    friend bool operator==(const Step& a, const Step& b);

   private:
    Step(Kind kind, DeliveryErrorClass errorClass, std::string message, int64_t seconds)
        : kind_(kind), errorClass_(errorClass), message_(std::move(message)), seconds_(seconds) {}

    Kind kind_;
    DeliveryErrorClass errorClass_;
    std::string message_;
    int64_t seconds_;
  };

  // An empty script becomes [delivered]. `validation` answers every validate.
  explicit FakeConnector(std::vector<Step> script = {},
                         CapabilitySet capabilities = allOperations(),
                         ProfileValidation validation = ProfileValidation::valid());

  // create, append, anchored_replace and targeted_update.
  static CapabilitySet allOperations();

  ConnectorType type() const override { return kType; }
  int64_t connectorVersion() const override { return kConnectorVersion; }
  CapabilitySet capabilities() const override { return capabilities_; }
  ProfileValidation validate(const DestinationProfile& profile) const override;
  // Plays the next step:
  //   failure -> failed(class, sanitized message, the class's default retryable)
  //   stall   -> failed(timeout, "connector deadline expired after <s>s"), at once
  //   delivered -> delivered with externalRef {"ref": "fake:" + artifact id}
  DeliveryOutcome deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                          const DestinationProfile& profile,
                          const DeliveryContext& context) override;
  // url "fake://open?ref=" + the receipt's string "ref" (not escaped).
  // Error: not_found "receipt <id> has no landing ref" when there is none.
  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt& receipt, const DestinationProfile& profile) const override;

  // Every request deliver received, in order (a copy).
  std::vector<DeliveryRequest> receivedRequests() const;
  // How many deliveries have been played.
  std::size_t cursor() const;

 private:
  const std::vector<Step> script_;
  const CapabilitySet capabilities_;
  const ProfileValidation profileValidation_;

  mutable std::mutex mu_;
  std::size_t cursor_ = 0;                         // guarded by mu_
  std::vector<DeliveryRequest> receivedRequests_;  // guarded by mu_
};

}  // namespace klovi::delivery
