// Short builders of receipts for the fold and router tests.
#pragma once

#include <cstdint>
#include <string>

#include "klovi/delivery/core/delivery_receipt.h"

namespace klovi::delivery::testing {

// A receipt with the six members the fold reads; everything else defaulted.
inline DeliveryReceipt makeReceipt(std::string receiptId, std::string artifactId,
                                   std::string profileId, DeliveryStatus status,
                                   int64_t attempt = 1, int64_t attemptedAt = 1000) {
  DeliveryReceipt r;
  r.receiptId = std::move(receiptId);
  r.artifactId = std::move(artifactId);
  r.profileId = std::move(profileId);
  // Set whatever the profile says, so a test about another connector type must change it on the
  // returned receipt.
  r.connector = ConnectorType::fake;
  r.status = status;
  r.attempt = attempt;
  r.attemptedAt = attemptedAt;
  // An attempt made here takes no time: with the default of 1000 both times are 1000, and this
  // holds for an intent too, though nothing has finished yet.
  r.completedAt = attemptedAt;
  return r;
}

// Built with the defaults, an intent and its outcome share attempt 1 and time 1000; pass `attempt`
// or `at` where a test needs to tell them apart by either.
inline DeliveryReceipt intent(std::string id, std::string artifact, std::string profile,
                              int64_t attempt = 1, int64_t at = 1000) {
  return makeReceipt(std::move(id), std::move(artifact), std::move(profile), DeliveryStatus::intent,
                     attempt, at);
}
inline DeliveryReceipt delivered(std::string id, std::string artifact, std::string profile,
                                 int64_t attempt = 1, int64_t at = 1000) {
  return makeReceipt(std::move(id), std::move(artifact), std::move(profile),
                     DeliveryStatus::delivered, attempt, at);
}
// Only the status marks the failure; a test that needs more detail fills it in on the returned
// receipt.
inline DeliveryReceipt failed(std::string id, std::string artifact, std::string profile,
                              int64_t attempt = 1, int64_t at = 1000) {
  return makeReceipt(std::move(id), std::move(artifact), std::move(profile), DeliveryStatus::failed,
                     attempt, at);
}

}  // namespace klovi::delivery::testing
