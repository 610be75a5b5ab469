/*
 * Reads the JSON record of a speech model that is still awaited and words it as a message for the
 * user. parse() refuses a record without a model and a folder, which lets sentence() use both
 * unchecked; size, file and fault may be empty, and sentence() tests each before it uses it.
 */
#include "klovi/library/speech_model_wait.h"

#include "klovi/json/parser.h"

namespace klovi::library {

std::optional<SpeechModelWait> SpeechModelWait::parse(std::string_view json) {
  auto value = json::parseValue(json);
  if (!value || value->objectValue() == nullptr) return std::nullopt;
  const auto& object = *value->objectValue();
  // A missing key and a value of another type both give an empty string, so {"model":3} is refused
  // below just as {} is.
  const auto text = [&](const char* key) -> std::string {
    const auto found = object.find(key);
    if (found == object.end() || found->second.stringValue() == nullptr) return {};
    return *found->second.stringValue();
  };
  SpeechModelWait wait;
  wait.model = text("model");
  wait.folder = text("folder");
  if (wait.model.empty() || wait.folder.empty()) return std::nullopt;
  wait.file = text("file");
  wait.size = text("size");
  wait.fault = text("fault");
  if (const auto found = object.find("bytes"); found != object.end()) {
    wait.bytes = found->second.intValue().value_or(0);
  }
  if (const auto found = object.find("retry_in"); found != object.end()) {
    wait.retryIn = found->second.intValue().value_or(0);
  }
  // A value that is no boolean counts as reachable, so it can't select the sentence about the hub,
  // which leaves out fault.
  if (const auto found = object.find("hub_reachable"); found != object.end()) {
    wait.hubReachable = found->second.boolValue().value_or(true);
  }
  return wait;
}

std::string SpeechModelWait::sentence() const {
  const std::string named = model + (size.empty() ? std::string() : " (" + size + ")");
  std::string text = hubReachable ? "The speech model " + named + " didn't download" +
                                        (fault.empty() ? std::string(".") : ": " + fault + ".")
                                  : "The model hub can't be reached, so the speech model " + named +
                                        " can't be downloaded yet.";
  text += " Klovi keeps trying; putting " + (file.empty() ? std::string("the model") : file) +
          " in " + folder + " as ggml-model.bin ends the wait.";
  return text;
}

}  // namespace klovi::library
