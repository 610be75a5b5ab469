// Asks the PulseAudio AudioSystem for the outputs of the server named by
// the first argument (the cookie file the second) twice, and for the
// playback volumes once, and writes a line for each: "outputs <n>" or
// "error <kind> <message>", then "volumes <n>". Linked with the platform
// alone, so it starts whatever stands in the client library's place.
#include <cstdio>
#include <string>

#include "klovi/platform/audio_system.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto system = klovi::platform::makePulseAudioSystem(argv[1], "klovi-audio-probe", argv[2]);
  for (int i = 0; i < 2; ++i) {
    auto outputs = system->outputs();
    if (outputs) {
      std::printf("outputs %zu\n", outputs->size());
    } else {
      std::printf("error %d %s\n", static_cast<int>(outputs.error().kind),
                  outputs.error().message.c_str());
    }
  }
  std::printf("volumes %zu\n", system->readDefaultOutput().size());
  return 0;
}
