// A stand-in for another program of the system in the helper's tests,
// copied under the name a status file is checked for (klovi-recorder,
// klovi-app): prints "ready" once it runs, then waits until a signal ends
// it (SIGTERM: status 143 as the shell reports it).
#include <unistd.h>

#include <cstdio>

int main() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (;;) ::pause();
}
