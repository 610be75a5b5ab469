// A klovi-notes-helper that misbehaves, chosen by the name it is started
// under (tests link it under these names):
//   die-mid-request  reads one request and exits 3 without answering;
//   non-json         reads one request and answers a line that is not JSON;
//   never-answer     reads requests and never answers.
// Every mode then reads its input to the end.
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

bool readLine(std::string& line) {
  line.clear();
  char c;
  for (;;) {
    const ssize_t n = ::read(0, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

int main(int, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  std::string line;
  if (!readLine(line)) return 0;
  if (name == "die-mid-request") return 3;
  if (name == "non-json") {
    const char answer[] = "hello, not json\n";
    (void)!::write(1, answer, std::strlen(answer));
  }
  while (readLine(line)) {
  }
  return 0;
}
