/*
 * Writes and reads the files that go with a structured summary: a status envelope with an insights
 * projection beside it, a recovery copy of the summary text, and the envelope read back and
 * flattened for a usage record. The writers turn failures into lines for the caller's sink and
 * return normally, while the readers answer with no value. Two settings come from the environment
 * map passed in: where the recovery copy goes, if anywhere, and whether structured notes are on.
 */
#include "structured_output_files.h"

#include <utility>

#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine {
namespace {

using structured::StructuredEnvelope;

constexpr std::string_view kRecoveryFileKey = "KLOVI_SUMMARY_RECOVERY_FILE";
constexpr std::string_view kStructuredNotesKey = "STRUCTURED_NOTES_ENABLED";

// An empty sink is allowed and simply drops the line, so the functions below never test it
// themselves.
void report(const summarize::LogSink& err, std::string_view line) {
  if (err) err(line);
}

// The OS error's own words; the path is already part of every line.
std::string describe(const platform::Error& error) { return error.message(); }

// Removing a projection that is not there is the normal case, and a
// projection that cannot be removed has nothing better to fall back on.
void removeQuietly(platform::FileSystem& fs, const std::string& path) {
  auto removed = fs.unlink(path);
  (void)removed;
}

// Tab and the space separators (general category Zs) of Unicode 15.
bool isSpaceOrTab(char32_t c) {
  return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

void writeStructuredOutputs(platform::FileSystem& fs, const StructuredEnvelope& envelope,
                            const std::string& envelopePath, const summarize::LogSink& err) {
  const std::string projectionPath = envelopePath + std::string(kInsightsProjectionSuffix);
  const std::string envelopeFailure =
      "[structured] could not write the status envelope to " + envelopePath + ": ";
  // Encoding comes before any writing, so an envelope that cannot be encoded leaves whatever is at
  // the path untouched.
  if (auto line = envelope.encodedLine(); !line) {
    report(err, envelopeFailure + line.error().description());
  } else if (auto written = platform::writeFileAtomically(fs, envelopePath, *line + "\n");
             !written) {
    report(err, envelopeFailure + describe(written.error()));
  }

  // Runs whatever became of the envelope, so that a projection of an older
  // ok run never sits beside a newer envelope that is not ok.
  const std::string projectionFailure =
      "[structured] could not write the insights projection to " + projectionPath + ": ";
  // There are three outcomes: an encoding error, no projection for this envelope, or bytes to
  // write. The first two remove the file at the projection path.
  auto projection = envelope.insightsProjectionData();
  if (!projection) {
    removeQuietly(fs, projectionPath);
    report(err, projectionFailure + projection.error().description());
    return;
  }
  // Having no projection is a normal result, so nothing is reported.
  if (!projection->has_value()) {
    removeQuietly(fs, projectionPath);
    return;
  }
  // When the new projection cannot be written, the one from an earlier run is removed too, since
  // it would not belong to the envelope just handled.
  if (auto written = platform::writeFileAtomically(fs, projectionPath, **projection); !written) {
    removeQuietly(fs, projectionPath);
    report(err, projectionFailure + describe(written.error()));
  }
}

void writeSummaryRecoveryBreadcrumb(platform::FileSystem& fs, std::string_view text,
                                    const std::string& path, const summarize::LogSink& err) {
  if (auto written = platform::writeFileAtomically(fs, path, text); !written) {
    report(err, "[structured] could not write the summary recovery breadcrumb to " + path + ": " +
                    describe(written.error()));
  }
}

// The returned function keeps a reference to `fs`, which must outlive it. The path and the sink
// are held by value, so `env` may go away first.
std::function<void(std::string_view)> summaryRecoveryWriter(platform::FileSystem& fs,
                                                            const summarize::EnvMap& env,
                                                            summarize::LogSink err) {
  auto found = env.find(std::string(kRecoveryFileKey));
  // Without a path the answer is a function that does nothing, not an empty one, so the caller can
  // call it without a test.
  if (found == env.end() || found->second.empty()) return [](std::string_view) {};
  return [&fs, path = found->second, err = std::move(err)](std::string_view text) {
    writeSummaryRecoveryBreadcrumb(fs, text, path, err);
  };
}

bool structuredNotesEnabled(const summarize::EnvMap& env) {
  auto found = env.find(std::string(kStructuredNotesKey));
  if (found == env.end()) return false;
  // Decoding to scalars lets a space of several bytes, such as U+00A0 with two in UTF-8, be
  // trimmed as one character.
  std::u32string value = platform::unicode::scalars(found->second);
  std::size_t begin = 0;
  std::size_t end = value.size();
  while (begin < end && isSpaceOrTab(value[begin])) ++begin;
  while (end > begin && isSpaceOrTab(value[end - 1])) --end;
  // Only a single "1" between spaces or tabs turns the feature on: " 1\t" trims to begin 1 and end
  // 2 and passes, while "11", "true" and "1" followed by a newline do not. For a blank value begin
  // equals end, and the length test keeps value[begin] from being read.
  return end - begin == 1 && value[begin] == U'1';
}

std::optional<std::string> readStructuredEnvelopeFile(platform::FileSystem& fs,
                                                      const std::string& path) {
  // Read-only, no symbolic link as the last component, regular files only,
  // and never more than the cap in memory.
  auto bytes = platform::readFile(fs, path, kMaxStructuredEnvelopeBytes);
  // The cause is dropped here, which is why the message in loadStructuredEnvelopeRecord lists
  // several possible reasons.
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<StructuredEnvelope> loadStructuredEnvelopeRecord(platform::FileSystem& fs,
                                                               const std::string& path,
                                                               const summarize::LogSink& err) {
  std::optional<std::string> bytes = readStructuredEnvelopeFile(fs, path);
  if (!bytes) {
    report(err,
           "usage-line: --structured file is unreadable, not a regular file, or over the size cap "
           "(" +
               path + ") \u2014 omitting the key");
    return std::nullopt;
  }
  // A file that was read but does not decode gets its own line with the decoder's description;
  // both failures return no value.
  auto envelope = delivery::SchemaCodec::decode<StructuredEnvelope>(*bytes);
  if (!envelope) {
    report(err, "usage-line: --structured file could not be decoded (" + path +
                    "): " + envelope.error().description() + " \u2014 omitting the key");
    return std::nullopt;
  }
  return std::move(*envelope);
}

UsageStructuredRecord usageStructuredRecord(const StructuredEnvelope& envelope) {
  UsageStructuredRecord record;
  record.status = std::string(structured::rawValue(envelope.status));
  // The record's reason stays unset when the envelope has none.
  if (envelope.reason) record.reason = std::string(structured::rawValue(*envelope.reason));
  // An envelope that does not state belowFloor is recorded as false, so the record cannot tell
  // that case from a stated false.
  record.belowFloor = envelope.belowFloor.value_or(false);
  record.decisions = envelope.counts.decisions;
  record.actionItems = envelope.counts.actionItems;
  record.droppedTotal = envelope.counts.droppedTotal;
  return record;
}

}  // namespace klovi::engine
