/*
 * Turns a failed speech-model fetch into one line for a program to read: a fixed prefix, a space
 * and a JSON object with the fault, the file, its folder and the seconds until the next try.
 */
#include "klovi/model_hub/model_wait_breadcrumb.h"

#include <cmath>
#include <cstdint>

#include "klovi/json/json_value.h"
#include "klovi/json/writer.h"

namespace klovi::engine {

std::string ModelWaitBreadcrumb::line(const SpeechModelFetchError& error, double retryIn) {
  const SpeechModelFile* row = SpeechModelFetch::find(error.model);
  // The facts need a table row and a folder; without them, or if the JSON cannot be written, the
  // result is an empty string.
  if (row == nullptr || error.folder.empty()) return {};
  using json::JSONValue;
  // Rounded up, so 0.2 becomes 1. NaN, infinity and negative values become 0, as casting the first
  // two to an integer is undefined.
  const std::int64_t seconds =
      std::isfinite(retryIn) && retryIn > 0 ? static_cast<std::int64_t>(std::ceil(retryIn)) : 0;
  const JSONValue::Object facts{
      {"bytes", JSONValue::integer(row->approximateBytes)},
      {"fault", JSONValue::string(error.fault)},
      {"file", JSONValue::string(std::string(row->file))},
      {"folder", JSONValue::string(error.folder)},
      {"hub_reachable", JSONValue::boolean(!error.hubUnreachable)},
      {"model", JSONValue::string(std::string(row->model))},
      {"retry_in", JSONValue::integer(seconds)},
      {"size", JSONValue::string(SpeechModelFetch::sizeText(row->approximateBytes))},
  };
  auto text = json::write(facts, json::WritePolicy::canonical());
  if (!text) return {};
  return std::string(kPrefix) + " " + *text;
}

}  // namespace klovi::engine
