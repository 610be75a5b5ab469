#include "klovi/summarize/provider_models_result.h"

#include "klovi/summarize/provider_check_result.h"

namespace klovi::summarize {

std::string ProviderModelsResult::jsonLine() const {
  if (!ok) return failureJsonLine(errorClass, message);
  std::string line = R"({"ok":true,"models":[)";
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (i > 0) line += ',';
    line += R"({"id":")" + jsonStringEscaped(models[i].id) + R"(","name":")" +
            jsonStringEscaped(models[i].name) + R"("})";
  }
  line += "]}";
  return line;
}

}  // namespace klovi::summarize
