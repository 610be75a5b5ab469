// cleanup: one dictated note, read from a file or standard input, cleaned by
// the configured provider (or an on-device model already on disk) and
// printed on standard output.
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/unicode.h"
#include "klovi/summarize/cleanup_runner.h"
#include "klovi/summarize/dispatcher.h"
#include "klovi/summarize/url_session_transport.h"
#include "klovi/summarize_local/mlx_llm_runner.h"
#include "klovi/summarize_local/refusing_snapshot_downloader.h"
#include "verb_sessions.h"
#include "verbs.h"

namespace klovi::engine::internal {
namespace {

namespace sz = klovi::summarize;

// The largest note the verb accepts.
constexpr std::size_t kMaxInputBytes = 65536;

// One line and its line feed in one write, flushed.
void writeLine(std::ostream& stream, std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  stream.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  stream.flush();
}

}  // namespace

int runCleanup(const Operands& operands, EngineServices& services, EngineIo& io) {
  const std::string path = operands.empty() ? std::string() : operands[0];
  std::string input;
  if (path.empty() || path == "-") {
    input = readAtMost(io.in, kMaxInputBytes);
  } else {
    auto file = services.fs.open(path, {.read = true});
    if (!file) return fail(io.err, "cleanup: cannot read " + path, 1);
    // A file that opens but cannot be read (a folder, an I/O error) is as
    // unreadable to the user as one that does not open.
    auto text = (*file)->readAll(kMaxInputBytes + 1);
    if (!text) return fail(io.err, "cleanup: cannot read " + path, 1);
    input = std::move(*text);
  }
  if (input.size() > kMaxInputBytes) {
    return fail(io.err, fmt::format("cleanup: input exceeds {} bytes", kMaxInputBytes), 2);
  }
  if (!platform::unicode::isValidUtf8(input)) {
    return fail(io.err, "cleanup: input is not valid UTF-8", 1);
  }

  const sz::EnvMap env = services.env.variables();
  auto transport =
      std::make_shared<sz::URLSessionTransport>(services.http, services.clock, cleanupSession());
  sz::MLXLLMRunner::Dependencies deps;
  deps.environment = &services.env;
  deps.fs = &services.fs;
  deps.clock = &services.clock;
  // The clean-up runs on the quick-note capture path and never downloads an
  // on-device model (it asks only about models complete on disk).
  deps.remote =
      std::make_shared<sz::RefusingSnapshotDownloader>("a clean-up never downloads a model");
  deps.errorLine = [&io](std::string_view line) { writeLine(io.err, line); };
  auto runner = std::make_shared<sz::MLXLLMRunner>(std::move(deps));

  const sz::CleanupRunner cleanup(
      sz::Dispatcher(transport, runner), transport, runner,
      [&io](std::string_view text) {
        io.out.write(text.data(), static_cast<std::streamsize>(text.size()));
        io.out.flush();
      },
      [&io](std::string_view line) { writeLine(io.err, line); });

  // The run is the verb's one task; this thread only waits for its status.
  std::int32_t status = 1;
  std::thread task([&] { status = cleanup.run(input, env); });
  task.join();
  return status;
}

}  // namespace klovi::engine::internal
