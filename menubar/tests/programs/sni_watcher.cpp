// The panel's side of the session bus for the helper's tests: owns
// org.kde.StatusNotifierWatcher on the bus given, says a host is
// registered, and prints each item that registers, so a test can find the
// item and read it as a panel does.
//
// usage: klovi-menubar-test-watcher BUS_ADDRESS
// Prints "ready" once it owns the name, then "registered <service>" for
// each item (the service the item gave, or its sender followed by the
// path it gave).
#include <systemd/sd-bus.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

sd_bus* bus = nullptr;
std::vector<std::string> items;

int registerItem(sd_bus_message* m, void*, sd_bus_error*) {
  const char* service = nullptr;
  if (sd_bus_message_read(m, "s", &service) < 0) return -1;
  std::string name = service;
  if (name.starts_with('/')) name = std::string(sd_bus_message_get_sender(m)) + name;
  items.push_back(name);
  std::printf("registered %s\n", name.c_str());
  std::fflush(stdout);
  sd_bus_emit_signal(bus, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                     "StatusNotifierItemRegistered", "s", name.c_str());
  return sd_bus_reply_method_return(m, "");
}

int registerHost(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

int itemsProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  if (sd_bus_message_open_container(reply, 'a', "s") < 0) return -1;
  for (const auto& item : items) sd_bus_message_append(reply, "s", item.c_str());
  return sd_bus_message_close_container(reply);
}

int hostProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}

int versionProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
  return sd_bus_message_append(reply, "i", 0);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", registerItem, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", registerHost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", itemsProperty, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", hostProperty, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", versionProperty, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: klovi-menubar-test-watcher BUS_ADDRESS\n", stderr);
    return 2;
  }
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 ||
      sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", kVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0) < 0) {
    std::fputs("klovi-menubar-test-watcher: cannot serve the bus\n", stderr);
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return 1;
    if (processed > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
