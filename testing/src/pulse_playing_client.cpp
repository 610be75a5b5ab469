/*
 * Plays silence to a PulseAudio server from a child process, which the test steers over the
 * child's input and output. In the child, libpulse callbacks run on the main loop's own thread and
 * signal it, while the main thread sleeps in waitUntil until the state it wants is there. On the
 * test's side each command line is followed by reading one answer line, which keeps the two
 * processes in step.
 */
#include "klovi/testing/pulse_playing_client.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <iostream>
#include <vector>

#include "klovi/testing/child_role.h"

namespace klovi::testing {
namespace {

constexpr const char* kRole = "pulse-playing-client";

// Shared by the main thread and the callbacks, so it is touched under the loop's lock once the
// loop runs.
struct Player {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool done = false;
  bool ok = false;
};

void signalLoop(Player& player) { pa_threaded_mainloop_signal(player.loop, 0); }

// Silence, as much as the server asks for: the stream's volume is what the
// tests look at, not its sound.
void onWritable(pa_stream* stream, std::size_t bytes, void*) {
  std::vector<char> silence(bytes, 0);
  // Without a free callback libpulse copies the data, so the local buffer may go right after the
  // call.
  pa_stream_write(stream, silence.data(), silence.size(), nullptr, 0, PA_SEEK_RELATIVE);
}

void onSuccess(pa_stream*, int success, void* raw) {
  auto* player = static_cast<Player*>(raw);
  // `done` says that the server has answered, `ok` whether it agreed; a refusal sets only the
  // first.
  player->ok = success != 0;
  player->done = true;
  signalLoop(*player);
}

// Blocks (with the loop locked) until `ready` holds or the context or the
// stream failed; whether `ready` holds.
template <typename Ready>
bool waitUntil(Player& player, Ready ready) {
  for (;;) {
    if (ready()) return true;
    // An unconnected context does not count as good, so connect must be called before waiting
    // here; the same goes for the stream.
    const pa_context_state_t context = pa_context_get_state(player.context);
    if (!PA_CONTEXT_IS_GOOD(context)) return false;
    if (player.stream != nullptr && !PA_STREAM_IS_GOOD(pa_stream_get_state(player.stream))) {
      return false;
    }
    // Gives up the lock while asleep and holds it again on return. Any state change wakes it,
    // hence the loop.
    pa_threaded_mainloop_wait(player.loop);
  }
}

bool cork(Player& player, bool paused) {
  // Cleared before the request, or the previous command's answer would pass for this one.
  player.done = false;
  pa_operation* op = pa_stream_cork(player.stream, paused ? 1 : 0, onSuccess, &player);
  if (op == nullptr) return false;
  // Drops only our reference; the operation carries on and still calls onSuccess.
  pa_operation_unref(op);
  return waitUntil(player, [&] { return player.done; }) && player.ok;
}

// args: server, cookie file, sink, application name. Answers "ready" once
// the stream plays, then "paused" / "playing" for each command, "failed"
// when one cannot be carried out; ends once its input closes, after the
// stream is gone from the server.
int clientMain(const std::vector<std::string>& args) {
  if (args.size() != 4) return 64;
  Player player;
  player.loop = pa_threaded_mainloop_new();
  player.context = pa_context_new(pa_threaded_mainloop_get_api(player.loop), args[3].c_str());
  auto notify = [](pa_context*, void* raw) { signalLoop(*static_cast<Player*>(raw)); };
  pa_context_set_state_callback(player.context, notify, &player);
  // Not under the user's home: the daemon takes any cookie.
  (void)pa_context_load_cookie_from_file(player.context, args[1].c_str());
  // Taken before the loop's thread starts, so no callback can run until waitUntil lets go of the
  // lock.
  pa_threaded_mainloop_lock(player.loop);
  pa_threaded_mainloop_start(player.loop);
  bool ready =
      pa_context_connect(player.context, args[0].c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
      waitUntil(player, [&] { return pa_context_get_state(player.context) == PA_CONTEXT_READY; });
  if (ready) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    player.stream = pa_stream_new(player.context, "playback", &spec, nullptr);
    pa_stream_set_state_callback(
        player.stream, [](pa_stream*, void* raw) { signalLoop(*static_cast<Player*>(raw)); },
        &player);
    pa_stream_set_write_callback(player.stream, onWritable, nullptr);
    ready =
        pa_stream_connect_playback(player.stream, args[2].c_str(), nullptr, PA_STREAM_NOFLAGS,
                                   nullptr, nullptr) >= 0 &&
        waitUntil(player, [&] { return pa_stream_get_state(player.stream) == PA_STREAM_READY; });
  }
  // Must be released before blocking on input: the loop's thread needs it to keep feeding the
  // stream.
  pa_threaded_mainloop_unlock(player.loop);
  // endl flushes; the parent blocks on this line and would wait on if it stayed in the buffer.
  std::cout << (ready ? "ready" : "failed") << std::endl;
  if (ready) {
    std::string line;
    while (std::getline(std::cin, line)) {
      pa_threaded_mainloop_lock(player.loop);
      bool done = false;
      // An unknown command leaves `done` false and is answered "failed"; the loop then takes the
      // next line.
      if (line == "pause" || line == "play") done = cork(player, line == "pause");
      pa_threaded_mainloop_unlock(player.loop);
      std::cout << (!done ? "failed" : line == "pause" ? "paused" : "playing") << std::endl;
    }
  }
  pa_threaded_mainloop_lock(player.loop);
  if (player.stream != nullptr) {
    pa_stream_disconnect(player.stream);
    pa_stream_unref(player.stream);
  }
  pa_context_disconnect(player.context);
  pa_context_unref(player.context);
  pa_threaded_mainloop_unlock(player.loop);
  // The lock is released first, because stop waits for the loop's thread, which may need it to
  // finish.
  pa_threaded_mainloop_stop(player.loop);
  pa_threaded_mainloop_free(player.loop);
  return ready ? 0 : 1;
}

// Registers the role during static initialization, ahead of any constructor call that starts a
// child in it.
const bool kRoles = addChildRoles({{kRole, clientMain}});

}  // namespace

PulsePlayingClient::PulsePlayingClient(const std::string& server, const std::string& cookieFile,
                                       const std::string& sink, const std::string& name,
                                       std::vector<std::string> env)
    : child_([&] {
        (void)kRoles;
        return ChildProcess::inRole(kRole, {server, cookieFile, sink, name},
                                    {.env = std::move(env)});
      }()) {
  // Blocks until the child has its stream or has given up, so a started client is already playing.
  const std::string answer = child_.readLine();
  started_ = answer == "ready\n";
  if (!started_) ADD_FAILURE() << "the playing client answered: " << answer;
}

bool PulsePlayingClient::command(const std::string& verb, const std::string& answer) {
  if (!child_.send(verb + "\n")) {
    ADD_FAILURE() << "the playing client is gone";
    return false;
  }
  // Reads one line per command: pause() sends "pause\n" and expects "paused\n".
  const std::string line = child_.readLine();
  if (line == answer + "\n") return true;
  ADD_FAILURE() << verb << ": the playing client answered: " << line;
  return false;
}

bool PulsePlayingClient::pause() { return command("pause", "paused"); }
bool PulsePlayingClient::play() { return command("play", "playing"); }

int PulsePlayingClient::finish() {
  // End of input is what ends the child's command loop; waiting without closing it would hang. The
  // status is 0 if the stream had become ready, 1 if not.
  child_.closeInput();
  return child_.wait();
}

}  // namespace klovi::testing
