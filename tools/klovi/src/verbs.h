// The verbs of `klovi` and what they share: the caller's seams and streams,
// and the two ways a verb reports a failure. Private to the program.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "exit_table.h"
#include "klovi/platform/services.h"

namespace klovi::cli {

struct Invocation {
  platform::Services& services;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

using Args = std::span<const std::string>;

// Writes "klovi: <message>" and `usage` to standard error; for a --json
// verb also the failure envelope (class config) to standard output.
// Returns the usage exit status.
int usageFailure(const Invocation& io, std::string_view message, std::string_view usage, bool json);

// Writes "klovi: <message>" to standard error; for a --json verb also the
// failure envelope. Returns the error's exit status.
int failure(const Invocation& io, const CliError& error, bool json);

// Whether `args` holds `word` (a flag asking for an answer shape is honoured
// even when the rest of the command line is refused).
bool hasWord(Args args, std::string_view word);
inline bool wantsJson(Args args) { return hasWord(args, "--json"); }

// Each takes the words after its verb (after "create" for "artifact
// create", and so on) and returns the exit status.
int artifactCreate(const Invocation& io, Args args);
int deliver(const Invocation& io, Args args);
int destinationsList(const Invocation& io, Args args);
int deliveryOpen(const Invocation& io, Args args);
int deliveriesList(const Invocation& io, Args args);
int deliveryRetry(const Invocation& io, Args args);
int deliveryAck(const Invocation& io, Args args);
int deliveryRecover(const Invocation& io, Args args);
int deliveryPrune(const Invocation& io, Args args);

}  // namespace klovi::cli
