/*
 * Turns a voice capture failure into a message for the user and finds where the recording was
 * kept, if the failure carries such a place. The failure is a variant, so the message depends on
 * which error type it holds. A caller that uses the kept path must also ask isDirectory(), because
 * the same string can stand for a folder instead of a single audio file.
 */
#include "klovi/voice/capture/voice_capture_failure.h"

#include <type_traits>

namespace klovi::voice {

std::string QuickNoteTranscriptionFailure::errorDescription() const {
  return "The quick note couldn't be transcribed (" + reason + "). The audio was kept at " +
         audioPath +
         ". Check your connection (a first run downloads the speech model), then import it in "
         "Klovi: drag the file onto the import area in the sidebar.";
}

std::string QuickNoteDeliveryFailure::errorDescription() const {
  return "The quick note couldn't be saved (" + reason + "). The audio was kept at " + audioPath +
         ". Free up disk space or fix the storage folder, then import it in Klovi: drag the file "
         "onto the import area in the sidebar.";
}

std::string describe(const VoiceCaptureFailure& failure) {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        // QuickNoteCaptureError has description as a method, VoiceCaptureOtherError as a field.
        // Any further type added to the variant must offer errorDescription(), or this stops
        // compiling.
        if constexpr (std::is_same_v<T, QuickNoteCaptureError>) {
          return error.description();
        } else if constexpr (std::is_same_v<T, VoiceCaptureOtherError>) {
          return error.description;
        } else {
          return error.errorDescription();
        }
      },
      failure);
}

std::optional<std::string> QuickNoteKeptAudio::path(const VoiceCaptureFailure& failure) {
  if (const auto* delivery = std::get_if<QuickNoteDeliveryFailure>(&failure)) {
    return delivery->audioPath;
  }
  if (const auto* transcription = std::get_if<QuickNoteTranscriptionFailure>(&failure)) {
    return transcription->audioPath;
  }
  // std::get cannot throw here, because isDirectory() is true only while the variant holds a
  // QuickNoteCaptureError.
  if (isDirectory(failure)) return std::get<QuickNoteCaptureError>(failure).keptDir;
  return std::nullopt;
}

bool QuickNoteKeptAudio::isDirectory(const VoiceCaptureFailure& failure) {
  const auto* capture = std::get_if<QuickNoteCaptureError>(&failure);
  return capture && (capture->kind == QuickNoteCaptureError::Kind::finalizeFailed ||
                     capture->kind == QuickNoteCaptureError::Kind::finalizeTimeout);
}

}  // namespace klovi::voice
