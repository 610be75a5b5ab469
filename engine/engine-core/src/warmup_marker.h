// Warm-up markers: one small file per warmed model beside the speech
// models, ".klovi-warmup-ok-<key>", that tells the application a warm-up is
// no longer owed. engine/engine-core/FORMAT.md gives the bytes. The engine
// only writes them.
//
// Stateless; as thread-safe as the FileSystem given.
#pragma once

#include <string>
#include <string_view>

#include "klovi/model_hub/model_wait.h"
#include "klovi/platform/file_system.h"

namespace klovi::engine {

inline constexpr std::string_view kWarmupMarkerPrefix = ".klovi-warmup-ok-";
inline constexpr std::string_view kWarmupEngineBuild = "dev";

// {"engine_build":"dev","model":<model>} with a line feed; keys sorted,
// "/" written as "\/".
std::string warmupMarkerText(std::string_view model);

// `folder` + "/.klovi-warmup-ok-" + `key`.
std::string warmupMarkerPath(std::string_view folder, std::string_view key);

// Creates `folder` with its missing parents and writes the marker for `key`
// atomically. Never fails its caller: any failure (a key that is not a
// plain name of letters, digits, ".", "_" and "-" included) writes
// "warmup-marker: could not write <path>: <reason>" through `errorLine`.
void writeWarmupMarker(platform::FileSystem& fs, std::string_view folder, std::string_view key,
                       std::string_view model, const ModelWait::Emit& errorLine);

}  // namespace klovi::engine
