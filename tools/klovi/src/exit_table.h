// CliError: why a verb of `klovi` failed outside a router result, and the
// one table that turns a failure class into the exit status.
//
// A router result carries its own exit code; every other failure (a usage
// error, an unreadable destinations document, a missing receipt, a journal
// that cannot be read) is a CliError, whose code comes from exitCodeFor().
//
// Threading: plain values.
#pragma once

#include <string>
#include <string_view>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_exit_code.h"

namespace klovi::cli {

// The exit status for a failure of `errorClass` that no router result
// answers for: not_found gives notFound; config, auth and
// unsupported_operation give invalidProfile; every other class
// deliveryFailed.
delivery::DeliveryExitCode exitCodeFor(delivery::DeliveryErrorClass errorClass);

struct CliError {
  // A malformed command line: class config, exit status usage.
  static CliError usage(std::string_view message);
  // Any other failure: exit status from exitCodeFor(error.errorClass).
  static CliError from(delivery::DeliveryError error);
  // A failure of class `errorClass` with a message composed here.
  static CliError of(delivery::DeliveryErrorClass errorClass, std::string_view message);

  delivery::DeliveryError error;
  delivery::DeliveryExitCode exitCode;
  // A second line for people, after the message (an example to copy, say);
  // never part of an answer or a record.
  std::string hint;
};

}  // namespace klovi::cli
