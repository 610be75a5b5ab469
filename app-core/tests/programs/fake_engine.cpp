// A misbehaving klovi-engine for the engine client's tests. It ignores its
// arguments and runs the script in FAKE_ENGINE_SCRIPT: one command a line.
//
//   out:TEXT      TEXT and a line feed on standard output
//   err:TEXT      TEXT and a line feed on standard error
//   outraw:TEXT   TEXT without a line feed on standard output
//   args          the arguments after the program, one per line, on stdout
//   argsto:PATH   the arguments after the program, one per line, into PATH
//   modesto:PATH  the octal modes of the folder of the first operand and of
//                 the first and third operands, one per line, into PATH
//   env:KEY       KEY's value (or "<unset>") on standard output
//   stdin         every byte of standard input to FAKE_ENGINE_STDIN_COPY
//   readline      reads one line from standard input (its end also ends it)
//   echoline      reads one line and answers "got:" and it on standard error
//   ignoreterm    SIGTERM is ignored from here on
//   flood:N       N bytes of "x" lines on standard output and error, N=0: no end
//   grandchild    a grandchild that holds standard output and error until
//                 killed; its process id goes to FAKE_ENGINE_GRANDCHILD_PID
//   mark:PATH     creates the file PATH
//   sleep         waits until killed
//   exit:N        exits with status N (the script's end exits with 0)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::_Exit(120);
    done += static_cast<std::size_t>(n);
  }
}

std::string readLine() {
  std::string line;
  char c;
  while (::read(0, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const char* script = std::getenv("FAKE_ENGINE_SCRIPT");
  std::istringstream commands(script ? script : "");
  std::string command;
  while (std::getline(commands, command)) {
    const std::size_t colon = command.find(':');
    const std::string verb = command.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : command.substr(colon + 1);
    if (verb == "out") {
      writeAll(1, arg + "\n");
    } else if (verb == "err") {
      writeAll(2, arg + "\n");
    } else if (verb == "outraw") {
      writeAll(1, arg);
    } else if (verb == "args") {
      for (int i = 1; i < argc; ++i) writeAll(1, std::string(argv[i]) + "\n");
    } else if (verb == "argsto") {
      std::ofstream file(arg);
      for (int i = 1; i < argc; ++i) file << argv[i] << "\n";
    } else if (verb == "modesto") {
      std::ofstream file(arg);
      const std::string first = argc > 2 ? argv[2] : "";
      const std::string third = argc > 4 ? argv[4] : "";
      for (const std::string& p : {first.substr(0, first.rfind('/')), first, third}) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        file << std::oct << (st.st_mode & 07777) << "\n";
      }
    } else if (verb == "env") {
      const char* value = std::getenv(arg.c_str());
      writeAll(1, std::string(value ? value : "<unset>") + "\n");
    } else if (verb == "stdin") {
      std::ofstream copy(std::getenv("FAKE_ENGINE_STDIN_COPY"), std::ios::binary);
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(0, buffer, sizeof buffer)) > 0) copy.write(buffer, n);
    } else if (verb == "readline") {
      readLine();
    } else if (verb == "echoline") {
      writeAll(2, "got:" + readLine() + "\n");
    } else if (verb == "ignoreterm") {
      ::signal(SIGTERM, SIG_IGN);
    } else if (verb == "flood") {
      const long limit = std::atol(arg.c_str());
      const std::string chunk(8191, 'x');
      for (long sent = 0; limit == 0 || sent < limit; sent += 8192) {
        writeAll(1, chunk + "\n");
        writeAll(2, chunk + "\n");
      }
    } else if (verb == "grandchild") {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        std::_Exit(127);
      }
      std::ofstream(std::getenv("FAKE_ENGINE_GRANDCHILD_PID")) << pid;
    } else if (verb == "mark") {
      std::ofstream{arg};
    } else if (verb == "sleep") {
      while (true) ::pause();
    } else if (verb == "exit") {
      return std::atoi(arg.c_str());
    }
  }
  return 0;
}
