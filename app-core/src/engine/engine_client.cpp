#include "klovi/app/engine/engine_client.h"

#include <cmath>
#include <csignal>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_child.h"
#include "klovi/platform/bounded_pipe_drain.h"
#include "klovi/platform/capped_buffer.h"
#include "klovi/platform/child_process_handle.h"
#include "klovi/platform/pipe.h"

namespace klovi::app {
namespace {

using platform::BoundedPipeDrain;
using platform::CappedBuffer;
using platform::ChildProcessHandle;

// The engine prints one short line; a flood beyond this is cut, never kept.
constexpr std::ptrdiff_t kAnswerCapBytes = 65536;

std::string wholeSecondsText(double seconds) {
  if (!std::isfinite(seconds)) return seconds > 0 ? "inf" : "nan";
  const double truncated = std::trunc(seconds);
  if (std::fabs(truncated) >= 9.0e18) return std::to_string(truncated);
  return std::to_string(static_cast<long long>(truncated));
}

// The first line holding anything, any of LF, CR LF and CR ending a line.
std::string firstNonEmptyLine(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) return std::string(text.substr(start, end - start));
    start = end + 1;
  }
  return {};
}

// Waits for a drain to reach end of file, and stops it when a grandchild
// holding the pipe keeps it from ever getting there.
void finishDrain(platform::Clock& clock, BoundedPipeDrain& drain) {
  if (drain.finished().waitUncancellable(clock, 0.5)) return;
  drain.requestStop();
  (void)drain.finished().waitUncancellable(clock, 0.25);
}

}  // namespace

EngineClient::EngineClient(std::string engineBin, EngineSeams seams)
    : engineBin_(std::move(engineBin)), seams_(std::move(seams)) {}

std::uint64_t EngineClient::nanoseconds(double seconds) {
  return static_cast<std::uint64_t>(platform::timeoutBudget(seconds).count());
}

std::string EngineClient::checkTimeoutMessage(const std::string& provider, double seconds) {
  const std::string n = wholeSecondsText(seconds);
  if (provider == "ollama") {
    return "Klovi stopped waiting for Ollama after " + n +
           " seconds. If the model was still loading, try Test again.";
  }
  return "Provider check timed out after " + n + " seconds";
}

template <typename Result, typename Parse>
std::expected<Result, EngineCallError> EngineClient::runOneLineJSONVerb(
    const std::vector<std::string>& arguments, const EngineEnv& env, double watchdogSeconds,
    Result timedOut, Parse parse, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(EngineCallError::cancelled());
  EngineEnv childEnv = internal::engineEnvironment(seams_.system, env);
  auto out = platform::Pipe::create();
  if (!out) return std::unexpected(EngineCallError::spawnFailed(out.error()));
  auto err = platform::Pipe::create();
  if (!err) return std::unexpected(EngineCallError::spawnFailed(err.error()));
  auto spawned = ChildProcessHandle::spawn(
      engineBin_, arguments, childEnv, ChildProcessHandle::Stdio::inherit(),
      ChildProcessHandle::Stdio::pipe(*out), ChildProcessHandle::Stdio::pipe(*err),
      std::make_shared<platform::ExitLatch>());
  if (!spawned) return std::unexpected(EngineCallError::spawnFailed(spawned.error()));
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);

  auto errDrain = BoundedPipeDrain::start(std::move(err->read), nullptr);
  // Standard output is drained too, not read to its end in this thread: a
  // grandchild that keeps the pipe open must not hold the call forever.
  auto answer = std::make_shared<CappedBuffer>(kAnswerCapBytes, false);
  auto outDrain = BoundedPipeDrain::start(std::move(out->read), answer);

  bool exitedInTime = false;
  {
    std::stop_callback killOnCancel(stop, [&child] { child->signal(SIGKILL); });
    const auto deadline = internal::deadlineAfter(seams_.clock, watchdogSeconds);
    exitedInTime = internal::pollLatch(seams_.clock, child->exitLatch(), deadline, stop);
    if (!exitedInTime) child->signal(SIGKILL);
    child->exitLatch().wait();
  }
  finishDrain(seams_.clock, *outDrain);
  finishDrain(seams_.clock, *errDrain);
  child->release(true);
  if (stop.stop_requested()) return std::unexpected(EngineCallError::cancelled());
  if (!exitedInTime) return timedOut;
  return parse(firstNonEmptyLine(answer->data()));
}

std::expected<ProviderCheckResult, EngineCallError> EngineClient::checkProvider(
    const std::string& provider, const EngineEnv& env, std::stop_token stop) {
  return checkProvider(provider, env, provider == "ollama" ? 135 : 30, std::move(stop));
}

std::expected<ProviderCheckResult, EngineCallError> EngineClient::checkProvider(
    const std::string& provider, const EngineEnv& env, double watchdogSeconds,
    std::stop_token stop) {
  ProviderCheckResult timedOut{false, ProviderCheckError::other,
                               checkTimeoutMessage(provider, watchdogSeconds)};
  return runOneLineJSONVerb(
      {"check-provider", provider}, env, watchdogSeconds, std::move(timedOut),
      [](const std::string& line) { return ProviderCheckResult::parse(line); }, std::move(stop));
}

std::expected<ProviderModelsResult, EngineCallError> EngineClient::listModels(
    const std::string& provider, const EngineEnv& env, std::stop_token stop) {
  return listModels(provider, env, 60, std::move(stop));
}

std::expected<ProviderModelsResult, EngineCallError> EngineClient::listModels(
    const std::string& provider, const EngineEnv& env, double watchdogSeconds,
    std::stop_token stop) {
  ProviderModelsResult timedOut = ProviderModelsResult::failure(
      ProviderCheckError::other,
      "Listing models timed out after " + wholeSecondsText(watchdogSeconds) + " seconds");
  return runOneLineJSONVerb(
      {"list-models", provider}, env, watchdogSeconds, std::move(timedOut),
      [](const std::string& line) { return ProviderModelsResult::parse(line); }, std::move(stop));
}

bool EngineClient::sweepModelDownloadStaging(double timeout, std::stop_token stop) {
  if (engineBin_.empty() || !std::isfinite(timeout) || timeout <= 0) return false;
  auto spawned = ChildProcessHandle::spawn(
      engineBin_, {"sweep-model-staging"}, internal::engineEnvironment(seams_.system, {}),
      ChildProcessHandle::Stdio::nullDevice(), ChildProcessHandle::Stdio::nullDevice(),
      ChildProcessHandle::Stdio::nullDevice());
  if (!spawned) return false;
  std::shared_ptr<ChildProcessHandle> child = std::move(*spawned);
  platform::ExitLatch& latch = child->exitLatch();
  if (internal::pollLatch(seams_.clock, latch, internal::deadlineAfter(seams_.clock, timeout),
                          stop)) {
    const bool ok = child->exitStatus() == 0 &&
                    child->terminationReason() == ChildProcessHandle::TerminationReason::exit;
    child->release(true);
    return ok;
  }
  child->signal(SIGKILL);
  (void)internal::pollLatch(seams_.clock, latch,
                            internal::deadlineAfter(seams_.clock, kSweepKillGraceSeconds), stop);
  child->release(true);
  return false;
}

}  // namespace klovi::app
