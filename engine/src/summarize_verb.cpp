// summarize: one transcript into the note's summary block on standard
// output, through the configured provider (with the on-device fallback),
// with the summary-failure sidecar kept in step and, with --structured-out,
// the structured-notes status envelope written to a file.
#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "klovi/engine/transcript_markdown.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/dispatcher.h"
#include "klovi/summarize/local_mlx_provider.h"
#include "klovi/summarize/sidecar.h"
#include "klovi/summarize/summarize_runner.h"
#include "klovi/summarize/template_stores.h"
#include "klovi/summarize/url_session_transport.h"
#include "on_device_runner.h"
#include "structured_output_files.h"
#include "verb_flags.h"
#include "verb_sessions.h"
#include "verbs.h"

namespace klovi::engine::internal {
namespace {

namespace sz = klovi::summarize;

struct Arguments {
  std::string transcriptPath;
  delivery::ArtifactKind kind = delivery::ArtifactKind::meeting;
  std::optional<std::string> templateFile;
  std::optional<std::string> structuredOut;
};

using SummarizeFlag = Flag<Arguments>;
using Stored = std::expected<void, Refusal>;

[[nodiscard]] Stored storeKind(Arguments& args, const SummarizeFlag&, const std::string& value) {
  if (value == "meeting") {
    args.kind = delivery::ArtifactKind::meeting;
  } else if (value == "import-text") {
    args.kind = delivery::ArtifactKind::importText;
  } else if (value == "import-audio") {
    args.kind = delivery::ArtifactKind::importAudio;
  } else {
    return std::unexpected(
        Refusal{"summarize: --kind must be one of meeting|import-text|import-audio"});
  }
  return {};
}

[[nodiscard]] Stored storeStructuredOut(Arguments& args, const SummarizeFlag&,
                                        const std::string& value) {
  if (value.empty()) return std::unexpected(Refusal{"summarize: --structured-out requires a path"});
  args.structuredOut = value;
  return {};
}

constexpr SummarizeFlag kFlags[] = {
    {.name = "--kind", .value = "meeting|import-text|import-audio", .set = storeKind},
    {.name = "--template-file", .value = "<path>", .set = storeValue<&Arguments::templateFile>},
    {.name = "--structured-out", .value = "<path>", .set = storeStructuredOut},
};

const std::string& usage() {
  static const std::string text =
      fmt::format("usage: klovi-engine summarize <transcript.md | -> {}", flagsUsage(kFlags));
  return text;
}

// The line for a refused option: an unknown word is named above the usage
// line, a missing value gets the usage line alone.
std::string refusalLine(const FlagError<Arguments>& error) {
  using Kind = FlagError<Arguments>::Kind;
  switch (error.kind) {
    case Kind::unknown:
      return fmt::format("summarize: unknown option {}\n{}", error.word, usage());
    case Kind::missingValue:
      return usage();
    case Kind::badValue:
      return error.line;
  }
  return usage();
}

// The verb's operand and options. A failure answers the exit status after
// its line has been written.
[[nodiscard]] std::expected<Arguments, int> parseArguments(const Operands& operands, EngineIo& io) {
  if (operands.empty()) return std::unexpected(fail(io.err, usage(), 2));
  // The first operand is always the input, even when it looks like an
  // option; the options follow it.
  Arguments args;
  args.transcriptPath = operands[0];
  if (auto parsed = parseFlags(std::span(operands).subspan(1), kFlags, args); !parsed) {
    return std::unexpected(fail(io.err, refusalLine(parsed.error()), 2));
  }
  if (args.templateFile && args.structuredOut) {
    return std::unexpected(
        fail(io.err,
             "summarize: --structured-out cannot be combined with --template-file (a preview "
             "must never spend an extraction generation)",
             2));
  }
  return args;
}

// One line and its line feed in one write, flushed, so lines from the run
// and from the verb keep their order on standard error.
void writeLine(std::ostream& stream, std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  stream.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  stream.flush();
}

// Why the input was not taken.
enum class InputRefusal { kUnreadable, kTooLarge };

[[nodiscard]] std::expected<std::string, InputRefusal> readTranscript(const std::string& path,
                                                                      EngineServices& services,
                                                                      EngineIo& io) {
  if (path.empty() || path == "-") {
    std::string text = readAtMost(io.in, kMaxTranscriptFileBytes);
    if (text.size() > kMaxTranscriptFileBytes) return std::unexpected(InputRefusal::kTooLarge);
    if (!platform::unicode::isValidUtf8(text)) text.clear();
    return text;
  }
  // A transcript reached through a symbolic link is still the user's file.
  auto real = services.fs.realPath(path);
  if (!real) return std::unexpected(InputRefusal::kUnreadable);
  auto text = platform::readFile(services.fs, *real, kMaxTranscriptFileBytes);
  if (!text && text.error().kind() == platform::ErrorKind::tooLarge) {
    return std::unexpected(InputRefusal::kTooLarge);
  }
  if (!text || !platform::unicode::isValidUtf8(*text)) {
    return std::unexpected(InputRefusal::kUnreadable);
  }
  return std::move(*text);
}

std::optional<std::string> instructionsFrom(const sz::EnvMap& processEnv) {
  auto it = processEnv.find("SUMMARIZE_INSTRUCTIONS");
  if (it == processEnv.end()) return std::nullopt;
  return it->second;
}

// The environment the run sees. A preview belongs to no recording: it must
// neither write nor clear the recording's sidecar.
sz::EnvMap runEnvironment(const sz::EnvMap& processEnv, const Arguments& args) {
  sz::EnvMap env = processEnv;
  if (args.templateFile) {
    env.erase("KLOVI_AUDIO_FILE");
    env.erase("KLOVI_TARGET_FILE");
    env.erase("KLOVI_MARKER");
  }
  return env;
}

// The extraction request and the sink for its envelope; both empty without
// --structured-out.
struct StructuredOutput {
  std::optional<sz::StructuredExtraction::Request> request;
  sz::SummarizeRunner::EnvelopeSink sink;
};

StructuredOutput structuredOutput(const Arguments& args, EngineServices& services,
                                  const sz::EnvMap& processEnv, const sz::LogSink& log) {
  if (!args.structuredOut) return {};
  const bool imported = args.kind == delivery::ArtifactKind::importText ||
                        args.kind == delivery::ArtifactKind::importAudio;
  sz::StructuredExtraction::Request request;
  request.context = sz::StructuredExtraction::groundingContext(imported);
  request.lockTimeout = sz::StructuredExtraction::defaultLockTimeout;
  request.requestDeadline = sz::StructuredExtraction::defaultRequestDeadline;
  request.physicalMemory = sz::LocalMLXProvider::installedMemory();
  request.writeRecoveryBreadcrumb = summaryRecoveryWriter(services.fs, processEnv, log);
  const std::string path = *args.structuredOut;
  return {std::move(request),
          [&services, path, log](const structured::StructuredEnvelope& envelope) {
            writeStructuredOutputs(services.fs, envelope, path, log);
          }};
}

}  // namespace

int runSummarize(const Operands& operands, EngineServices& services, EngineIo& io) {
  auto args = parseArguments(operands, io);
  if (!args) return args.error();
  auto transcript = readTranscript(args->transcriptPath, services, io);
  if (!transcript && transcript.error() == InputRefusal::kTooLarge) {
    return fail(io.err, fmt::format("summarize: input exceeds {} bytes", kMaxTranscriptFileBytes),
                2);
  }
  if (!transcript) return fail(io.err, "summarize: cannot read " + args->transcriptPath, 1);

  const sz::EnvMap processEnv = services.env.variables();
  const sz::LogSink log = [&io](std::string_view line) { writeLine(io.err, line); };
  auto resolved = sz::TemplateStores::resolve(args->kind, processEnv, args->templateFile, log,
                                              services.fs, services.env);
  if (!resolved) {
    return fail(io.err, resolved.error().message(),
                sz::TemplateStores::TemplateFileError::kExitStatus);
  }
  StructuredOutput extraction = structuredOutput(*args, services, processEnv, log);

  auto transport =
      std::make_shared<sz::URLSessionTransport>(services.http, services.clock, summarizeSession());
  sz::SummarizeRunner summarizeRunner(
      sz::Dispatcher(transport, onDeviceRunner(services, log)), services.clock, services.fs,
      [&io](std::string_view block) {
        io.out.write(block.data(), static_cast<std::streamsize>(block.size()));
        io.out.flush();
      },
      log);
  summarizeRunner.setLog(log);
  return summarizeRunner.run(*transcript, *resolved, runEnvironment(processEnv, *args),
                             extraction.request, instructionsFrom(processEnv), extraction.sink);
}

}  // namespace klovi::engine::internal
