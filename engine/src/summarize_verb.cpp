// summarize: one transcript into the note's summary block on standard
// output, through the configured provider (with the on-device fallback),
// with the summary-failure sidecar kept in step and, with --structured-out,
// the structured-notes status envelope written to a file.
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "klovi/engine/hub_snapshot_resolver.h"
#include "klovi/engine/internal/verb_sessions.h"
#include "klovi/engine/internal/verbs.h"
#include "klovi/engine/model_hub_client.h"
#include "klovi/engine/staging_watch.h"
#include "klovi/engine/structured_output_files.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/dispatcher.h"
#include "klovi/summarize/local_first_hub_downloader.h"
#include "klovi/summarize/local_mlx_provider.h"
#include "klovi/summarize/mlx_llm_runner.h"
#include "klovi/summarize/model_hub_snapshot_client.h"
#include "klovi/summarize/sidecar.h"
#include "klovi/summarize/summarize_runner.h"
#include "klovi/summarize/template_stores.h"
#include "klovi/summarize/url_session_transport.h"

namespace klovi::engine::internal {
namespace {

namespace sz = klovi::summarize;

constexpr std::string_view kUsage =
    "usage: klovi-engine summarize <transcript.md | -> [--kind meeting|import-text|import-audio] "
    "[--template-file <path>] [--structured-out <path>]";

struct Arguments {
  std::string transcriptPath;
  delivery::ArtifactKind kind = delivery::ArtifactKind::meeting;
  std::optional<std::string> templateFile;
  std::optional<std::string> structuredOut;
};

// One line and its line feed in one write, flushed, so lines from the run
// and from the verb keep their order on standard error.
void writeLine(std::ostream& stream, std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  stream.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  stream.flush();
}

std::optional<std::string> readTranscript(const std::string& path, EngineServices& services,
                                          EngineIo& io) {
  if (path.empty() || path == "-") {
    std::string text = readAll(io.in);
    if (!platform::unicode::isValidUtf8(text)) text.clear();
    return text;
  }
  // A transcript reached through a symbolic link is still the user's file.
  auto real = services.fs.realPath(path);
  if (!real) return std::nullopt;
  auto text = platform::readFile(services.fs, *real);
  if (!text || !platform::unicode::isValidUtf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

int runSummarize(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.empty()) return fail(io.err, kUsage, 2);
  Arguments args;
  args.transcriptPath = operands[0];
  for (std::size_t i = 1; i < operands.size(); i += 2) {
    const std::string& option = operands[i];
    bool known = option == "--kind" || option == "--template-file" || option == "--structured-out";
    if (!known)
      return fail(io.err, fmt::format("summarize: unknown option {}\n{}", option, kUsage), 2);
    if (i + 1 >= operands.size()) return fail(io.err, kUsage, 2);
    const std::string& value = operands[i + 1];
    if (option == "--kind") {
      if (value == "meeting") {
        args.kind = delivery::ArtifactKind::meeting;
      } else if (value == "import-text") {
        args.kind = delivery::ArtifactKind::importText;
      } else if (value == "import-audio") {
        args.kind = delivery::ArtifactKind::importAudio;
      } else {
        return fail(io.err, "summarize: --kind must be one of meeting|import-text|import-audio", 2);
      }
    } else if (option == "--template-file") {
      args.templateFile = value;
    } else {
      if (value.empty()) return fail(io.err, "summarize: --structured-out requires a path", 2);
      args.structuredOut = value;
    }
  }
  if (args.templateFile && args.structuredOut) {
    return fail(io.err,
                "summarize: --structured-out cannot be combined with --template-file (a preview "
                "must never spend an extraction generation)",
                2);
  }

  std::optional<std::string> transcript = readTranscript(args.transcriptPath, services, io);
  if (!transcript) return fail(io.err, "summarize: cannot read " + args.transcriptPath, 1);

  const sz::EnvMap processEnv = services.env.variables();
  const sz::LogSink log = [&io](std::string_view line) { writeLine(io.err, line); };

  auto resolved = sz::TemplateStores::resolve(args.kind, processEnv, args.templateFile, log,
                                              services.fs, services.env);
  if (!resolved)
    return fail(io.err, resolved.error().message(),
                sz::TemplateStores::TemplateFileError::kExitStatus);

  std::optional<std::string> instructions;
  if (auto it = processEnv.find("SUMMARIZE_INSTRUCTIONS"); it != processEnv.end()) {
    instructions = it->second;
  }
  // A preview belongs to no recording: it must neither write nor clear the
  // recording's sidecar.
  sz::EnvMap env = processEnv;
  if (args.templateFile) {
    env.erase("KLOVI_AUDIO_FILE");
    env.erase("KLOVI_TARGET_FILE");
    env.erase("KLOVI_MARKER");
  }

  std::optional<sz::StructuredExtraction::Request> request;
  sz::SummarizeRunner::EnvelopeSink onStructured;
  if (args.structuredOut) {
    const bool imported = args.kind == delivery::ArtifactKind::importText ||
                          args.kind == delivery::ArtifactKind::importAudio;
    sz::StructuredExtraction::Request r;
    r.context = sz::StructuredExtraction::groundingContext(imported);
    r.lockTimeout = sz::StructuredExtraction::defaultLockTimeout;
    r.requestDeadline = sz::StructuredExtraction::defaultRequestDeadline;
    r.physicalMemory = sz::LocalMLXProvider::installedMemory();
    r.writeRecoveryBreadcrumb = summaryRecoveryWriter(services.fs, processEnv, log);
    request = std::move(r);
    const std::string path = *args.structuredOut;
    onStructured = [&services, path, log](const structured::StructuredEnvelope& envelope) {
      writeStructuredOutputs(services.fs, envelope, path, log);
    };
  }

  auto transport = std::make_shared<sz::URLSessionTransport>(summarizeSession());
  sz::MLXLLMRunner::Dependencies deps;
  deps.environment = &services.env;
  deps.clock = &platform::Clock::real();
  // An on-device model missing from the cache is downloaded from the model
  // hub on first use, watched for the partial files it leaves behind.
  HubClientOptions hubOptions;
  hubOptions.hubRoot = HubSnapshotResolver::defaultHubRoot(services.env);
  deps.remote = std::make_shared<sz::HubBridge>(std::make_shared<sz::ModelHubSnapshotClient>(
      platform::makeHttpClient(platform::Clock::real()), hubOptions, services.env));
  deps.stagingTracker = [&services, log](const std::string& repoFolder,
                                         const sz::LocalFirstHubDownloader::Operation& operation) {
    // The staging folder must exist before the watch starts, or the first
    // download's partial files go unrecorded; the client uses the same one.
    // Without it the client reports the failure itself.
    (void)ModelDownloadStaging::createUserTemporaryDirectory(services.env);
    ModelDownloadStaging::WatchOptions watch;
    watch.log = log;
    return ModelDownloadStaging::watchDownload(repoFolder, std::move(watch), operation,
                                               services.env);
  };
  deps.errorLine = log;
  auto runner = std::make_shared<sz::MLXLLMRunner>(std::move(deps));

  sz::SummarizeRunner summarizeRunner(
      sz::Dispatcher(transport, runner),
      [] { return sz::Sidecar::timestamp(std::chrono::system_clock::now()); },
      [&io](std::string_view block) {
        io.out.write(block.data(), static_cast<std::streamsize>(block.size()));
        io.out.flush();
      },
      log);
  summarizeRunner.setLog(log);
  summarizeRunner.setFileSystem(services.fs);
  return summarizeRunner.run(*transcript, *resolved, env, request, instructions, onStructured);
}

}  // namespace klovi::engine::internal
