// A small freedesktop notification server for tests: owns
// org.freedesktop.Notifications on the bus given, writes every call it gets
// to a log file (one line each), and on command (methods of
// org.klovi.TestServer) clicks, dismisses, answers late or fails.
//
// usage: notify-server BUS_ADDRESS LOG_FILE
// It prints "ready" on standard output once it owns the name.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The handlers and main share these globals, since the vtables are registered with a null userdata
// pointer. Each handler runs from the sd_bus_process loop in main, one at a time, so no lock is
// needed.
std::FILE* logFile = nullptr;
sd_bus* bus = nullptr;
// Ids start at 1 because notify increments before use; the notification protocol never hands out
// 0. A refused or unanswered Notify uses up no id.
std::uint32_t nextId = 0;
bool silent = false;  // "late": calls get no answer
bool failing = false;
struct PendingClick {
  std::uint32_t id;
  std::string action;
  unsigned infoCallsLeft;
};
std::vector<PendingClick> pending;

// The flush after each line lets a test read the log while the server still runs.
void logLine(const std::string& line) {
  std::fprintf(logFile, "%s\n", line.c_str());
  std::fflush(logFile);
}

// Order matters: ActionInvoked goes first, because a client may forget the notification once it is
// closed. Close reason 2 means dismissed by the user.
void emitClick(std::uint32_t id, const std::string& action) {
  sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                     "ActionInvoked", "us", id, action.c_str());
  sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                     "NotificationClosed", "uu", id, std::uint32_t{2});
}

int refuse(sd_bus_message* m, sd_bus_error* error) {
  (void)m;
  // sd_bus_error_set returns a negative code; when a handler passes that on, sd-bus sends the
  // filled error as the reply.
  return sd_bus_error_set(error, "org.klovi.TestServer.Failed", "the server was told to fail");
}

int getInfo(sd_bus_message* m, void*, sd_bus_error* error) {
  logLine("GetServerInformation");
  // A positive return tells sd-bus the call was handled, so it adds no error reply of its own and
  // the caller waits until its own timeout.
  if (silent) return 1;  // no answer ever comes
  if (failing) return refuse(m, error);
  return sd_bus_reply_method_return(m, "ssss", "klovi-test", "klovi", "1", "1.2");
}

