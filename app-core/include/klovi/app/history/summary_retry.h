// app::SummaryRetryOutcome and SummaryRetryFailure: how a retry of a failed
// summary ended (the bundle's klovi-retry-summary run on one recording's
// summary-failure sidecar), and the short sentence shown under the row when
// it did not land. classify() reads the script's exit status and the tail
// of its output by the script's contract: 64 is a refusal before anything
// changed, with its reason as the last line of standard error; any other
// failure leaves diagnostics on standard output as lines marked "✗" or "⚠".
//
// Threading: plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klovi::app {

struct SummaryRetryFailure {
  enum class Kind { outsideRecordingsDir, refused, stillFailing, couldNotStart, unavailable };

  Kind kind;
  std::string reason;  // lower-case start, no final full stop

  static constexpr std::string_view vaultBoundaryMarker = "sidecar must live in ";
  static const SummaryRetryFailure couldNotStart;
  static const SummaryRetryFailure unavailable;
  static const SummaryRetryFailure noteBusy;

  // The failure of a run that exited with `exitStatus` (a signal counts as
  // any non-zero status). `logAvailable`: the transcription log took all
  // of the output.
  static SummaryRetryFailure classify(int exitStatus, std::string_view standardOutput,
                                      std::string_view standardError, bool logAvailable);
  // The last line that is not blank, trimmed of horizontal white space.
  // Lines end at LF, VT, FF, CR, CR LF, U+0085, U+2028 and U+2029.
  static std::optional<std::string> lastNonEmptyLine(std::string_view text);
  // The message of the last line marked "✗" or "⚠": the mark dropped, what
  // precedes ".summary.failed: " dropped, cut to 200 characters and "…";
  // none without such a line or when nothing remains.
  static std::optional<std::string> lastDiagnostic(std::string_view text);

  friend bool operator==(const SummaryRetryFailure&, const SummaryRetryFailure&) = default;
};

struct SummaryRetryOutcome {
  // landed: the script exited 0 and the new summary is in the note.
  std::optional<SummaryRetryFailure> failure;

  static SummaryRetryOutcome landed() { return {}; }
  static SummaryRetryOutcome failed(SummaryRetryFailure failure) { return {std::move(failure)}; }
  bool isLanded() const { return !failure; }

  friend bool operator==(const SummaryRetryOutcome&, const SummaryRetryOutcome&) = default;
};

}  // namespace klovi::app
