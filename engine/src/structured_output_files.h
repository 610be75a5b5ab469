// The files around structured notes: the status envelope a `summarize
// --structured-out <path>` run writes (with the insights projection beside
// it), the summary recovery breadcrumb written before extraction starts, and
// the envelope file `usage-line --structured` reads back into the usage
// line's "structured" record. Byte forms: engine/structured/FORMAT.md.
//
// None of these fails its caller: every problem becomes one line handed to
// `err` (without its line feed; the default sink writes it and a line feed
// to standard error in one write) and the caller goes on without the file or
// the record.
//
// Files written hold meeting content: a new one gets mode 0600, a replaced
// one keeps its mode.
//
// Threading: the functions keep no state; each is as thread-safe as the
// FileSystem it is given. All of them block on file input and output.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/engine/usage_line.h"
#include "klovi/platform/file_system.h"
#include "klovi/structured/structured_envelope.h"
#include "klovi/summarize/env_map.h"
#include "klovi/summarize/log_sink.h"

namespace klovi::engine {

// The most bytes an envelope file may hold to be read back: 4 MiB.
inline constexpr std::size_t kMaxStructuredEnvelopeBytes = 4'194'304;

// The suffix of the insights projection: "x.json" has its projection at
// "x.json.insights.json".
inline constexpr std::string_view kInsightsProjectionSuffix = ".insights.json";

// Writes `envelope`'s JSON line and a line feed atomically to
// `envelopePath`, then handles the projection at envelopePath +
// ".insights.json": written atomically (the object {"insights": ...}, no
// line feed) for an ok envelope, removed otherwise, so that a stale
// projection never outlives a newer envelope that is not ok. The projection
// step runs even when the envelope could not be written. Failures: "[structured]
// could not write the status envelope to <path>: <why>" (an older envelope
// file stays) and "[structured] could not write the insights projection to
// <path>: <why>" (the projection is removed), each to `err`, in that order.
void writeStructuredOutputs(platform::FileSystem& fs,
                            const structured::StructuredEnvelope& envelope,
                            const std::string& envelopePath,
                            const summarize::LogSink& err = summarize::standardErrorLog);

// Writes `text` exactly (nothing added) atomically to `path`. Failure:
// "[structured] could not write the summary recovery breadcrumb to <path>:
// <why>" to `err`; the old file, if any, stays.
void writeSummaryRecoveryBreadcrumb(platform::FileSystem& fs, std::string_view text,
                                    const std::string& path,
                                    const summarize::LogSink& err = summarize::standardErrorLog);

// The recovery writer a verb puts into its extraction request: when `env`
// (the environment the run started with) holds KLOVI_SUMMARY_RECOVERY_FILE
// with a non-empty value, a call writes the breadcrumb there with
// writeSummaryRecoveryBreadcrumb; otherwise a call does nothing. `fs` and
// the sink must outlive the writer.
std::function<void(std::string_view)> summaryRecoveryWriter(
    platform::FileSystem& fs, const summarize::EnvMap& env,
    summarize::LogSink err = summarize::standardErrorLog);

// True only when STRUCTURED_NOTES_ENABLED, trimmed of spaces and tabs
// (Unicode space separators and U+0009) at both ends, is exactly "1". Line
// feeds are not trimmed: "1\n" is false, as are an absent variable, "0",
// "01", "true" and "yes".
bool structuredNotesEnabled(const summarize::EnvMap& env);

// The bytes of the envelope file at `path`, opened read-only without
// following a symbolic link in its last component. Nothing when it cannot
// be opened or read, is not a regular file, or holds more than
// kMaxStructuredEnvelopeBytes bytes.
std::optional<std::string> readStructuredEnvelopeFile(platform::FileSystem& fs,
                                                      const std::string& path);

// The decoded and normalised envelope at `path`, for `usage-line
// --structured`. Nothing when the file is unusable, after "usage-line:
// --structured file is unreadable, not a regular file, or over the size cap
// (<path>) — omitting the key" to `err`, or when it does not decode, after
// "usage-line: --structured file could not be decoded (<path>): <the codec's
// error text> — omitting the key".
std::optional<structured::StructuredEnvelope> loadStructuredEnvelopeRecord(
    platform::FileSystem& fs, const std::string& path,
    const summarize::LogSink& err = summarize::standardErrorLog);

// The usage line's "structured" record of an envelope: its status and
// reason words, below-floor only when stored as true, and its three counts.
UsageStructuredRecord usageStructuredRecord(const structured::StructuredEnvelope& envelope);

}  // namespace klovi::engine
