/*
 * Runs pactl and paplay with the environment that env() gives. pactl() waits for the tool and
 * returns its status, while play() leaves the player running in players_ and returns the pid by
 * which waitPlayer() later finds it.
 */
#include "klovi/testing/sound_server.h"

#include <gtest/gtest.h>

#include <utility>

#include "klovi/platform/environment.h"
#include "klovi/testing/run_process.h"

namespace klovi::testing {

SoundServer::~SoundServer() = default;

std::string SoundServer::pathEntry() {
  // Builds a whole environment entry, with a fallback for a process that has no PATH.
  return "PATH=" + platform::Environment::process().get("PATH").value_or("/usr/bin:/bin");
}

int SoundServer::pactl(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult result = runProcess(argv, "", env());
  if (out != nullptr) *out = std::move(result.out);
  return result.status;
}

pid_t SoundServer::play(const std::string& sink, const std::string& wavFile) {
  return play(sink, wavFile, {});
}

pid_t SoundServer::play(const std::string& sink, const std::string& wavFile,
                        const std::vector<std::string>& args) {
  std::vector<std::string> argv{"paplay", "--device=" + sink};
  argv.insert(argv.end(), args.begin(), args.end());
  // The file goes last, after the caller's extra options.
  argv.push_back(wavFile);
  players_.emplace_back(
      std::move(argv),
      ChildOptions{
          .env = env(), .in = Stdio::discard(), .out = Stdio::discard(), .err = Stdio::discard()});
  return players_.back().pid();
}

int SoundServer::waitPlayer(pid_t pid) {
  for (auto it = players_.begin(); it != players_.end(); ++it) {
    if (it->pid() != pid) continue;
    const int status = it->wait();
    // Erasing destroys the child object and invalidates the iterator, so the status is taken first
    // and the loop is left at once. A player can therefore be waited for only once.
    players_.erase(it);
    return status;
  }
  ADD_FAILURE() << "no player " << pid;
  return -1;
}

}  // namespace klovi::testing
