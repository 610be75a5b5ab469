// klovi-recorder's entry: reads the command line and runs one mode (a
// device query, the capture-lock probe, a notification or self-test mode,
// or a capture run) to its exit status.
//
// main() picks the real services and streams; tests call run() in a child
// process or the parts below directly.
//
// Threading: run() on the main thread. A capture run ends the process
// through `exit` from whichever thread finishes it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "klovi/platform/audio_system.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/notification_center.h"
#include "klovi/platform/random.h"
#include "notify_context.h"

namespace klovi::recorder {

struct EntryServices {
  platform::FileSystem& fs;
  platform::Environment& env;
  platform::Clock& clock;
  platform::AudioSystem& audio;
  // Ends the process with the status, after flushing standard output; never
  // returns.
  std::function<void(int)> exit;
  // The notification center of the notification modes, made for the state
  // folder given (which exists by then); none: notifications unusable.
  std::function<std::unique_ptr<platform::NotificationCenter>(const std::string&)>
      makeNotificationCenter = nullptr;
  // Required by the notification and self-test modes (request identifiers,
  // fixture names).
  platform::Random* random = nullptr;
  // Whether the desktop's notification service answers within the time
  // given; none: there is none to ask.
  std::function<bool(std::chrono::milliseconds)> notificationServerAnswers = nullptr;
};

struct EntryIo {
  std::ostream& out;
  std::ostream& err;
};

// The usage text, one line each, as "--help" prints it.
extern const char* const kUsageText;

// The capture options.
struct Args {
  std::string output;
  std::optional<std::string> micUID;
  bool includeMic = true;
  bool includeSystem = true;
  std::optional<std::string> logPath;
  std::optional<std::string> pidPath;
  std::optional<std::string> lockPath;
  std::optional<std::string> levelPath;
  bool armed = false;
  std::optional<std::string> goFIFOPath;
  std::optional<std::string> statusFIFOPath;
};

// What parsing the capture options came to: the options, the usage text to
// print (status 0), or a usage error to log (status 64).
struct ShowUsage {};
struct UsageError {
  std::string message;
};
using ParsedArgs = std::variant<Args, ShowUsage, UsageError>;

// The seams of the notification modes, from `services`.
NotifyServices notifyServices(EntryServices& services);

// `arguments` excludes the program name.
ParsedArgs parseArgs(const std::vector<std::string>& arguments);

// Runs the mode the arguments name and returns its exit status (a capture
// run may instead end the process through services.exit).
int run(const std::vector<std::string>& arguments, EntryServices& services, EntryIo& io);

}  // namespace klovi::recorder
