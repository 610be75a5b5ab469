// A klovi-recorder that misbehaves on cue, copied under the name
// klovi-recorder so the capture takes it for the recorder. The first word in
// the file "fake-mode" beside the copy picks the misbehaviour; the rest of
// that line is the mode's argument:
//   silent       never reports ready (and never ends on its own)
//   ready        reports ready and ends on SIGTERM, keeping its log as it
//                found it (klovi-recorder empties it when it starts)
//   ignore-term  reports ready, then ignores SIGTERM and never finalizes
//   ready-on-usr1
//                reports ready only once it gets SIGUSR1
//   fail-finalize
//                reports ready and starts its --output; on SIGTERM it logs
//                that the file failed to finalize and exits 1
//   armed-line LINE
//                armed (--status-fifo, --go-fifo): writes LINE, "%p" made
//                its own pid, to the status pipe and leaves once the go
//                pipe closes
// Every mode but armed-line writes "fake-recorder pid=<pid>" to its --log
// first, so a test can find and kill it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string argAfter(int argc, char** argv, const std::string& flag) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == flag) return argv[i + 1];
  }
  return "";
}

// `line` with every "%p" made this process's pid.
std::string withPid(std::string line) {
  const std::string pid = std::to_string(::getpid());
  for (std::size_t at = line.find("%p"); at != std::string::npos; at = line.find("%p", at)) {
    line.replace(at, 2, pid);
    at += pid.size();
  }
  return line;
}

int armed(const std::string& line, const std::string& status, const std::string& go) {
  const int out = ::open(status.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) return 2;
  // The go pipe is opened before the line goes out, without waiting for a
  // writer, as the recorder does: an owner that refuses the line closes its
  // end at once, and a blocking open after that would wait for a writer
  // that never comes.
  const int in = ::open(go.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return 2;
  if (::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK) != 0) return 2;
  const std::string text = withPid(line) + "\n";
  if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 2;
  char byte = 0;
  while (::read(in, &byte, 1) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string log = argAfter(argc, argv, "--log");
  const std::string output = argAfter(argc, argv, "--output");
  std::string self(argv[0]);
  std::ifstream modeFile(self.substr(0, self.rfind('/') + 1) + "fake-mode");
  std::string mode;
  modeFile >> mode;
  std::string argument;
  std::getline(modeFile >> std::ws, argument);
  if (mode == "armed-line") {
    return armed(argument, argAfter(argc, argv, "--status-fifo"),
                 argAfter(argc, argv, "--go-fifo"));
  }
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGUSR1);
  if (mode == "fail-finalize") sigaddset(&waited, SIGTERM);
  sigprocmask(SIG_BLOCK, &waited, nullptr);  // before the pid line: a test signals after it
  std::ofstream out(log, std::ios::app);
  out << "fake-recorder pid=" << ::getpid() << "\n" << std::flush;
  if (mode == "ready") out << "ready, pid=" << ::getpid() << "\n" << std::flush;
  if (mode == "ignore-term") {
    ::signal(SIGTERM, SIG_IGN);
    out << "ready, pid=" << ::getpid() << "\n" << std::flush;
  }
  if (mode == "ready-on-usr1") {
    int got = 0;
    sigwait(&waited, &got);
    out << "ready, pid=" << ::getpid() << "\n" << std::flush;
  }
  if (mode == "fail-finalize") {
    std::ofstream(output, std::ios::binary) << "partial audio";
    out << "ready, pid=" << ::getpid() << "\n" << std::flush;
    int got = 0;
    while (got != SIGTERM) sigwait(&waited, &got);
    const std::string name = output.substr(output.rfind('/') + 1);
    out << "writer failed: status=3 disk full\n"
        << "finalize-failed " << name << " pid=" << ::getpid() << ".\n"
        << std::flush;
    return 1;
  }
  for (;;) ::pause();
}
