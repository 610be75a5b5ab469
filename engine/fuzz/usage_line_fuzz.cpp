// Runs the usage-line verb with a transcript and options taken from the
// input, on an in-memory file system. A run that succeeds must print a line
// that is one valid JSON object; no run may crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine_entry.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/manual_clock.h"
#include "klovi/platform/mem_file_system.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/transcription/json_document.h"

namespace {

// Flags and plain values share one list, so successive picks can form a flag with its value, such
// as "--target" then "import", or a flag left with none. Random bytes alone would rarely spell a
// flag.
const char* const kWords[] = {"--target",
                              "--marker",
                              "--source",
                              "--no-transcript",
                              "--retry-event",
                              "--with-blurb",
                              "--structured-skipped",
                              "--error-class",
                              "--fallback-from",
                              "--summary-provider",
                              "--summary-model",
                              "import",
                              "openai",
                              "local-mlx",
                              "auth",
                              "sentinel",
                              "gpt-4o",
                              "-",
                              ""};

}  // namespace

// The clock, file system, environment, random source and HTTP client are built anew for each
// input, so no state passes between runs and a failing input can be replayed by itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  klovi::platform::ManualClock clock;
  klovi::platform::MemFileSystem fs(clock);
  klovi::platform::FixedEnvironment env({{"KLOVI_STATE_DIR", "/state"}}, "/home");
  klovi::platform::SeededRandom random(1);
  klovi::platform::OfflineHttpClient http;

  // Only /t.json is written before the run, so "/a.m4a" names a file that is absent when the verb
  // starts.
  std::vector<std::string> args = {"usage-line", "/t.json", input.ConsumeBool() ? "-" : "/a.m4a"};
  args.push_back(input.ConsumeRandomLengthString(24));  // <ts>
  args.push_back(input.ConsumeRandomLengthString(16));  // <status>
  args.push_back(input.ConsumeRandomLengthString(16));  // <summary>
  // The range includes both ends. A flag and its value take two of these turns, so 12 turns hold
  // at most six such pairs.
  int options = input.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < options; ++i) {
    if (input.ConsumeBool()) {
      args.push_back(input.PickValueInArray(kWords));
    } else {
      args.push_back(input.ConsumeRandomLengthString(32));
    }
  }
  // This must be the last read from the input, since it takes every byte left.
  std::string transcript = input.ConsumeRemainingBytesAsString();
  (void)klovi::platform::writeFileAtomically(fs, "/t.json", transcript);

  std::istringstream in;
  std::ostringstream out, err;
  klovi::engine::EngineServices services{fs, env, clock, http, random};
  klovi::engine::EngineIo io{in, out, err};
  int status = klovi::engine::run(args, services, io);
  if (status == 0) {
    std::string printed = out.str();
    // Only the first line is checked: "{}\nmore" gives "{}". Without a line feed, find returns
    // npos and substr keeps the whole output.
    auto line = printed.substr(0, printed.find('\n'));
    auto parsed = klovi::engine::parseDocument(line);
    if (!parsed || parsed->objectValue() == nullptr) std::abort();
  } else if (status != 1 && status != 2) {
    // Statuses 1 and 2 are accepted as ordinary failures, with their output left unchecked.
    std::abort();
  }
  return 0;
}
