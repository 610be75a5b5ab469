// The router's operations on chains that already have receipts: delivery
// retry, ack, recover and prune.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <string>

#include "args.h"
#include "klovi/delivery/core/artifact_store.h"
#include "porcelain.h"
#include "session.h"
#include "usage.h"
#include "verbs.h"

namespace klovi::cli {

using delivery::DeliveryErrorClass;
using delivery::DestinationProfile;
using internal::FlagSpec;

namespace {

// Must name the same flags as kRetryUsage. `force` is read from the parsed result, while
// `porcelain` is looked up in the raw words so that a parse error can be answered in that form
// too.
constexpr std::array kRetryFlags = {FlagSpec{"force", FlagSpec::Kind::toggle},
                                    FlagSpec{"porcelain", FlagSpec::Kind::toggle}};
// `reason` is optional: deliveryAck hands the router whatever value("reason") gives, set or not.
constexpr std::array kAckFlags = {FlagSpec{"reason", FlagSpec::Kind::nextWord},
                                  FlagSpec{"porcelain", FlagSpec::Kind::toggle}};
// No porcelain entry here, so deliveryPrune has one output form.
constexpr std::array kPruneFlags = {FlagSpec{"keep", FlagSpec::Kind::nextWord}};
// The application asks for --porcelain; the answer is the same TAB-separated
// lines either way.
constexpr std::array kRecoverFlags = {FlagSpec{"porcelain", FlagSpec::Kind::toggle}};

// Reports a result the router returned, as opposed to a refusal made before it ran. The message
// goes to standard error and the outcome to standard output, so a script reading porcelain sees
// only the line.
int answer(const Invocation& io, const delivery::RouterResult& result, bool porcelain,
           std::string_view operation) {
  // A result can be not ok and still carry no error, so both are tested before the error is read.
  if (!result.ok && result.error) io.err << "klovi: " << result.error->message << '\n';
  if (porcelain) {
    writePorcelain(io.out, operation, result);
  } else {
    writeHumanOutcome(io.out, result);
  }
  // The numeric values of the exit code enum are the program's exit statuses; renumbering them
  // changes what callers see.
  return static_cast<int>(result.exitCode);
}

}  // namespace

// Finds the receipt, then the profile it names, and hands both to the router. Each step can
// refuse, and nothing is retried until all of them have passed.
int deliveryRetry(const Invocation& io, Args args) {
  // With --porcelain every refusal also answers with a failed line.
  bool porcelain = hasWord(args, "--porcelain");
  // The operation field stays empty in these refusals, even in those made after the receipt was
  // found, because the lambda does not see the receipt.
  auto refuse = [&](const CliError& error) {
    if (porcelain) writeRefusedPorcelain(io.out, "", error.error);
    return failure(io, error, false);
  };
  // Separate from `refuse` because a usage error also prints the usage line and returns the usage
  // status.
  auto refuseUsage = [&](std::string_view message) {
    if (porcelain) writeRefusedPorcelain(io.out, "", CliError::usage(message).error);
    return usageFailure(io, message, kRetryUsage, false);
  };
  auto parsed = internal::parseArgs(args, kRetryFlags);
  if (!parsed) return refuseUsage(parsed.error().text());
  // Exactly one non-empty id is accepted. No word and a single empty word ("") both give "missing
  // receipt id"; two words give the other message.
  if (parsed->positionals.size() != 1 || parsed->positionals.front().empty()) {
    return refuseUsage(parsed->positionals.size() > 1 ? "more than one receipt id given"
                                                      : "missing receipt id");
  }
  const std::string receiptId = parsed->positionals.front();

  // Built after the command line is accepted, so a usage error is answered without setting up
  // stores or connectors.
  Session session(io);
  // The retry goes to the receipt's own profile as the destinations document
  // describes it now; the router refuses one that changed connector.
  auto receipt = session.receipts().receipt(receiptId);
  if (!receipt) {
    return refuse(CliError::of(DeliveryErrorClass::notFound, "no receipt " + receiptId));
  }
  auto store = session.destinations();
  if (!store) return refuse(store.error());
  // `profile` points to an entry of `store`, so `store` has to stay alive until the router has
  // returned.
  const DestinationProfile* profile = store->profile(receipt->profileId);
  if (!profile) {
    return refuse(CliError::of(DeliveryErrorClass::config,
                               fmt::format("receipt {} belongs to profile {}, which no longer "
                                           "exists",
                                           receiptId, receipt->profileId)));
  }
  // A lookup by id yields one profile even if several share the id. Without this check the retry
  // could go to a destination other than the one the receipt meant.
  if (auto unique = Session::duplicateProfile(*store, receipt->profileId); !unique) {
    return refuse(CliError::from(std::move(unique).error()));
  }
  delivery::RouterResult result = session.router().retry(receiptId, *profile, parsed->has("force"));
  // The operation comes from the receipt being retried, so the line names it even if the router's
  // result holds no receipt.
  return answer(io, result, porcelain, rawValue(receipt->operation));
}

// Tries the key on the router first, which knows receipts and the artifacts they belong to. Only a
// not-found answer for a key that is a stored artifact leads to the second route, which records
// the note at its default destination.
int deliveryAck(const Invocation& io, Args args) {
  bool porcelain = hasWord(args, "--porcelain");
  auto refuseUsage = [&](std::string_view message) {
    if (porcelain) writeRefusedPorcelain(io.out, "", CliError::usage(message).error);
    return usageFailure(io, message, kAckUsage, false);
  };
  auto parsed = internal::parseArgs(args, kAckFlags);
  if (!parsed) return refuseUsage(parsed.error().text());
  if (parsed->positionals.size() != 1 || parsed->positionals.front().empty()) {
    return refuseUsage(parsed->positionals.size() > 1 ? "more than one receipt or artifact id given"
                                                      : "missing receipt or artifact id");
  }
  const std::string key = parsed->positionals.front();
  auto refuse = [&](const CliError& error) {
    if (porcelain) writeRefusedPorcelain(io.out, "", error.error);
    return failure(io, error, false);
  };
  Session session(io);
  delivery::RouterResult result = session.router().ack(key, parsed->value("reason"));
  // The order matters: validate() runs before exists(), so a key that is no valid artifact id is
  // not looked up in the store. If any of the four tests fails, the router's first answer stands
  // and is reported below.
  if (!result.ok && result.exitCode == delivery::DeliveryExitCode::notFound &&
      delivery::ArtifactStore::validate(key) && session.artifacts().exists(key)) {
    // A stored note that was never attempted is owed to no destination yet;
    // the acknowledgement closes it at the destination its kind goes to.
    auto artifact = session.loadArtifact(key);
    if (!artifact) return refuse(artifact.error());
    auto store = session.destinations();
    if (!store) return refuse(store.error());
    // The command has no flag for a destination, so the artifact is loaded for its kind, and the
    // kind picks the default profile.
    auto profileId = store->defaultProfileId(artifact->kind);
    if (!profileId) {
      return refuse(CliError::of(
          DeliveryErrorClass::config,
          fmt::format("artifact {} was never delivered and the destinations document names no "
                      "default destination for {} notes to record it at",
                      key, rawValue(artifact->kind))));
    }
    // Refuses an id the store does not know as well as one that several profiles share, so the
    // note is closed at one definite destination.
    auto profile = Session::profile(*store, *profileId);
    if (!profile) return refuse(profile.error());
    // Replaces the not-found result, so the reporting below serves both routes. The two stars
    // unwrap the expected and then the pointer inside it.
    result = session.router().ackUnattempted(key, **profile, parsed->value("reason"));
  }
  if (!result.ok && result.error) io.err << "klovi: " << result.error->message << '\n';
  if (porcelain) {
    // The key may be an artifact id, so the operation can only be read from the receipt in the
    // result; without one the field is empty.
    std::string operation = result.receipt ? std::string(rawValue(result.receipt->operation)) : "";
    writePorcelain(io.out, operation, result);
  } else if (result.ok && result.receipt) {
    // `deduped` separates a note that had already been delivered from one this call acknowledged;
    // both count as success.
    const delivery::DeliveryReceipt& receipt = *result.receipt;
    io.out << (result.deduped ? "already delivered " : "acknowledged ") << receipt.artifactId
           << " at " << receipt.profileId << ", receipt " << receipt.receiptId << '\n';
  }
  return static_cast<int>(result.exitCode);
}

// The destinations document is loaded before the router is asked, so an unreadable one stops the
// command before any unfinished delivery is touched.
int deliveryRecover(const Invocation& io, Args args) {
  auto parsed = internal::parseArgs(args, kRecoverFlags);
  if (!parsed) return usageFailure(io, parsed.error().text(), kRecoverUsage, false);
  if (!parsed->positionals.empty()) {
    return usageFailure(io, fmt::format("unexpected argument '{}'", parsed->positionals.front()),
                        kRecoverUsage, false);
  }
  Session session(io);
  auto store = session.destinations();
  if (!store) return failure(io, store.error(), false);
  // The router asks for profiles by id as it meets each open intent. The callback returns a copy,
  // or nothing for a profile that has left the document, and the router decides what that means
  // for the intent.
  auto reports = session.router().recoverInterrupted(
      [&](std::string_view id) -> std::optional<DestinationProfile> {
        const DestinationProfile* profile = store->profile(id);
        if (!profile) return std::nullopt;
        return *profile;
      });
  if (!reports) return failure(io, CliError::from(reports.error()), false);
  // For people an empty answer says nothing; the application's porcelain
  // answer stays empty.
  if (reports->empty() && !parsed->has("porcelain")) {
    io.out << "nothing to recover: no delivery was left unfinished\n";
    return 0;
  }
  // One line per open intent: receipt id, artifact id, profile id,
  // resolution, and the closing status or "open" when it stays open.
  for (const auto& report : *reports) {
    // A report with a receipt shows that receipt's status; one without shows "open", so the fifth
    // field is filled either way.
    std::string state = report.receipt ? std::string(rawValue(report.receipt->status)) : "open";
    // The three ids are cleaned because a TAB in one would shift the fields after it; the
    // resolution and state are fixed names.
    io.out << porcelainField(report.intent.receiptId) << '\t'
           << porcelainField(report.intent.artifactId) << '\t'
           << porcelainField(report.intent.profileId) << '\t' << rawValue(report.resolution) << '\t'
           << state << '\n';
    // An error does not end the loop: the intent's line is already written, and the receipt id in
    // the message ties the two together.
    if (report.error) {
      io.err << "klovi: " << report.intent.receiptId << ": " << report.error->message << '\n';
    }
  }
  return 0;
}

// Checks the count completely before building the session, since a misread number would decide how
// many stored notes are deleted.
int deliveryPrune(const Invocation& io, Args args) {
  auto parsed = internal::parseArgs(args, kPruneFlags);
  if (!parsed) return usageFailure(io, parsed.error().text(), kPruneUsage, false);
  if (!parsed->positionals.empty()) {
    return usageFailure(io, fmt::format("unexpected argument '{}'", parsed->positionals.front()),
                        kPruneUsage, false);
  }
  auto keepText = parsed->value("keep");
  // There is no default count; leaving the flag out deletes nothing.
  if (!keepText) return usageFailure(io, "missing --keep", kPruneUsage, false);
  int64_t keep = 0;
  // The whole word has to be a number. "12x" stops before its end, "+5" does not parse,
  // "99999999999999999999" overflows int64_t, and "-1" parses but fails the sign test. "0" is
  // accepted.
  auto [end, ec] = std::from_chars(keepText->data(), keepText->data() + keepText->size(), keep);
  if (keepText->empty() || ec != std::errc() || end != keepText->data() + keepText->size() ||
      keep < 0) {
    return usageFailure(io, fmt::format("--keep must be a count, not '{}'", *keepText), kPruneUsage,
                        false);
  }
  Session session(io);
  auto deleted = session.router().pruneDeliveredArtifacts(keep);
  if (!deleted) return failure(io, CliError::from(deleted.error()), false);
  for (const std::string& id : *deleted) io.out << "removed artifact " << id << '\n';
  io.out << fmt::format(
      "removed {} stored {} of delivered notes (--keep={} keeps the newest {}; a note still "
      "owed a delivery is never removed)\n",
      deleted->size(), deleted->size() == 1 ? "artifact" : "artifacts", keep, keep);
  return 0;
}

}  // namespace klovi::cli