// A pending click goes out after the reply to the count-th capability
// query: a client asks once it listens, as a desktop that starts a program
// for a click hands the click over once the program is up.
int getCaps(sd_bus_message* m, void*, sd_bus_error*) {
  // Neither mode is looked at here, so capability queries are answered even under "late" or
  // "fail".
  logLine("GetCapabilities");
  const int rc = sd_bus_reply_method_return(m, "as", 2, "actions", "body");
  for (auto it = pending.begin(); it != pending.end();) {
    // With a count of 2, the first query takes it to 1 and the second to 0, which sends the click
    // and drops the entry. erase returns the next entry, so several clicks can fall due on one
    // query.
    if (--it->infoCallsLeft == 0) {
      emitClick(it->id, it->action);
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
  return rc;
}

int notify(sd_bus_message* m, void*, sd_bus_error* error) {
  const char *app, *icon, *summary, *body;
  std::uint32_t replaces;
  // Reads must follow the wire order of the signature, so this comes before the containers. The
  // strings point into the message and are copied into the log line while it is alive.
  sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
  // A line of its own, so the Notify lines the tests match keep their form.
  logLine(std::string("AppIcon ") + icon);
  std::string line = std::string("Notify summary=") + summary + " body=" + body + " actions=";
  sd_bus_message_enter_container(m, 'a', "s");
  const char* action;
  bool first = true;
  while (sd_bus_message_read(m, "s", &action) > 0) {
    // The actions are a flat list of keys and labels, so "default", "Open" is logged as
    // default|Open.
    line += (first ? "" : "|") + std::string(action);
    first = false;
  }
  sd_bus_message_exit_container(m);
  line += " hints=";
  sd_bus_message_enter_container(m, 'a', "{sv}");
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key;
    // Stays empty for a hint that is not a string; such a hint is logged as its key and a bare
    // colon.
    const char* value = "";
    sd_bus_message_read(m, "s", &key);
    if (sd_bus_message_enter_container(m, 'v', "s") > 0) {
      sd_bus_message_read(m, "s", &value);
      sd_bus_message_exit_container(m);
    } else {
      // Entering the variant as a string fails for other types. The value must still be stepped
      // over, or the dictionary entry could not be closed and the loop would not reach the next
      // hint.
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
    line += std::string(key) + ":" + value + ",";
  }
  sd_bus_message_exit_container(m);
  if (silent) {
    logLine(line + " (unanswered)");
    return 1;
  }
  if (failing) {
    logLine(line + " (refused)");
    return refuse(m, error);
  }
  const std::uint32_t id = ++nextId;
  logLine(line + " id=" + std::to_string(id));
  return sd_bus_reply_method_return(m, "u", id);
}

int closeNotification(sd_bus_message* m, void*, sd_bus_error*) {
  std::uint32_t id = 0;
  sd_bus_message_read(m, "u", &id);
  logLine("CloseNotification id=" + std::to_string(id));
  // Reason 3 means closed by a CloseNotification call. The id is echoed without a check that it
  // was issued, and the signal is queued ahead of the reply.
  sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                     "NotificationClosed", "uu", id, std::uint32_t{3});
  return sd_bus_reply_method_return(m, "");
}

int click(sd_bus_message* m, void*, sd_bus_error*) {
  std::uint32_t id = 0;
  const char* action = "";
  sd_bus_message_read(m, "us", &id, &action);
  emitClick(id, action);
  return sd_bus_reply_method_return(m, "");
}

int clickOnInfo(sd_bus_message* m, void*, sd_bus_error*) {
  std::uint32_t id = 0, count = 0;
  const char* action = "";
  sd_bus_message_read(m, "usu", &id, &action, &count);
  // The action is copied, as the message's string does not outlive the call. The count must be at
  // least 1, because getCaps decrements before it compares with 0.
  pending.push_back({id, action, count});
  return sd_bus_reply_method_return(m, "");
}

// Same close reason as a click but with no ActionInvoked before it, which is how a client tells
// the two apart.
int dismiss(sd_bus_message* m, void*, sd_bus_error*) {
  std::uint32_t id = 0;
  sd_bus_message_read(m, "u", &id);
  sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                     "NotificationClosed", "uu", id, std::uint32_t{2});
  return sd_bus_reply_method_return(m, "");
}

int setMode(sd_bus_message* m, void*, sd_bus_error*) {
  const char* mode = "";
  sd_bus_message_read(m, "s", &mode);
  // At most one flag ends up set; a string other than "late" or "fail" clears both and brings back
  // normal answers.
  silent = std::strcmp(mode, "late") == 0;
  failing = std::strcmp(mode, "fail") == 0;
  return sd_bus_reply_method_return(m, "");
}

// sd-bus checks a call's signature against this table before it runs the handler, so handlers can
// read their arguments without checking types.
const sd_bus_vtable kNotifications[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", getInfo, 0),
    SD_BUS_METHOD("GetCapabilities", "", "as", getCaps, 0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, 0),
    SD_BUS_METHOD("CloseNotification", "u", "", closeNotification, 0),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kControl[] = {SD_BUS_VTABLE_START(0),
                                  SD_BUS_METHOD("Click", "us", "", click, 0),
                                  SD_BUS_METHOD("ClickOnInfo", "usu", "", clickOnInfo, 0),
                                  SD_BUS_METHOD("Dismiss", "u", "", dismiss, 0),
                                  SD_BUS_METHOD("SetMode", "s", "", setMode, 0),
                                  SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: notify-server BUS_ADDRESS LOG_FILE\n");
    return 2;
  }
  // Append mode keeps lines that an earlier server wrote to the same log.
  logFile = std::fopen(argv[2], "a");
  if (logFile == nullptr || sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    std::fprintf(stderr, "notify-server: cannot connect\n");
    return 1;
  }
  // Both interfaces are added before the name is requested, so a client that sees the name appear
  // can call them at once.
  sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", kNotifications, nullptr);
  sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.klovi.TestServer",
                           kControl, nullptr);
  // With no flags the request fails when another process owns the name, rather than waiting in a
  // queue.
  if (sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) {
    std::fprintf(stderr, "notify-server: name taken\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) {
    const int rc = sd_bus_process(bus, nullptr);
    if (rc < 0) return 0;
    // A positive result means something was processed and more may be queued, so process again
    // before waiting. The wait has no timeout; losing the bus ends the program with status 0.
    if (rc > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) return 0;
  }
}
