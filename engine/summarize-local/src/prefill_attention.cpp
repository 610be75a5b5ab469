/*
 * Chooses between two forms of attention for a prompt by predicting how long its prefill takes
 * with each. The model is a line: a token costs a fixed time plus a time per token of depth.
 * fitPrefillLine derives the line from measured step times, writeAttentionLine stores it in a JSON
 * file under the shape key and the form, and readAttentionRecord loads both forms for
 * chooseAttention. While a form is still unmeasured, chooseAttention picks it for prompts long
 * enough to measure.
 */
#include "klovi/summarize_local/internal/prefill_attention.h"

#include <algorithm>
#include <cmath>

#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/file_util.h"

namespace klovi::summarize::internal {
namespace {

using json::JSONValue;

constexpr std::string_view kModels = "models";
constexpr std::string_view kFixed = "fixedSeconds";
constexpr std::string_view kPerDepth = "secondsPerDepthToken";
// The file stays small whatever it holds; a larger one is not ours.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

// Any form but flash maps to "plain", automatic included, so callers must keep automatic out.
std::string_view formName(AttentionForm form) {
  return form == AttentionForm::flash ? "flash" : "plain";
}

// The member `key` of `object` when it is an object itself; null otherwise.
const JSONValue::Object* objectMember(const JSONValue::Object& object, std::string_view key) {
  const auto at = object.find(key);
  return at == object.end() ? nullptr : at->second.objectValue();
}

// A line is whole or absent: a missing, non-numeric or non-finite member makes the form count as
// unmeasured.
std::optional<PrefillLine> lineFrom(const JSONValue::Object& shape, std::string_view form) {
  const JSONValue::Object* fields = objectMember(shape, form);
  if (fields == nullptr) return std::nullopt;
  const auto fixed = fields->find(kFixed);
  const auto perDepth = fields->find(kPerDepth);
  if (fixed == fields->end() || perDepth == fields->end()) return std::nullopt;
  const std::optional<double> a = fixed->second.numericValue();
  const std::optional<double> b = perDepth->second.numericValue();
  if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) return std::nullopt;
  return PrefillLine{*a, *b};
}

// The whole file as an object; empty when it cannot be read or parsed.
JSONValue::Object readRecords(platform::FileSystem& fs, const std::string& path) {
  std::expected<std::string, platform::Error> bytes = platform::readFile(fs, path, kMaxRecordBytes);
  // An unreadable, oversized or malformed file is treated like a missing one, so the next write
  // starts a fresh record.
  if (!bytes) return {};
  std::expected<JSONValue, json::ParseError> root = json::parseValue(*bytes);
  if (!root || root->objectValue() == nullptr) return {};
  return *root->objectValue();
}

}  // namespace

