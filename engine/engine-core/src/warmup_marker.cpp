/*
 * Writes the marker file for a warmed model; a failure ends as one reported line, so the caller
 * gets no error to handle.
 */
#include "warmup_marker.h"

#include <fmt/format.h>

#include "klovi/model_hub/speech_model_source.h"
#include "klovi/platform/file_util.h"
#include "klovi/transcription/json_document.h"

namespace klovi::engine {

std::string warmupMarkerText(std::string_view model) {
  JSONValue::Object object;
  object.emplace("engine_build", JSONValue::string(std::string(kWarmupEngineBuild)));
  object.emplace("model", JSONValue::string(std::string(model)));
  // Two strings cannot fail to encode.
  return writeDocument(JSONValue::object(std::move(object))).value_or("{}") + "\n";
}

// Only joins the parts and does not check `key`; `writeWarmupMarker` does that before it uses the
// path.
std::string warmupMarkerPath(std::string_view folder, std::string_view key) {
  return platform::joinPath(folder, std::string(kWarmupMarkerPrefix) + std::string(key));
}

void writeWarmupMarker(platform::FileSystem& fs, std::string_view folder, std::string_view key,
                       std::string_view model, const ModelWait::Emit& errorLine) {
  // The path is built before the key is checked because the failure message needs it; the disk is
  // not touched until the key has passed.
  const std::string path = warmupMarkerPath(folder, key);
  auto report = [&](std::string_view reason) {
    errorLine(fmt::format("warmup-marker: could not write {}: {}", path, reason));
  };
  // The key becomes part of a file name: anything but a plain name could
  // step out of the marker folder.
  if (!LocalModelResolver::isValidModelName(key)) return report("the key is not a plain name");
  if (auto made = fs.createDirectories(std::string(folder)); !made) {
    return report(made.error().toString());
  }
  platform::AtomicWriteOptions options;
  options.mode = 0644;
  // With an atomic write a reader finds either the previous state or the whole marker, not a
  // partial one.
  if (auto written = platform::writeFileAtomically(fs, path, warmupMarkerText(model), options);
      !written) {
    report(written.error().toString());
  }
}

}  // namespace klovi::engine
