// WritePolicy: the rules by which the JSON writer (writer.h) spells strings
// and doubles. Files that other programs read fix their bytes, and those
// programs do not all agree, so each kind of file names its policy; the
// named policies below are the only ones in use.
//
// Common to every policy: `"` and `\` are escaped with a backslash; line
// feed, carriage return and tab as `\n`, `\r`, `\t`; the other bytes below
// 0x20 as `\u00XX` with lowercase hex digits (see shortBackspaceAndFormFeed);
// DEL and every non-ASCII scalar (U+2028 and U+2029 included) as itself;
// integers in plain decimal.
//
// A plain value; any thread.
#pragma once

namespace klovi::json {

// How a double is spelled. Both give the shortest digits that read back to
// the same double and never a ".0" on a whole value; they differ in when
// an exponent is used.
enum class NumberForm {
  // Whichever of the fixed and the exponent form is shorter, fixed on a tie:
  // 100000 is "1e+05", 0.0001 is "1e-04", 0.00012 is "0.00012".
  shortest,
  // Fixed unless the decimal exponent is below -4 or at least 16:
  // 100000 is "100000", 0.0001 is "0.0001", 1e16 is "1e+16".
  fixedBelowExponent16,
};

struct WritePolicy {
  // "/" as "\/" (else bare).
  bool escapeSlash = false;
  // Backspace and form feed as "\b" and "\f" (else "\u0008" and "\u000c").
  bool shortBackspaceAndFormFeed = true;
  // Ill-formed UTF-8 as U+FFFD, one per maximal ill-formed subsequence, so
  // the text is always valid (else the bytes are copied as they are).
  bool repairUtf8 = true;
  NumberForm numbers = NumberForm::shortest;

  // The canonical form of delivery-core/FORMAT.md: records and ledger lines
  // of delivery, templates and structured extraction; provider requests,
  // provider-check and model-list lines.
  static constexpr WritePolicy canonical() { return {}; }

  // The canonical string rules with slashes escaped, which the
  // application's JSON reader expects: the summary-failure sidecar.
  static constexpr WritePolicy slashEscaped() {
    return {.escapeSlash = true, .shortBackspaceAndFormFeed = true, .repairUtf8 = true};
  }

  // The engine's documents and lines (engine/transcription/FORMAT.md,
  // engine/engine-core/FORMAT.md):
  // transcripts, progress and serve lines, the warm-up marker. Slashes
  // escaped; texts copied byte for byte (the engine repairs them where a
  // line must be valid UTF-8); doubles fixed below an exponent of 16.
  static constexpr WritePolicy engineDocument() {
    return {.escapeSlash = true,
            .shortBackspaceAndFormFeed = true,
            .repairUtf8 = false,
            .numbers = NumberForm::fixedBelowExponent16};
  }

  // Lines composed by hand in the engine's ledgers (the usage line, the
  // model-download staging ledger): only tab, line feed, carriage return,
  // quote and backslash get short escapes; slashes bare; repaired.
  static constexpr WritePolicy ledgerLine() {
    return {.escapeSlash = false, .shortBackspaceAndFormFeed = false, .repairUtf8 = true};
  }

  friend constexpr bool operator==(const WritePolicy&, const WritePolicy&) = default;
};

}  // namespace klovi::json
