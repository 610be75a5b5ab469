/*
 * Finds the verb on the command line, runs its handler and turns the outcome into an exit status.
 * run() bundles the services and streams into an Invocation and catches what dispatch() lets
 * through; dispatch() walks the verb table and hands the matching handler the words after the
 * verb. Its status then passes through answered(), which checks that the output was written.
 * usageFailure() and failure() report an error for a handler and return the status it should pass
 * on.
 */
#include "cli.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <string_view>

#include "envelope.h"
#include "usage.h"
#include "verbs.h"

namespace klovi::cli {

namespace {

struct Verb {
  std::string_view word;     // the first word
  std::string_view subword;  // the second word, or empty
  int (*handler)(const Invocation&, Args);
  std::string_view usage;
};

// Serves both the lookup and the usage listing, so a new row appears in both, and the row order is
// the printed order.
constexpr std::array kVerbs = {
    Verb{"artifact", "create", artifactCreate, kArtifactCreateUsage},
    Verb{"deliver", "", deliver, kDeliverUsage},
    Verb{"destinations", "list", destinationsList, kDestinationsListUsage},
    Verb{"delivery", "open", deliveryOpen, kDeliveryOpenUsage},
    Verb{"deliveries", "list", deliveriesList, kDeliveriesListUsage},
    Verb{"delivery", "retry", deliveryRetry, kRetryUsage},
    Verb{"delivery", "ack", deliveryAck, kAckUsage},
    Verb{"delivery", "recover", deliveryRecover, kRecoverUsage},
    Verb{"delivery", "prune", deliveryPrune, kPruneUsage},
};

// A verb that succeeded but whose answer never reached standard output (a
// full disk, a closed descriptor) must not look like a success.
int answered(const Invocation& io, int status) {
  // Buffered output may fail only when it is flushed, so the stream's state means little before
  // this.
  io.out.flush();
  if (io.out) return status;
  io.err << "klovi: cannot write the answer to standard output\n";
  // Only a success is turned into a failure; a verb that had already failed keeps its more precise
  // status.
  return status == 0 ? static_cast<int>(delivery::DeliveryExitCode::deliveryFailed) : status;
}

void printAllUsages(std::ostream& stream) {
  for (const Verb& verb : kVerbs) stream << verb.usage << '\n';
}

}  // namespace

// Looks at the raw words, so it also works when the flags could not be parsed and the form of the
// answer must still be known.
bool hasWord(Args args, std::string_view word) {
  for (const std::string& arg : args) {
    if (arg == word) return true;
  }
  return false;
}

int usageFailure(const Invocation& io, std::string_view message, std::string_view usage,
                 bool json) {
  CliError error = CliError::usage(message);
  io.err << "klovi: " << error.error.message << '\n' << usage << '\n';
  if (json) writeFailureEnvelope(io.out, error.error);
  return static_cast<int>(error.exitCode);
}

int failure(const Invocation& io, const CliError& error, bool json) {
  io.err << "klovi: " << error.error.message << '\n';
  if (!error.hint.empty()) io.err << "klovi: " << error.hint << '\n';
  if (json) writeFailureEnvelope(io.out, error.error);
  return static_cast<int>(error.exitCode);
}

namespace {

int dispatch(const Invocation& io, const std::vector<std::string>& args) {
  std::ostream& out = io.out;
  std::ostream& err = io.err;
  if (args.empty()) {
    err << "klovi: no verb given\n";
    printAllUsages(err);
    return static_cast<int>(delivery::DeliveryExitCode::usage);
  }
  if (args.size() == 1 && (args[0] == "help" || args[0] == "--help")) {
    // Help that was asked for is an answer and goes to standard output with status 0; the same
    // listing after a missing verb is a diagnostic.
    printAllUsages(out);
    return answered(io, 0);
  }
  Args all(args);
  for (const Verb& verb : kVerbs) {
    if (args[0] != verb.word) continue;
    // A verb without a second word gets everything after the first: "deliver a1 --force" passes
    // "a1 --force".
    if (verb.subword.empty()) return answered(io, verb.handler(io, all.subspan(1)));
    // Several rows share a first word, so a mismatch here moves on to the next row. "delivery ack
    // x" passes the open and retry rows, then calls the ack handler with "x".
    if (args.size() >= 2 && args[1] == verb.subword) {
      return answered(io, verb.handler(io, all.subspan(2)));
    }
  }
  std::string command = args[0];
  // The second word is named too unless it looks like a flag: "delivery foo" is reported in full,
  // "delivery --json" only as "delivery".
  if (args.size() >= 2 && !args[1].starts_with("-")) command += " " + args[1];
  CliError unknown = CliError::usage("unknown command '" + command + "'");
  err << "klovi: " << unknown.error.message << '\n';
  printAllUsages(err);
  // No handler has read the flags at this point, so the whole line is searched for the wish for
  // JSON.
  if (wantsJson(all)) writeFailureEnvelope(out, unknown.error);
  return static_cast<int>(unknown.exitCode);
}

}  // namespace

int run(const std::vector<std::string>& args, platform::Services& services, std::istream& in,
        std::ostream& out, std::ostream& err) {
  Invocation io{services, in, out, err};
  try {
    return dispatch(io, args);
  } catch (const std::exception& e) {
    // Only the standard library throws here (out of memory, say); the
    // caller still gets a failure status and a reason instead of an abort.
    err << "klovi: internal error: " << e.what() << '\n';
    return static_cast<int>(delivery::DeliveryExitCode::deliveryFailed);
  }
}

}  // namespace klovi::cli
