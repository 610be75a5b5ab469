// A klovi-engine that plays every route of the engine-process speech engine
// on cue: `transcribe --serve ...` (the job server), `transcribe
// --await-input <out>` (the pre-started transcriber) and `transcribe <in>
// <out>` (the one-shot run). What it does is read from its environment:
//
//   STUB_ENGINE_MODE   the default for every route; STUB_ENGINE_MODE_SERVE,
//                      _AWAIT and _COLD override it for one route:
//     ok           serves / transcribes, writing a transcript of STUB_ENGINE_TEXT
//                  (default "stub words"); the server reports memory figures
//     no-memory    as ok, but the server's answers carry no memory figures
//     die          says "could not load the model" and exits 1 before serving
//     never-serve  waits until killed without ever serving or getting ready
//     big          writes a transcript of 8,388,609 bytes
//     truncated    writes a transcript cut off in the middle
//     hang         takes the job and never answers
//     fail-job     the job fails with "bad audio"
//   STUB_ENGINE_LOG    a file that gets one line per start: the route, then
//                      SONDREL_MODEL and LANGUAGE as the stub received them
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string env(const char* key, const std::string& fallback = "") {
  const char* value = std::getenv(key);
  return value ? value : fallback;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::_Exit(120);
    done += static_cast<std::size_t>(n);
  }
}

bool readLine(std::string& line) {
  line.clear();
  char c;
  ssize_t n;
  while ((n = ::read(0, &c, 1)) == 1 && c != '\n') line.push_back(c);
  return n == 1 || !line.empty();
}

[[noreturn]] void waitForever() {
  while (true) ::pause();
}

void logStart(const std::string& route) {
  const std::string log = env("STUB_ENGINE_LOG");
  if (log.empty()) return;
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  writeAll(fd, route + " SONDREL_MODEL=" + env("SONDREL_MODEL", "<unset>") +
                   " LANGUAGE=" + env("LANGUAGE", "<unset>") + "\n");
  ::close(fd);
}

void writeTranscript(const std::string& path, const std::string& mode) {
  std::ofstream out(path, std::ios::binary);
  if (mode == "big") {
    const std::string head = "{\"text\":\"";
    const std::string tail = "\"}";
    out << head << std::string(8388609 - head.size() - tail.size(), 'a') << tail;
  } else if (mode == "truncated") {
    out << "{\"segments\":[{\"start\":0,\"text\":\"cut of";
  } else {
    const std::string text = env("STUB_ENGINE_TEXT", "stub words");
    out << "{\"segments\":[{\"end\":1,\"start\":0,\"text\":\" " << text << "\"}],\"text\":\""
        << text << "\"}";
  }
}

std::string modeFor(const char* route) {
  return env((std::string("STUB_ENGINE_MODE_") + route).c_str(), env("STUB_ENGINE_MODE", "ok"));
}

// The model load the serving routes begin with, in its phases: "die" fails
// it, "never-serve" never finishes it.
bool loadModel(const std::string& mode) {
  writeAll(2, "klovi-model-phase: preparing\n");
  if (mode == "die") {
    writeAll(2, "could not load the model\n");
    return false;
  }
  if (mode == "never-serve") waitForever();
  writeAll(2, "klovi-model-phase: ready\n");
  return true;
}

int serve() {
  const std::string mode = modeFor("SERVE");
  logStart("serve");
  if (!loadModel(mode)) return 1;
  const bool memory = mode != "no-memory";
  const std::string figures = memory ? "\"footprint_kb\":1000," : "";
  const std::string rss = memory ? "\"rss_kb\":2000," : "";
  writeAll(1, "{" + figures + "\"model\":\"stub\",\"pid\":" + std::to_string(::getpid()) + "," +
                  rss + "\"stage\":\"serving\"}\n");
  std::string line;
  int jobs = 0;
  while (readLine(line)) {
    ++jobs;
    const std::size_t tab = line.find('\t');
    const std::string output = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (mode == "hang") waitForever();
    if (mode == "fail-job") {
      writeAll(1, "{\"error_class\":\"transcribe\",\"job\":" + std::to_string(jobs) +
                      ",\"message\":\"bad audio\",\"ok\":false,\"stage\":\"result\"}\n");
      continue;
    }
    writeTranscript(output, mode);
    writeAll(1, "{" + figures + "\"job\":" + std::to_string(jobs) + ",\"ms\":5,\"ok\":true," + rss +
                    "\"stage\":\"result\"}\n");
  }
  writeAll(1, "{\"jobs\":" + std::to_string(jobs) + ",\"reason\":\"eof\",\"stage\":\"exit\"}\n");
  return 0;
}

int awaitInput(const std::string& output) {
  const std::string mode = modeFor("AWAIT");
  logStart("await");
  if (!loadModel(mode)) return 1;
  std::string line;
  if (!readLine(line)) return 1;
  if (mode == "hang") waitForever();
  if (mode == "fail-job") {
    writeAll(2, "bad audio\n");
    return 1;
  }
  writeTranscript(output, mode);
  return 0;
}

int once(const std::string& output) {
  const std::string mode = modeFor("COLD");
  logStart("cold");
  if (mode == "die" || mode == "fail-job") {
    writeAll(2, "bad audio\n");
    return 1;
  }
  if (mode == "hang" || mode == "never-serve") waitForever();
  writeTranscript(output, mode);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "transcribe") return 64;
  const std::string second = argv[2];
  if (second == "--serve") return serve();
  if (second == "--await-input" && argc >= 4) return awaitInput(argv[3]);
  if (argc >= 4) return once(argv[3]);
  return 64;
}
