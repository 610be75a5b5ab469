// check-provider and list-models: ask the configured (or named) provider
// about itself and print one JSON line. Provider failures travel inside the
// line; the status is always 0.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/summarize/availability_probe_runner.h"
#include "klovi/summarize/dispatcher.h"
#include "klovi/summarize/provider_models.h"
#include "klovi/summarize/provider_validator.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/summarize_local/mlx_llm_runner.h"
#include "klovi/summarize_local/refusing_snapshot_downloader.h"
#include "verb_sessions.h"
#include "verbs.h"

namespace klovi::engine::internal {
namespace {

namespace sz = klovi::summarize;

std::string firstOperand(const Operands& operands) {
  return operands.empty() ? std::string() : operands[0];
}

// Runs `work` as the verb's one task while this thread waits for it.
template <typename Work>
auto runTask(Work work) {
  decltype(work()) result;
  std::thread task([&] { result = work(); });
  task.join();
  return result;
}

int writeLine(EngineIo& io, const std::string& jsonLine) {
  std::string line = jsonLine + "\n";
  io.out.write(line.data(), static_cast<std::streamsize>(line.size()));
  io.out.flush();
  return 0;
}

}  // namespace

int runCheckProvider(const Operands& operands, EngineServices& services, EngineIo& io) {
  const std::string provider = firstOperand(operands);
  const sz::EnvMap env = services.env.variables();

  auto transport = std::make_shared<sz::URLSessionTransport>(services.http, services.clock,
                                                             checkProviderSession());
  sz::MLXLLMRunner::Dependencies deps;
  deps.environment = &services.env;
  deps.fs = &services.fs;
  deps.clock = &services.clock;
  // Neither verb may download a model: the check only looks at the files on
  // disk.
  deps.remote =
      std::make_shared<sz::RefusingSnapshotDownloader>("a provider check never downloads a model");
  auto runner = std::make_shared<sz::MLXLLMRunner>(std::move(deps));
  // Resolving "auto" asks the on-device provider about its files only: the
  // probe runner refuses every generation.
  const sz::Dispatcher dispatcher(transport, std::make_shared<sz::AvailabilityProbeRunner>(runner));

  sz::ProviderCheckResult result = runTask([&] {
    std::string name = sz::ProviderValidator::resolveProvider(
        provider, env, [&dispatcher](const sz::EnvMap& resolveEnv) -> std::optional<std::string> {
          sz::DispatchResolution resolution = dispatcher.resolve(resolveEnv);
          if (!resolution.isResolved()) return std::nullopt;
          return resolution.name();
        });
    return sz::ProviderValidator::run(name, env, *transport, *runner);
  });
  return writeLine(io, result.jsonLine());
}

int runListModels(const Operands& operands, EngineServices& services, EngineIo& io) {
  const std::string provider = firstOperand(operands);
  const sz::EnvMap env = services.env.variables();
  auto transport =
      std::make_shared<sz::URLSessionTransport>(services.http, services.clock, listModelsSession());
  sz::ProviderModelsResult result =
      runTask([&] { return sz::ProviderModels::list(provider, env, transport); });
  return writeLine(io, result.jsonLine());
}

}  // namespace klovi::engine::internal
