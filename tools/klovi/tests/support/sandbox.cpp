/*
 * Runs the program as a child whose standard streams are files under `.io` in the sandbox. Each
 * run, plain or traced, takes the next number from `runs_` and uses it to name its files, so the
 * third run reads `in3` and a later run leaves its files alone. Both kinds get their variables
 * from environment(). A plain run is waited for and its files read back into an Answer, while a
 * traced one is handed to runTraced().
 */
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "klovi/testing/child_process.h"

namespace klovi::cli::testing {

namespace {

// A file that cannot be opened yields no characters, hence "".
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string Answer::firstErrLine() const { return err.substr(0, err.find('\n')); }

// Counts line feeds, so "a\nb" gives 1.
int Answer::errLineCount() const {
  int lines = 0;
  for (char c : err) lines += c == '\n';
  return lines;
}

Sandbox::Sandbox() {
  makeDirectory("home");
  makeDirectory(".io");
}

void Sandbox::write(const std::string& relative, const std::string& content) const {
  std::filesystem::path file(path(relative));
  // The stream below creates a file but not its folders.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

void Sandbox::makeDirectory(const std::string& relative) const {
  std::filesystem::create_directories(path(relative));
}

std::string Sandbox::read(const std::string& absolute) { return slurp(absolute); }

// Does not follow a final link, so a dangling one still exists; a failed lookup gives false
// instead of throwing.
bool Sandbox::exists(const std::string& absolute) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(absolute, ignored));
}

Answer Sandbox::klovi(const std::vector<std::string>& args, const std::string& input,
                      const std::string& stdoutPath) const {
  int run = ++runs_;
  std::string inPath = path(".io/in" + std::to_string(run));
  std::string outPath = stdoutPath.empty() ? path(".io/out" + std::to_string(run)) : stdoutPath;
  std::string errPath = path(".io/err" + std::to_string(run));
  write(".io/in" + std::to_string(run), input);

  using klovi::testing::Stdio;
  std::vector<std::string> argv{KLOVI_CLI_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  klovi::testing::ChildProcess child(argv, {.env = environment(),
                                            .in = Stdio::file(inPath),
                                            .out = Stdio::file(outPath),
                                            .err = Stdio::file(errPath)});
  if (child.pid() <= 0) throw std::runtime_error("cannot start " KLOVI_CLI_BINARY);
  Answer result;
  result.status = child.wait();
  // Read only after wait(), when the child has finished writing.
  if (stdoutPath.empty()) result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

std::vector<std::string> Sandbox::environment(const std::vector<std::string>& extra) const {
  std::vector<std::string> vars{"KLOVI_STATE_DIR=" + stateDir(), "HOME=" + path("home"), "TZ=UTC"};
  if (namesDestinationsFile_) vars.push_back("KLOVI_DESTINATIONS_FILE=" + destinationsFile());
  // Entries are appended, not merged: a name given twice stands twice in the list.
  vars.insert(vars.end(), variables_.begin(), variables_.end());
  vars.insert(vars.end(), extra.begin(), extra.end());
  return vars;
}

TracedRun Sandbox::kloviKilledAt(const std::vector<std::string>& args,
                                 const KillPoint& kill) const {
  const std::string run = std::to_string(++runs_);
  // An empty file gives the child end of input at once; an empty path would hand it the test's own
  // stream.
  write(".io/in" + run, "");
  std::vector<std::string> argv{KLOVI_CLI_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // A sanitizer build's leak check traces the process at exit, which a
  // process already traced cannot allow.
  return runTraced(argv, environment({"ASAN_OPTIONS=detect_leaks=0"}), path(".io/in" + run),
                   path(".io/out" + run), path(".io/err" + run), kill);
}

}  // namespace klovi::cli::testing
