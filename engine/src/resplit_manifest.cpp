/*
 * Turns the manifest path given to `resplit apply` into a checked plan, or into an exit status
 * after one log line. readManifest resolves and reads the file, checks the top-level members in a
 * fixed order, then hands each bucket object to bucketPlan, whose refusal comes back as data and
 * is put into words only when it is logged. The first problem ends the reading, so a caller gets a
 * whole plan or none. Apart from a bucket's `end`, an optional member of the wrong type counts as
 * absent.
 */
#include "resplit_manifest.h"

#include <fmt/format.h>

#include <cmath>

#include "import_verbs.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/json/parser.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine::internal {
namespace {

using json::JSONValue;
using Destination = ResplitPipeline::Destination;

// The pointer aims into `object` and is good only as long as the parsed document lives. A member
// written as JSON null comes back as a non-null pointer, so callers still have to test the value's
// type.
const JSONValue* memberOf(const JSONValue::Object& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

// A string member that is not empty, else none.
std::optional<std::string> nonEmptyText(const JSONValue::Object& object, std::string_view key) {
  const JSONValue* value = memberOf(object, key);
  // A member of another type is treated like a missing one. Text of spaces alone passes, which is
  // why source_marker is trimmed and tested again by readManifest.
  if (value == nullptr || value->stringValue() == nullptr || value->stringValue()->empty()) {
    return std::nullopt;
  }
  return *value->stringValue();
}

// Why a bucket of the manifest is refused, with the bucket's index and,
// for a destination that does not parse, that refusal's text.
struct BucketRefusal {
  enum class Kind { noStart, nonNumericEnd, nonFiniteEnd, noDestination, badDestination };
  Kind kind;
  std::size_t index;
  std::string destinationText;

  // The line the log gets.
  std::string text() const {
    switch (kind) {
      case Kind::noStart:
        // Indexes count from zero: a manifest whose second bucket lacks `start` logs "bucket 1 has
        // no finite numeric `start`".
        return fmt::format("bucket {} has no finite numeric `start`", index);
      case Kind::nonNumericEnd:
        return fmt::format(
            "bucket {} has a non-numeric `end` (use a number, or null for \"to the end of the "
            "recording\")",
            index);
      case Kind::nonFiniteEnd:
        return fmt::format("bucket {} has a non-finite `end`", index);
      case Kind::noDestination:
        return fmt::format("bucket {} has no destination", index);
      case Kind::badDestination:
        return fmt::format("bucket {}: {}", index, destinationText);
    }
    return {};
  }
};

// The bucket `i`, or why it is refused.
[[nodiscard]] std::expected<BucketPlan, BucketRefusal> bucketPlan(const JSONValue::Object& bucket,
                                                                  std::size_t i) {
  using Kind = BucketRefusal::Kind;
  BucketPlan plan;
  const JSONValue* start = memberOf(bucket, "start");
  const std::optional<double> startValue = start ? start->numericValue() : std::nullopt;
  if (!startValue || !std::isfinite(*startValue)) {
    return std::unexpected(BucketRefusal{Kind::noStart, i, {}});
  }
  plan.start = *startValue;
  // An absent `end` and an explicit null both leave plan.end empty. For example {"start": 90,
  // "end": null} gives start 90 and no end, while "end": {} is refused as non-numeric.
  if (const JSONValue* end = memberOf(bucket, "end"); end && !end->isNull()) {
    const std::optional<double> endValue = end->numericValue();
    if (!endValue) return std::unexpected(BucketRefusal{Kind::nonNumericEnd, i, {}});
    if (!std::isfinite(*endValue)) return std::unexpected(BucketRefusal{Kind::nonFiniteEnd, i, {}});
    plan.end = *endValue;
  }
  const JSONValue* destination = memberOf(bucket, "destination");
  if (destination == nullptr || destination->objectValue() == nullptr) {
    return std::unexpected(BucketRefusal{Kind::noDestination, i, {}});
  }
  auto parsed = Destination::parse(*destination->objectValue());
  if (!parsed)
    return std::unexpected(BucketRefusal{Kind::badDestination, i, parsed.error().text()});
  plan.destination = std::move(*parsed);
  // A title never refuses the bucket: one that is missing, blank or not a string leaves plan.title
  // empty.
  if (const JSONValue* title = memberOf(bucket, "title"); title && title->stringValue()) {
    plan.title = std::string(platform::unicode::trimWhiteSpace(*title->stringValue()));
  }
  return plan;
}

}  // namespace

std::expected<ApplyManifest, int> readManifest(const std::string& operand, EngineServices& services,
                                               const ResplitPipeline::Log& log) {
  ApplyManifest manifest;
  manifest.path = delivery::resolveDestinationPath(operand, services.fs, services.env);
  if (!ResplitPipeline::isReadableRegularFile(services.fs, manifest.path)) {
    log("manifest is not a readable file: " + manifest.path);
    return std::unexpected(1);
  }
  auto bytes = platform::readFile(services.fs, manifest.path);
  // A failed read is turned into a parse error so that both failures share the log line below, and
  // `*bytes` is touched only when the read succeeded.
  auto parsed = bytes ? json::parseValue(*bytes) : std::unexpected(json::ParseError{});
  if (!parsed || parsed->objectValue() == nullptr) {
    log("manifest is not valid JSON: " + manifest.path);
    return std::unexpected(1);
  }
  manifest.bytes = std::move(*bytes);
  // This refers into `parsed`, which therefore has to stay alive and unmoved until the last bucket
  // has been read.
  const JSONValue::Object& object = *parsed->objectValue();
  auto resolved = [&services](const std::string& path) {
    return delivery::resolveDestinationPath(path, services.fs, services.env);
  };

  const std::optional<std::string> audio = nonEmptyText(object, "source_audio");
  if (!audio) {
    log("manifest must include source_audio");
    return std::unexpected(1);
  }
  manifest.sourceAudio = resolved(*audio);
  // The recording is tested before the buckets are looked at, so a manifest with a missing
  // recording and no buckets answers 2, not 1.
  if (!ResplitPipeline::isReadableRegularFile(services.fs, manifest.sourceAudio)) {
    log("source audio missing: " + manifest.sourceAudio);
    return std::unexpected(2);
  }
  // The note and transcript paths are resolved but not tested for existence here, unlike the
  // recording.
  if (auto note = nonEmptyText(object, "source_note")) manifest.sourceNote = resolved(*note);
  if (auto json = nonEmptyText(object, "transcript_json")) {
    manifest.transcriptJson = resolved(*json);
  }
  if (auto marker = nonEmptyText(object, "source_marker")) {
    const std::string_view trimmed = platform::unicode::trimWhiteSpace(*marker);
    if (!trimmed.empty()) manifest.sourceMarker = std::string(trimmed);
  }
  if (const JSONValue* started = memberOf(object, "source_started_at")) {
    manifest.sourceStartedAt = started->numericValue();
  }
  const JSONValue* buckets = memberOf(object, "buckets");
  const JSONValue::Array* list = buckets ? buckets->arrayValue() : nullptr;
  // One entry that is not an object refuses the list with the same line as an empty or missing
  // list: [{}, 5] fails at index 1. The bucket loop further down relies on this when it
  // dereferences each objectValue().
  bool allObjects = list != nullptr && !list->empty();
  for (std::size_t i = 0; allObjects && i < list->size(); ++i) {
    allObjects = (*list)[i].objectValue() != nullptr;
  }
  if (!allObjects) {
    log("manifest has no buckets");
    return std::unexpected(1);
  }
  const std::optional<std::string> archive = nonEmptyText(object, "archive_dir");
  manifest.archiveDir = archive ? resolved(*archive) : notesFolder(services) + "/_archive";
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto plan = bucketPlan(*(*list)[i].objectValue(), i);
    if (!plan) {
      log(plan.error().text());
      return std::unexpected(1);
    }
    manifest.buckets.push_back(std::move(*plan));
  }
  return manifest;
}

}  // namespace klovi::engine::internal
