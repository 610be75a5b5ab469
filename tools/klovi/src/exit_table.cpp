/*
 * Turns failure classes into exit statuses and builds the CliError values that carry them. of()
 * passes through from(), which asks exitCodeFor(), while usage() sets its status without the
 * table.
 */
#include "exit_table.h"

#include <string>

namespace klovi::cli {

using delivery::DeliveryError;
using delivery::DeliveryErrorClass;
using delivery::DeliveryExitCode;

DeliveryExitCode exitCodeFor(DeliveryErrorClass errorClass) {
  // With no default label, a compiler that warns about unhandled enumerators can point out a class
  // added without a row.
  switch (errorClass) {
    case DeliveryErrorClass::notFound:
      return DeliveryExitCode::notFound;
    case DeliveryErrorClass::config:
    case DeliveryErrorClass::auth:
    case DeliveryErrorClass::unsupportedOperation:
      return DeliveryExitCode::invalidProfile;
    case DeliveryErrorClass::anchorUnresolved:
    case DeliveryErrorClass::conflict:
    case DeliveryErrorClass::permission:
    case DeliveryErrorClass::io:
    case DeliveryErrorClass::timeout:
    case DeliveryErrorClass::network:
    case DeliveryErrorClass::alreadyDelivered:
    case DeliveryErrorClass::cancelled:
    case DeliveryErrorClass::other:
      return DeliveryExitCode::deliveryFailed;
  }
  return DeliveryExitCode::deliveryFailed;
}

CliError CliError::usage(std::string_view message) {
  // The table would answer invalidProfile for class config, so the usage status is given directly.
  return CliError{
      DeliveryError(DeliveryErrorClass::config, message, false), DeliveryExitCode::usage, {}};
}

CliError CliError::from(DeliveryError error) {
  // The class must be read before the next statement moves the error away.
  DeliveryExitCode code = exitCodeFor(error.errorClass);
  return CliError{std::move(error), code, {}};
}

CliError CliError::of(DeliveryErrorClass errorClass, std::string_view message) {
  return from(DeliveryError(errorClass, message));
}

}  // namespace klovi::cli
