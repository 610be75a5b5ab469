/*
 * Turns the process arguments into one verb call: run answers the help words itself, otherwise
 * finds the verb in a fixed table, hands its handler the remaining arguments, the services and the
 * streams, and returns the handler's status. The same table tells onlyTranscribes which verbs run
 * the speech model. The helpers in `internal` write error lines, read streams whole or up to a
 * limit, and parse integers strictly. The remaining functions work out how many tasks other
 * processes have runnable, pick a spin count from a load, and read a language hint from the
 * environment.
 */
#include "engine_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <utility>

#include "klovi/platform/environment.h"
#include "klovi/platform/process_table.h"
#include "klovi/transcription/spin_by_load.h"
#include "verbs.h"

namespace klovi::engine {
namespace internal {

// The line feed joins the message before the stream sees it, so the whole line goes out in one
// insertion. The status comes back unchanged, which lets a caller report and leave with a single
// `return fail(...)`.
int fail(std::ostream& err, std::string_view message, int status) {
  std::string line(message);
  line.push_back('\n');
  err << line << std::flush;
  return status;
}

int notAvailable(std::ostream& err, std::string_view prefix) {
  return fail(err, fmt::format("{}: not available in this build", prefix), 1);
}

std::string readAll(std::istream& in) {
  std::string data;
  char buffer[8192];
  // The last, partly filled chunk makes read() fail while gcount() is still positive, so testing
  // read() alone would lose the tail of the input.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return data;
}

// Stops once the data is longer than `limit`, not cut to it, so a caller can tell too much input
// from input of exactly `limit` bytes. With a limit of 65536, eight full chunks reach the limit
// and a ninth is still tried; the result can exceed the limit by at most one buffer, 8192 bytes.
std::string readAtMost(std::istream& in, std::size_t limit) {
  std::string data;
  char buffer[8192];
  while (data.size() <= limit && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return data;
}

bool parseInteger(std::string_view text, std::int64_t& value) {
  // One optional sign; from_chars itself takes "-" but not "+".
  std::string_view number = text;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  std::string_view digits = number;
  // The pointers are equal only when no "+" was removed. In "+-5" they differ, so the "-" stays
  // among the digits and the loop below rejects it.
  if (!digits.empty() && digits.front() == '-' && number.data() == text.data()) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  // The digits are known to be well formed by now, so what can still fail is the range:
  // "9223372036854775808" is one too large for 64 bits, gives false and leaves `value` as it was.
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  return ec == std::errc() && end == number.data() + number.size();
}

}  // namespace internal

namespace {

constexpr std::string_view kProgramUsage =
    "usage: klovi-engine <transcribe|format|summarize|cleanup|usage-line|artifact-stats|import|"
    "resplit|join|check-provider|list-models|note-insert|note-patch-summary|sidecar-fields|"
    "sidecar-failure-block|sweep-model-staging|--warmup|--selftest-serve> ...";

// The answer to --help, -h and help: every verb, with what it is for.
constexpr std::string_view kProgramHelp =
    "usage: klovi-engine <verb> [operands...]\n"
    "verbs:\n"
    "  transcribe             transcribe a recording to transcript JSON\n"
    "  format                 a transcript JSON as Markdown\n"
    "  summarize              summarize a Markdown transcript\n"
    "  cleanup                clean up dictated text\n"
    "  usage-line             the usage-ledger line of a run\n"
    "  artifact-stats         a transcript's word and talk-time counts\n"
    "  artifact-section       one section of a stored artifact\n"
    "  import                 import a transcript or an audio file\n"
    "  resplit                split a long recording\n"
    "  join                   join recordings of one meeting\n"
    "  check-provider         check that a summary provider answers\n"
    "  list-models            the models a provider offers\n"
    "  note-insert            put text from standard input into a note\n"
    "  note-patch-summary     replace a note's summary\n"
    "  sidecar-fields         read a summary-failure sidecar\n"
    "  sidecar-failure-block  the note block of a summary failure\n"
    "  sweep-model-staging    remove unfinished model downloads\n"
    "  --warmup               get the speech model ready (fetched when missing)\n"
    "  --selftest-serve       the transcription job server's self-test\n";

using Handler = int (*)(const internal::Operands&, EngineServices&, EngineIo&);

struct Verb {
  std::string_view name;
  Handler handler;
  bool transcribes;  // runs the speech model and nothing else
};

// Matched in this order, exactly and case-sensitively.
constexpr std::array<Verb, 19> kVerbs = {{
    {"format", internal::runFormat, false},
    {"usage-line", internal::runUsageLine, false},
    {"artifact-stats", internal::runArtifactStats, false},
    {"transcribe", internal::runTranscribe, true},
    {"--selftest-serve", internal::runSelftestServe, false},
    {"--warmup", internal::runWarmup, true},
    {"summarize", internal::runSummarize, false},
    {"cleanup", internal::runCleanup, false},
    {"note-insert", internal::runNoteInsert, false},
    {"sweep-model-staging", internal::runSweepModelStaging, false},
    {"sidecar-fields", internal::runSidecarFields, false},
    {"sidecar-failure-block", internal::runSidecarFailureBlock, false},
    {"note-patch-summary", internal::runNotePatchSummary, false},
    {"artifact-section", internal::runArtifactSection, false},
    // Its probe runner refuses every generation.
    {"check-provider", internal::runCheckProvider, false},
    {"list-models", internal::runListModels, false},
    {"import", internal::runImport, false},
    {"resplit", internal::runResplit, false},
    {"join", internal::runJoin, false},
}};

}  // namespace

int run(const std::vector<std::string>& arguments, EngineServices& services, EngineIo& io) {
  if (arguments.empty()) return internal::fail(io.err, kProgramUsage, 2);
  const std::string& verb = arguments.front();
  if (verb == "--help" || verb == "-h" || verb == "help") {
    io.out.write(kProgramHelp.data(), static_cast<std::streamsize>(kProgramHelp.size()));
    return 0;
  }
  // Handlers see only what follows the verb, so their operand 0 is element 1 of `arguments`.
  internal::Operands operands(arguments.begin() + 1, arguments.end());
  for (const Verb& candidate : kVerbs) {
    if (candidate.name != verb) continue;
    try {
      return candidate.handler(operands, services, io);
    } catch (const std::exception& e) {
      // Only allocation failures and the like reach here; the verbs report
      // their own errors as values.
      return internal::fail(io.err, fmt::format("{}: {}", verb, e.what()), 1);
    }
  }
  return internal::fail(io.err, fmt::format("unknown verb: {}", verb), 2);
}

bool onlyTranscribes(std::string_view verb) {
  for (const Verb& candidate : kVerbs) {
    // The flag comes from the dispatch table, so a new verb states it there; a name not in the
    // table falls through to false.
    if (candidate.name == verb) return candidate.transcribes;
  }
  return false;
}

const char* speechSpinCount(double load, unsigned cores) {
  return SpinByLoad::busy(load, cores) ? "0" : "300000";
}

double othersRunnableNow() {
  // Both counts include the calling thread.
  const double all = runnableTasks(platform::readProcFile("/proc/stat").value_or(std::string()));
  // The two counts are taken one after the other, so threads may start or stop in between and the
  // difference can dip below zero. With 5 tasks runnable and 2 running threads here the answer is
  // 3; an unreadable /proc/stat counts as 0 and also ends at 0.
  return std::max(all - static_cast<double>(platform::runningThreadsOfThisProcess()), 0.0);
}

double runnableTasks(std::string_view procStat) {
  constexpr std::string_view kKey = "procs_running ";
  // The key counts only at the start of a line: either the text opens with it or a line feed comes
  // right before it.
  std::size_t at = procStat.starts_with(kKey) ? 0 : procStat.find("\n" + std::string(kKey));
  if (at == std::string_view::npos) return 0;
  // A match found by the search begins at the line feed, so one more character is skipped to land
  // on the first digit.
  at += procStat[at] == '\n' ? kKey.size() + 1 : kKey.size();
  unsigned long count = 0;
  const char* end = procStat.data() + procStat.size();
  const auto [stop, error] = std::from_chars(procStat.data() + at, end, count);
  // The number must run to the end of its line or of the text: "procs_running 3" gives 3, while
  // "procs_running 3x" gives 0.
  if (error != std::errc() || (stop != end && *stop != '\n')) return 0;
  return static_cast<double>(count);
}

std::optional<std::string> languageFromEnvironment(platform::Environment& env) {
  std::string value = env.get("LANGUAGE").value_or(std::string());
  std::size_t begin = value.find_first_not_of(" \t");
  // An unset, empty or all-blank variable ends here without a hint.
  if (begin == std::string::npos) return std::nullopt;
  std::string letters;
  for (std::size_t i = begin; i < value.size(); ++i) {
    char c = value[i];
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    if (!upper && !lower) break;
    letters.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // The length is checked after the whole run of letters is collected, so a longer word is
  // refused, not shortened: " EN_us" stops at the underscore and gives "en", while "english" gives
  // none.
  if (letters.size() != 2) return std::nullopt;
  return letters;
}

}  // namespace klovi::engine
