/*
 * Writes a model listing as one line of JSON, or the failure line shared with provider checks.
 */
#include "klovi/summarize/provider_models_result.h"

#include "klovi/json/writer.h"
#include "klovi/summarize/provider_check_result.h"

namespace klovi::summarize {

std::string ProviderModelsResult::jsonLine() const {
  if (!ok) return failureJsonLine(errorClass, message);
  std::string line = R"({"ok":true,"models":[)";
  for (std::size_t i = 0; i < models.size(); ++i) {
    // The comma precedes every entry but the first, so no models gives an empty array.
    if (i > 0) line += ',';
    line += R"({"id":)";
    json::appendString(line, models[i].id, json::WritePolicy::canonical());
    line += R"(,"name":)";
    json::appendString(line, models[i].name, json::WritePolicy::canonical());
    line += '}';
  }
  line += "]}";
  return line;
}

}  // namespace klovi::summarize
