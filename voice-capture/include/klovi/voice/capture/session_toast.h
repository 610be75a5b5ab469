// voice::Toast: what a capture session shows when a run ends: a title, an
// optional detail, whether it is an error, whether it waits for the user,
// and a kept recording (or folder) with its import offer. The three fixed
// toasts of a run that recorded nothing, and of an import that started,
// are constants here.
//
// Threading: plain value; any thread.
#pragma once

#include <optional>
#include <string>

namespace klovi::voice {

struct Toast {
  std::string title;
  // A toast with a detail is shown longer.
  std::optional<std::string> detail;
  bool isError = false;
  // Not expired on the normal schedule: after the persistent ceiling when
  // keptPathRecorded, else never.
  bool persistent = false;
  std::optional<std::string> keptAudioPath;
  // keptAudioPath is in the durable kept-audio log.
  bool keptPathRecorded = true;
  // Always false without keptAudioPath.
  bool offersImport = false;

  Toast() = default;
  // Drops an import offer without a kept path.
  Toast(std::string title, std::optional<std::string> detail, bool isError, bool persistent,
        std::optional<std::string> keptAudioPath, bool keptPathRecorded, bool offersImport);

  // "Nothing recorded" after a hold below the minimum.
  static const Toast& tooQuick();
  // "Nothing recorded" after a hold released before the recorder ran.
  static const Toast& launchEnded();
  // "Importing your recording" once the application took a kept file.
  static const Toast& importStarted();

  friend bool operator==(const Toast&, const Toast&) = default;
};

}  // namespace klovi::voice
