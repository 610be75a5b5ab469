// The transcription run: one recording file in, its transcript document out.
// It transcribes track 0 (the others) and track 1 (the microphone, when
// there is one), at the same time when the transcriber offers lanes and both
// hold samples, reports progress, measures where the microphone stayed
// silent, and applies the cleaning pass: the hallucination
// filter per track, the merge with speaker labels, bleed removal and the
// microphone silence filter, each switchable through the environment.
//
// The cleaning pass is a pure function of its input and the environment it
// is given; the run reads the recording and writes the document through the
// file system it is given, and blocks until the document is written.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/transcription/engine_error.h"
#include "klovi/transcription/json_document.h"
#include "klovi/transcription/segment.h"
#include "klovi/transcription/silence_detection.h"
#include "klovi/transcription/track_transcriber.h"

namespace klovi::engine {

// Receives whole percentages 0 to 100 of the whole recording.
using ProgressSink = std::function<void(int percent)>;

// The longest piece of a track handed to the transcriber at once: one hour
// at 16 kHz (230 MB of samples). Shorter tracks go to the transcriber whole.
inline constexpr std::size_t kTranscriptionWindowSamples = std::size_t{3600} * 16000;

// What a transcription run stands on; the objects must outlive the run.
struct TranscriptionContext {
  // Where the recording is read and the document written.
  platform::FileSystem& fs;
  // Where the run reads its settings (KLOVI_MIC_VAD_*, KLOVI_DEDUP_*,
  // KLOVI_DEBUG), at the moment of use.
  platform::Environment& env;
  // Its monotonic time paces the progress lines.
  platform::Clock& clock;
  // Longest piece of a track transcribed at once, in samples (at least 1).
  std::size_t windowSamples = kTranscriptionWindowSamples;
};

// Transcribes the recording at `audioPath` and writes its transcript document
// to `outputPath` atomically (platform::writeFileAtomically: a temporary file
// beside it, synced, renamed over it, the folder synced; a new document gets
// mode 0644, a replaced one keeps its permission bits), both through
// `context.fs`. Progress goes to `progress` only for a
// recording whose tracks add up to at least 120 s; it may be called from a
// thread of the run, never from two at once. A track longer than the
// context's window is read and transcribed in pieces of at most that many
// samples, each cut where the audio is quietest near its end; segment times
// still count from the track's first sample, and the track keeps the
// language the model heard in its first piece.
//
// With a transcriber that offers lanes (TrackTranscriber::lane), both tracks
// of a two-track recording are read at once, each holding up to a window in
// memory, and when both hold samples they are transcribed at the same time,
// one lane each; a lone track with samples is transcribed on the
// transcriber itself, with all its cores. Otherwise one track is read and
// transcribed at a time. The document is the same bytes either way.
//
// Fails with an error of a step (kNoAudioTracks, kTrackReadFailed,
// kReaderFailed, kInvalidTrackIndex, kModelFailed, kEncodeFailed,
// kWriteFailed), track 0's before track 1's; after a failure the output
// path holds what it held before, and no temporary file is left.
[[nodiscard]] std::expected<void, EngineError> transcribeRecording(
    const std::string& audioPath, const std::string& outputPath, TrackTranscriber& transcriber,
    const ProgressSink& progress, const TranscriptionContext& context);

// The cleaning pass. With no microphone list: the filtered system list,
// unlabelled and unshifted, with the system language. With one: both lists
// filtered, merged with labels and offsets, then bleed removal
// (KLOVI_DEDUP_CROSS_TRACK, on by default) and the silence filter
// (KLOVI_MIC_VAD_ENABLED, on by default) on intervals shifted by micOffset;
// the language is the system one when its filtered list is not empty, else
// the microphone one when that list is not empty, else whichever is present,
// system first. Log lines go to standard error when KLOVI_DEBUG is set to a
// non-empty value. Settings come from `env`. Returns the transcript document.
JSONValue cleanTranscript(const std::vector<Segment>& system,
                          const std::optional<std::string>& systemLanguage,
                          const std::optional<std::vector<Segment>>& mic,
                          const std::optional<std::string>& micLanguage,
                          const std::vector<SilenceInterval>& micSilence, double systemOffset,
                          double micOffset, platform::Environment& env);

// The number of segments whose speaker is the string "me".
std::size_t countMeSegments(const std::vector<Segment>& segments);

// Writes "[engine] ", the message and a line feed to standard error in one
// write when enabled; nothing otherwise.
void engineDebugLog(std::string_view message, bool enabled);

}  // namespace klovi::engine