// A weighted least-squares fit of seconds per token against depth. Gives nothing when there are
// too few steps or when the timings do not fit the prompt's length.
std::optional<PrefillLine> fitPrefillLine(std::span<const double> stepSeconds,
                                          std::int64_t promptTokens, std::int64_t step) {
  const auto steps = static_cast<std::int64_t>(stepSeconds.size());
  if (step <= 0 || steps < kMeasuredSteps || promptTokens <= 0) return std::nullopt;
  // A step of c tokens from depth D costs c * (a + b * (D + (c - 1) / 2)):
  // its mean token cost lies on the line at the step's mean depth. Each step
  // weighs by its tokens, so a short last step counts for what it holds.
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  // The first step is left out of the fit. With step 512 and 1200 prompt tokens, i = 1 gives count
  // 512 and x = 512 + 255.5 = 767.5, and i = 2 gives depth 1024, count 176 and x = 1024 + 87.5 =
  // 1111.5.
  for (std::int64_t i = 1; i < steps; ++i) {
    const std::int64_t depth = i * step;
    const std::int64_t count = std::min(step, promptTokens - depth);
    // A count of 0 or less means more timings than the prompt can fill. The negated comparison
    // rejects NaN as well as negative times.
    if (count <= 0 || !(stepSeconds[static_cast<std::size_t>(i)] >= 0)) return std::nullopt;
    const double w = static_cast<double>(count);
    const double x = static_cast<double>(depth) + (w - 1) / 2;
    const double y = stepSeconds[static_cast<std::size_t>(i)] / w;
    sw += w;
    sx += w * x;
    sy += w * y;
    sxx += w * x * x;
    sxy += w * x * y;
  }
  // Zero when all the weight lies at one depth, as with a single fitted step: no slope can be told
  // from that, and the division below would fail.
  const double spread = sw * sxx - sx * sx;
  if (!(spread > 0)) return std::nullopt;
  const double b = (sw * sxy - sx * sy) / spread;
  const double a = (sy - b * sx) / sw;
  if (!std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  return PrefillLine{a, b};
}

// The sum of a + b * D over the depths D = 0 to n - 1. With a = 0.001, b = 0.000001 and n = 1000
// that is 1 + 0.4995 = 1.4995 seconds. A negative token count is taken as 0.
double predictedSeconds(const PrefillLine& line, std::int64_t promptTokens) {
  const auto n = static_cast<double>(std::max<std::int64_t>(promptTokens, 0));
  return line.fixedSeconds * n + line.secondsPerDepthToken * n * (n - 1) / 2;
}

AttentionForm chooseAttention(const AttentionRecord& record, std::int64_t promptTokens,
                              std::int64_t step) {
  // With both lines known the quicker form wins, and a tie goes to flash.
  if (record.plain && record.flash) {
    return predictedSeconds(*record.plain, promptTokens) <
                   predictedSeconds(*record.flash, promptTokens)
               ? AttentionForm::plain
               : AttentionForm::flash;
  }
  // Such a prompt fills at least kMeasuredSteps whole steps, enough for a fit, so it runs the form
  // that still lacks a line: flash first, then plain.
  if (step > 0 && promptTokens >= kMeasuredSteps * step) {
    return record.flash ? AttentionForm::plain : AttentionForm::flash;
  }
  return AttentionForm::automatic;
}

AttentionRecord readAttentionRecord(platform::FileSystem& fs, const std::string& path,
                                    const std::string& shapeKey) {
  // The pointers below reach into root, so it has to stay alive until both lines are read.
  const JSONValue::Object root = readRecords(fs, path);
  const JSONValue::Object* models = objectMember(root, kModels);
  const JSONValue::Object* shape = models ? objectMember(*models, shapeKey) : nullptr;
  if (shape == nullptr) return {};
  return {lineFrom(*shape, formName(AttentionForm::plain)),
          lineFrom(*shape, formName(AttentionForm::flash))};
}

std::expected<void, platform::Error> writeAttentionLine(platform::FileSystem& fs,
                                                        const std::string& path,
                                                        const std::string& shapeKey,
                                                        AttentionForm form,
                                                        const PrefillLine& line) {
  if (form == AttentionForm::automatic) return {};
  // Reads the record back and replaces one entry, so the other form, the other shapes and any
  // further members survive the write.
  JSONValue::Object root = readRecords(fs, path);
  JSONValue::Object models;
  if (const JSONValue::Object* kept = objectMember(root, kModels)) models = *kept;
  JSONValue::Object shape;
  if (const JSONValue::Object* kept = objectMember(models, shapeKey)) shape = *kept;
  shape[std::string(formName(form))] =
      JSONValue::object({{std::string(kFixed), JSONValue::number(line.fixedSeconds)},
                         {std::string(kPerDepth), JSONValue::number(line.secondsPerDepthToken)}});
  models[shapeKey] = JSONValue::object(std::move(shape));
  root[std::string(kModels)] = JSONValue::object(std::move(models));
  std::expected<std::string, json::EncodeError> text =
      json::write(root, json::WritePolicy::canonical());
  // JSON has no NaN or infinity; a line holding one is refused before the file on disk is touched.
  if (!text) {
    return std::unexpected(platform::Error::invalidArgument(
        "the prefill record holds a number JSON cannot say", path));
  }
  const std::string folder = platform::parentPath(path);
  if (std::expected<void, platform::Error> made = fs.createDirectories(folder); !made) {
    return made;
  }
  platform::AtomicWriteOptions options;
  options.syncFile = false;  // a record lost in a crash is measured again
  return platform::writeFileAtomically(fs, path, *text + "\n", options);
}

}  // namespace klovi::summarize::internal
