// The checks the transcribe verb makes before it loads the speech model, so
// that a mistyped path or a folder it cannot write in is reported at once
// instead of after the whole transcription.
//
// Each answers one sentence for a person (without the verb's prefix) naming
// the path and what is wrong with it, or none when the path looks usable.
// Nothing is left behind by a check.
//
// Threading: plain functions; they block on the file system only.
#pragma once

#include <optional>
#include <string>

#include "klovi/platform/file_system.h"

namespace klovi::engine::internal {

// The recording must exist, be a regular file (after symbolic links) and
// open for reading.
std::optional<std::string> audioInputProblem(platform::FileSystem& fs, const std::string& audio);

// The transcript's folder (the current folder for a bare name) must exist,
// be a folder and take a new file; a transcript already at `out` must be a
// regular file that opens for writing.
std::optional<std::string> transcriptOutputProblem(platform::FileSystem& fs,
                                                   const std::string& out);

}  // namespace klovi::engine::internal
