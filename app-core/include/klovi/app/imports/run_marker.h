// app::RunMarker: the names of pipeline runs. A meeting recording is
// TRANSCRIPT_PENDING_<digits>_<digits> (a joined one
// TRANSCRIPT_PENDING_JOINED_<digits>_<digits>), an import
// IMPORT_<digits>_<digits>. Only a whole-matching marker is ever used to
// build a file path.
//
// Threading: pure functions; any thread.
#pragma once

#include <string_view>

namespace klovi::app {

class RunMarker {
 public:
  RunMarker() = delete;

  // ^TRANSCRIPT_PENDING_(JOINED_)?[0-9]+_[0-9]+$
  static bool isRecording(std::string_view marker);
  // ^IMPORT_[0-9]+_[0-9]+$
  static bool isImport(std::string_view marker);
};

}  // namespace klovi::app
