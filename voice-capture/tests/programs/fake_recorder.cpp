// A klovi-recorder that misbehaves on cue, copied under the name
// klovi-recorder so the capture takes it for the recorder. The word in the
// file "fake-mode" beside the copy picks the misbehaviour:
//   silent       never reports ready (and never ends on its own)
//   ignore-term  reports ready, then ignores SIGTERM and never finalizes
//   ready-on-usr1
//                reports ready only once it gets SIGUSR1
// Either way it writes "fake-recorder pid=<pid>" to its --log first, so a
// test can find and kill it.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  std::string log;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--log") log = argv[i + 1];
  }
  std::string self(argv[0]);
  std::ifstream modeFile(self.substr(0, self.rfind('/') + 1) + "fake-mode");
  std::string mode;
  modeFile >> mode;
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);  // before the pid line: a test signals after it
  std::ofstream out(log, std::ios::app);
  out << "fake-recorder pid=" << ::getpid() << "\n" << std::flush;
  if (mode == "ignore-term") {
    ::signal(SIGTERM, SIG_IGN);
    out << "ready, pid=" << ::getpid() << "\n" << std::flush;
  }
  if (mode == "ready-on-usr1") {
    int got = 0;
    sigwait(&usr1, &got);
    out << "ready, pid=" << ::getpid() << "\n" << std::flush;
  }
  for (;;) ::pause();
}
