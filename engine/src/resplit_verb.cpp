// `resplit`: the subcommand dispatch, `resplit candidates`, `resplit
// transcript`, and the transcript beside a recording that both (and apply)
// read, made by transcribing the recording when it is missing.
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <span>

#include "import_verbs.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/engine/internal/engine_text.h"
#include "klovi/engine/resplit_candidates.h"
#include "klovi/model_hub/speech_model_source.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/random.h"
#include "klovi/transcription/transcript.h"
#include "resplit_verbs.h"
#include "transcribe_once.h"
#include "verb_flags.h"

namespace klovi::engine::internal {
namespace {

using json::JSONValue;

// Printed for a missing or unknown subcommand; each subcommand has a narrower usage text for its
// own mistakes.
constexpr std::string_view kUsage =
    "usage:\n  klovi-engine resplit candidates <audio_path> [--transcript <json>] [--segments]\n"
    "  klovi-engine resplit transcript <audio_path>\n"
    "  klovi-engine resplit apply <manifest.json>\n";
constexpr std::string_view kTranscriptUsage = "usage: klovi-engine resplit transcript <audio_path>";

// Writes `text` to `err` unchanged, in one write.
void writeRaw(std::ostream& err, std::string_view text) {
  // The length comes from the view, so the text needs no terminating null, and the stream's width
  // and fill settings do not apply. The flush makes progress lines visible while a long
  // transcription is still running.
  err.write(text.data(), static_cast<std::streamsize>(text.size()));
  err.flush();
}

// The starting values double as "not given yet", which is how the setters below notice a repeated
// option.
struct CandidatesFields {
  std::optional<std::string> transcript;
  bool segments = false;
};
using CandidatesFlag = Flag<CandidatesFields>;

// Declared ahead of its definition to break a circle: the setters call it, its usage text is built
// from kCandidatesFlags, and that table names the setters.
std::string unexpectedArgument(std::string_view word);

[[nodiscard]] std::expected<void, Refusal> setTranscript(CandidatesFields& fields,
                                                         const CandidatesFlag& flag,
                                                         const std::string& value) {
  if (fields.transcript) return std::unexpected(Refusal{unexpectedArgument(flag.name)});
  // An empty path is refused without text of its own, which leaves runResplitCandidates to print
  // its line about --transcript needing a path. A repeat, by contrast, brings its complete message
  // along.
  if (value.empty()) return std::unexpected(Refusal{});
  fields.transcript = value;
  return {};
}

[[nodiscard]] std::expected<void, Refusal> setSegments(CandidatesFields& fields,
                                                       const CandidatesFlag& flag,
                                                       const std::string&) {
  if (fields.segments) return std::unexpected(Refusal{unexpectedArgument(flag.name)});
  fields.segments = true;
  return {};
}

// Each option at most once.
constexpr std::array<CandidatesFlag, 2> kCandidatesFlags = {{
    {.name = "--transcript", .value = "<json>", .set = setTranscript},
    {.name = "--segments", .set = setSegments},
}};

// Built from the flag table, so an option added there also shows up in this text.
std::string candidatesUsage() {
  return "usage: klovi-engine resplit candidates <audio_path> " + flagsUsage(kCandidatesFlags) +
         "\n";
}

std::string unexpectedArgument(std::string_view word) {
  return "resplit candidates: unexpected argument " + text::quotedLiteral(word) + "\n" +
         candidatesUsage();
}

// The transcript document at `path`, cleaned; none after the log line when
// it cannot be read or decoded.
std::optional<std::vector<Segment>> loadTranscript(const std::string& path,
                                                   const std::string& audio, std::string_view label,
                                                   EngineServices& services,
                                                   const ResplitPipeline::Log& log) {
  auto bytes = platform::readFile(services.fs, path);
  // A failed read is folded into a decoding error, so an unreadable file and malformed content end
  // in the same log line.
  auto transcript = bytes ? Transcript::decode(*bytes) : std::unexpected(JSONError{});
  if (!transcript) {
    log("transcript JSON is unreadable: " + path);
    return std::nullopt;
  }
  return ResplitPipeline::clean(transcript->segments, audio, label, {}, services.fs, services.env,
                                log);
}

// The audio path resolved, when it names a readable regular file.
std::optional<std::string> audioOperand(const std::string& written, EngineServices& services,
                                        const ResplitPipeline::Log& log) {
  const std::string audio = delivery::resolveDestinationPath(written, services.fs, services.env);
  if (!ResplitPipeline::isReadableRegularFile(services.fs, audio)) {
    log("audio missing: " + audio);
    return std::nullopt;
  }
  return audio;
}

}  // namespace

// Transcription goes to a uniquely named file in the recording's own folder, and only a finished,
// non-empty result is renamed to the sidecar's name. A reader therefore finds the sidecar under
// its final name only once the transcription has ended. Callers turn an empty answer into exit
// status 2.
std::optional<std::string> ensureTranscriptSidecar(const std::string& audioPath,
                                                   EngineServices& services,
                                                   const ResplitPipeline::Log& log) {
  const std::string sidecar = audioPath + std::string(kTranscriptSuffix);
  if (ResplitPipeline::isReadableRegularFile(services.fs, sidecar)) {
    auto status = services.fs.stat(sidecar);
    // A zero-length sidecar counts as missing and is made again, as is one whose stat fails.
    if (status && status->size > 0) return sidecar;
  }
  // The process id and a fresh uuid keep two runs on the same recording from writing into each
  // other's file. For a.wav the name is a.wav.transcript.json.<pid>.<uuid>.tmp.
  const std::string temporary =
      fmt::format("{}.{}.{}.tmp", sidecar, ::getpid(), services.random.uuid());
  (void)services.fs.unlink(temporary);  // nothing should be there; clearing is best effort
  log("no sidecar; transcribing to " + sidecar);
  OnceTranscription request = onceTranscription(services);
  request.audio = audioPath;
  request.out = temporary;
  // The model's waiting, phase and progress lines are the engine's own,
  // read by whoever runs it: they go out as they are.
  std::ostream& err = log.stream();
  auto done = transcribeOnce(request, services, [&err](std::string_view line) {
    writeRaw(err, std::string(line) + "\n");
  });
  if (!done) log("transcribe failed: " + done.error().description);
  std::optional<std::string> published;
  auto status = services.fs.stat(temporary);
  // A reported success is not enough: the output must also exist as a regular file with content
  // before it may take the sidecar's name.
  if (done && status && status->isRegular() && status->size > 0) {
    if (auto renamed = services.fs.rename(temporary, sidecar); renamed) {
      published = sidecar;
    } else {
      log(fmt::format("could not publish sidecar: {} ({})", sidecar,
                      renamed.error().errnoOrReason()));
    }
  } else {
    // A reported failure has already logged its description above, so it gives two lines. A run
    // that claims success but leaves no usable file gives only this one.
    log("transcribe failed");
  }
  // After a successful rename the temporary name no longer exists. The other ways out, a failed
  // rename included, may leave a file that has to be cleared.
  if (!published) (void)services.fs.unlink(temporary);  // gone already when nothing was written
  return published;
}

int runResplitCandidates(const Operands& operands, EngineServices& services, EngineIo& io) {
  // The audio path must come first, so `resplit candidates --segments a.wav` prints the usage. A
  // file whose name begins with a dash can be given as ./-name.wav.
  if (operands.empty() || operands[0].starts_with("-")) {
    writeRaw(io.err, candidatesUsage());
    return 1;
  }
  const ResplitPipeline::Log log(io.err, services.env);
  const std::optional<std::string> audio = audioOperand(operands[0], services, log);
  if (!audio) return 2;
  // Options are parsed only after the recording has been found, so a missing recording together
  // with a bad option answers 2, not 1. Dropping the first operand is valid because the empty case
  // returned above.
  CandidatesFields fields;
  auto parsed =
      parseFlags<CandidatesFields>(std::span(operands).subspan(1), kCandidatesFlags, fields);
  if (!parsed) {
    const auto& error = parsed.error();
    using Kind = FlagError<CandidatesFields>::Kind;
    // Unknown words and a setter's own message are printed as such. What remains is put down to
    // --transcript, the only option in the table that takes a value.
    if (error.kind == Kind::unknown) {
      writeRaw(io.err, unexpectedArgument(error.word));
    } else if (error.kind == Kind::badValue && !error.line.empty()) {
      writeRaw(io.err, error.line);
    } else {
      writeRaw(io.err, "resplit candidates: --transcript needs a path\n" + candidatesUsage());
    }
    return 1;
  }
  std::optional<std::string> transcriptPath;
  // A transcript named by the caller is used as it is or refused; only without the option may a
  // transcription be started.
  if (fields.transcript) {
    transcriptPath =
        delivery::resolveDestinationPath(*fields.transcript, services.fs, services.env);
    if (!ResplitPipeline::isReadableRegularFile(services.fs, *transcriptPath)) {
      log("transcript missing: " + *transcriptPath);
      return 2;
    }
  } else {
    transcriptPath = ensureTranscriptSidecar(*audio, services, log);
    if (!transcriptPath) return 2;
  }
  const std::optional<std::vector<Segment>> segments =
      loadTranscript(*transcriptPath, *audio, "on candidates load", services, log);
  if (!segments) return 2;

  JSONValue::Array candidates;
  for (const ResplitCandidate& candidate : ResplitCandidates::candidates(*segments)) {
    candidates.push_back(JSONValue::object(candidate.jsonObject()));
  }
  // Duration, segment count and candidates are all computed from the cleaned segments, so
  // segment_count can differ from the number of entries in the transcript file.
  JSONValue::Object result{
      {"audio", JSONValue::string(*audio)},
      {"transcript_json", JSONValue::string(*transcriptPath)},
      {"duration_seconds", JSONValue::number(ResplitPipeline::duration(*segments))},
      {"segment_count", JSONValue::integer(static_cast<std::int64_t>(segments->size()))},
      {"candidates", JSONValue::array(std::move(candidates))},
  };
  // Without --segments the key is left out of the result altogether, not written as an empty list.
  if (fields.segments) {
    result.emplace("segments", JSONValue::array(ResplitPipeline::segmentList(*segments)));
  }
  printJSON(io.out, result);
  return 0;
}

int runResplitTranscript(const Operands& operands, EngineServices& services, EngineIo& io) {
  // Exactly one operand is accepted, so an extra word is a usage error with status 1 and is
  // noticed before the recording is looked up.
  if (operands.size() != 1) return fail(io.err, kTranscriptUsage, 1);
  const ResplitPipeline::Log log(io.err, services.env);
  const std::optional<std::string> audio = audioOperand(operands[0], services, log);
  if (!audio) return 2;
  const std::optional<std::string> sidecar = ensureTranscriptSidecar(*audio, services, log);
  if (!sidecar) return 2;
  printJSON(io.out, {{"transcript_json", JSONValue::string(*sidecar)}});
  return 0;
}

int runResplit(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.empty()) {
    writeRaw(io.err, kUsage);
    return 1;
  }
  const std::string& sub = operands[0];
  // With the subcommand's word removed, operands[0] in the functions called below is the audio
  // path or the manifest.
  const Operands rest(operands.begin() + 1, operands.end());
  if (sub == "candidates") return runResplitCandidates(rest, services, io);
  if (sub == "transcript") return runResplitTranscript(rest, services, io);
  if (sub == "apply") return runResplitApply(rest, services, io);
  writeRaw(io.err, "unknown resplit subcommand: " + sub + "\n" + std::string(kUsage));
  return 1;
}

}  // namespace klovi::engine::internal
