/*
 * Runs a PulseAudio capture in a child process and drives it line by line over the child's
 * standard input and output. The constructor starts the child under a registered role and waits
 * for its first line; record() and pause() each send a verb and compare the reply; finish() closes
 * the input so that the child's read loop ends. One read follows each send, which keeps the two
 * sides in step.
 */
#include "klovi/testing/pulse_recording_client.h"

#include <gtest/gtest.h>

#include <iostream>

#include "klovi/platform/audio_system.h"
#include "klovi/testing/child_role.h"

namespace klovi::testing {
namespace {

constexpr const char* kRole = "pulse-recording-client";

// args: server, cookie file, input. Answers "ready" once the paused stream
// is connected, then "recording" / "paused" for each command, "failed" when
// one cannot be carried out.
int clientMain(const std::vector<std::string>& args) {
  if (args.size() != 3) return 64;
  auto audio = platform::makePulseAudioSystem(args[0], "klovi test client", args[1]);
  auto capture = audio->openCapture(args[2], {platform::SampleFormat::s16le, 48000, 1},
                                    std::chrono::milliseconds(50),
                                    {[](const void*, std::size_t, std::int64_t) {}, {}});
  if (!capture) {
    std::cout << "failed " << capture.error().toString() << std::endl;
    return 1;
  }
  // std::endl flushes each answer; without that the line could stay in the child's buffer while
  // the parent blocks in readLine().
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "record") {
      std::cout << ((*capture)->start() ? "recording" : "failed") << std::endl;
    } else if (line == "pause") {
      std::cout << ((*capture)->stop() ? "paused" : "failed") << std::endl;
    } else {
      std::cout << "failed unknown command" << std::endl;
    }
  }
  return 0;
}

const bool kRoles = addChildRoles({{kRole, clientMain}});

}  // namespace

PulseRecordingClient::PulseRecordingClient(const std::string& server, const std::string& cookieFile,
                                           const std::string& input, std::vector<std::string> env,
                                           const std::string& properties)
    : child_([&] {
        (void)kRoles;
        if (!properties.empty()) env.push_back("PULSE_PROP_OVERRIDE=" + properties);
        return ChildProcess::inRole(kRole, {server, cookieFile, input}, {.env = std::move(env)});
      }()) {
  const std::string answer = child_.readLine();
  // The line comes back with its newline, so the comparison includes it. Another answer, or none,
  // leaves started_ false and marks the test as failed without throwing.
  started_ = answer == "ready\n";
  if (!started_) ADD_FAILURE() << "the recording client answered: " << answer;
}

bool PulseRecordingClient::command(const std::string& verb, const std::string& answer) {
  if (!child_.send(verb + "\n")) {
    ADD_FAILURE() << "the recording client is gone";
    return false;
  }
  const std::string line = child_.readLine();
  if (line == answer + "\n") return true;
  ADD_FAILURE() << verb << ": the recording client answered: " << line;
  return false;
}

bool PulseRecordingClient::record() { return command("record", "recording"); }
bool PulseRecordingClient::pause() { return command("pause", "paused"); }

int PulseRecordingClient::finish() {
  // Must come before wait(): the child leaves its loop only at end of input, so waiting first
  // would block both sides.
  child_.closeInput();
  return child_.wait();
}

}  // namespace klovi::testing
