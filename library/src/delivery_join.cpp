/*
 * Names delivery outcomes and decides from a join's state whether delivery can be retried or a
 * person has to settle it.
 */
#include "klovi/library/delivery_join.h"

namespace klovi::library {

std::string_view rawValue(DeliveryJoinStatus status) {
  switch (status) {
    case DeliveryJoinStatus::delivered:
      return "delivered";
    case DeliveryJoinStatus::failed:
      return "failed";
    case DeliveryJoinStatus::interrupted:
      return "interrupted";
  }
  return {};
}

bool DeliveryJoin::retryAvailable() const {
  switch (status) {
    case DeliveryJoinStatus::delivered:
      return false;
    case DeliveryJoinStatus::failed:
      // A failed delivery whose outcome is unknown is not offered for retry.
      return !indeterminate;
    case DeliveryJoinStatus::interrupted:
      return true;
  }
  return false;
}

bool DeliveryJoin::needsHumanResolution(std::optional<std::string_view> recovery,
                                        std::optional<std::string_view> errorClass,
                                        std::optional<bool> retryable) {
  // A present recovery value decides alone; without it, an absent retryable does not count as
  // false.
  if (recovery) return *recovery == "indeterminate";
  return errorClass == "conflict" && retryable == false;
}

}  // namespace klovi::library
