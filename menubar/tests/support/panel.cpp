/*
 * Acts as the desktop panel towards one status item, over a bus connection of its own. The
 * constructor connects and subscribes to the item's signals; if that fails, bus_ stays null and
 * the questions answer with nothing, an empty menu or false. Properties are asked of the item
 * itself, while menu() and click() first ask it where its menu lives and then talk to that object.
 * waitFor() uses the incoming signals as its cue to ask again.
 */
#include "support/panel.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace klovi::menubar::testing {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Reads one menu row, "(ia{sv}av)", with its children.
bool readRow(sd_bus_message* m, Panel::Row& row) {
  // sd-bus reads a message strictly in order: each container entered must be read to its end and
  // left again before the next value can be reached. The exits below therefore mirror the enters
  // one for one.
  if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) return false;
  sd_bus_message_read(m, "i", &row.id);
  sd_bus_message_enter_container(m, 'a', "{sv}");
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const std::string name = key;
    char type = 0;
    const char* contents = nullptr;
    // A property's value is a variant, whose type is known only from the message. Entering it and
    // skipping its contents both need that signature.
    sd_bus_message_peek_type(m, &type, &contents);
    const std::string signature = contents;
    sd_bus_message_enter_container(m, 'v', contents);
    if (signature == "s") {
      const char* value = nullptr;
      sd_bus_message_read(m, "s", &value);
      if (name == "label") row.label = value;
      if (name == "type") row.separator = std::string(value) == "separator";
      if (name == "toggle-type") row.checkable = std::string(value) == "checkmark";
    } else if (signature == "b") {
      // sd-bus stores a boolean into an int, so a bool here would be too small for what it writes.
      int value = 0;
      sd_bus_message_read(m, "b", &value);
      if (name == "enabled") row.enabled = value != 0;
      if (name == "visible") row.visible = value != 0;
    } else if (signature == "i") {
      int value = 0;
      sd_bus_message_read(m, "i", &value);
      // In the menu protocol 1 means on and 0 off; any other value is undetermined and counts as
      // not checked.
      if (name == "toggle-state") row.checked = value == 1;
    } else if (signature == "aas" && name == "shortcut") {
      // A shortcut is a list of chords, each a list of key names, such as Control and q for one
      // chord.
      sd_bus_message_enter_container(m, 'a', "as");
      while (sd_bus_message_enter_container(m, 'a', "s") > 0) {
        std::vector<std::string> chord;
        const char* part = nullptr;
        while (sd_bus_message_read(m, "s", &part) > 0) chord.emplace_back(part);
        sd_bus_message_exit_container(m);
        row.shortcut.push_back(chord);
      }
      sd_bus_message_exit_container(m);
    } else {
      // Properties the tests do not look at still have to be passed over, or leaving the variant
      // would fail.
      sd_bus_message_skip(m, contents);
    }
    // Leaves the variant, then the dictionary entry around it.
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_enter_container(m, 'a', "v");
  // Each child is a variant holding a row of the same shape, so the function calls itself and
  // submenus of any depth are read.
  while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
    Panel::Row child;
    readRow(m, child);
    row.children.push_back(std::move(child));
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  return true;
}

// Depth first: a row is checked before its children, and they before its next sibling. With equal
// labels the first in that order is returned, as a copy with its own children.
std::optional<Panel::Row> find(const std::vector<Panel::Row>& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return row;
    if (auto inside = find(row.children, label)) return inside;
  }
  return std::nullopt;
}

}  // namespace

bool Panel::Pixmap::shows(int red, int green, int blue) const {
  // Four bytes to a pixel in the order alpha, red, green, blue; an incomplete pixel at the end is
  // left out.
  for (std::size_t at = 0; at + 3 < argb.size(); at += 4) {
    // A plain char may be signed, and then a byte of 212 would read as -44 and never match.
    const auto a = static_cast<unsigned char>(argb[at]);
    const auto r = static_cast<unsigned char>(argb[at + 1]);
    const auto g = static_cast<unsigned char>(argb[at + 2]);
    const auto b = static_cast<unsigned char>(argb[at + 3]);
    // The pixel must be more than half opaque and each channel less than 24 off, which allows for
    // scaling and smoothing: a wanted red of 212 accepts 189 to 235.
    if (a > 128 && std::abs(r - red) < 24 && std::abs(g - green) < 24 && std::abs(b - blue) < 24) {
      return true;
    }
  }
  return false;
}

Panel::Panel(const std::string& address, std::string service) : service_(std::move(service)) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return;
  // Marking the connection as a bus client makes it register with the bus when started, which a
  // message bus demands before it passes anything on.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return;
  }
  const std::string match = "type='signal',sender='" + service_ + "'";
  // No handler is given: the match only makes the bus deliver the item's signals here, and their
  // arrival is what wakes waitFor(). Without a slot it lasts as long as the connection.
  if (sd_bus_add_match(bus, nullptr, match.c_str(), nullptr, nullptr) < 0) {
    sd_bus_flush_close_unref(bus);
    return;
  }
  // Set only after every step worked, so a connection that is not null is also subscribed.
  bus_ = bus;
}

Panel::~Panel() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

std::optional<std::string> Panel::toolTip() {
  if (bus_ == nullptr) return std::nullopt;
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus_, service_.c_str(), kItemPath, kItemInterface, "ToolTip", nullptr,
                          &reply, "(sa(iiay)ss)") < 0) {
    return std::nullopt;
  }
  std::optional<std::string> title;
  const char* icon = nullptr;
  const char* text = nullptr;
  // The tool tip holds an icon name, pictures, a title and a longer text, in that order. The first
  // two must be passed over to reach the title.
  if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") > 0 &&
      sd_bus_message_read(reply, "s", &icon) > 0 && sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
      sd_bus_message_read(reply, "s", &text) > 0) {
    // The text points into the reply, so it is copied before the reply is released.
    title = text;
  }
  sd_bus_message_unref(reply);
  return title;
}

std::optional<std::string> Panel::status() {
  if (bus_ == nullptr) return std::nullopt;
  char* value = nullptr;
  if (sd_bus_get_property_string(bus_, service_.c_str(), kItemPath, kItemInterface, "Status",
                                 nullptr, &value) < 0) {
    return std::nullopt;
  }
  std::string text = value;
  // sd-bus allocated this string for the caller, who has to free it.
  std::free(value);
  return text;
}

std::optional<Panel::Pixmap> Panel::icon() {
  if (bus_ == nullptr) return std::nullopt;
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus_, service_.c_str(), kItemPath, kItemInterface, "IconPixmap", nullptr,
                          &reply, "a(iiay)") < 0) {
    return std::nullopt;
  }
  std::optional<Pixmap> largest;
  if (sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0) {
    while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
      Pixmap pixmap;
      const void* bytes = nullptr;
      std::size_t size = 0;
      sd_bus_message_read(reply, "ii", &pixmap.width, &pixmap.height);
      sd_bus_message_read_array(reply, 'y', &bytes, &size);
      // The array is handed out in place, inside the reply; this copy outlives it.
      pixmap.argb.assign(static_cast<const char*>(bytes), size);
      sd_bus_message_exit_container(reply);
      // An item may offer its icon in several sizes. The widest is kept, and of equal widths the
      // first.
      if (!largest || pixmap.width > largest->width) largest = std::move(pixmap);
    }
  }
  sd_bus_message_unref(reply);
  return largest;
}

std::optional<std::string> Panel::menuPath() {
  if (bus_ == nullptr) return std::nullopt;
  sd_bus_message* reply = nullptr;
  if (sd_bus_get_property(bus_, service_.c_str(), kItemPath, kItemInterface, "Menu", nullptr,
                          &reply, "o") < 0) {
    return std::nullopt;
  }
  const char* path = nullptr;
  std::optional<std::string> found;
  if (sd_bus_message_read(reply, "o", &path) > 0) found = path;
  sd_bus_message_unref(reply);
  return found;
}

std::vector<Panel::Row> Panel::menu() {
  const auto path = menuPath();
  if (!path) return {};
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::vector<Row> rows;
  // Asks for the layout from row 0, the root, with -1 for every level below it. The last 0 is the
  // length of the list of wanted property names; an empty list asks for all of them.
  if (sd_bus_call_method(bus_, service_.c_str(), path->c_str(), kMenuInterface, "GetLayout", &error,
                         &reply, "iias", 0, -1, 0) >= 0) {
    std::uint32_t revision = 0;
    Row root;
    // The revision comes before the layout and has to be read first. The root row is never shown,
    // so its children are the menu.
    if (sd_bus_message_read(reply, "u", &revision) > 0 && readRow(reply, root)) {
      rows = std::move(root.children);
    }
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return rows;
}

std::optional<Panel::Row> Panel::row(const std::string& label) { return find(menu(), label); }

bool Panel::click(int id) {
  const auto path = menuPath();
  if (!path) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The event carries a variant, here the number 0, and a timestamp of 0. A true result says that
  // the call was answered without an error, not that the action behind the row has finished.
  const int called =
      sd_bus_call_method(bus_, service_.c_str(), path->c_str(), kMenuInterface, "Event", &error,
                         nullptr, "isvu", id, "clicked", "i", 0, std::uint32_t{0});
  sd_bus_error_free(&error);
  return called >= 0;
}

bool Panel::click(const std::string& label) {
  // The layout is fetched anew for every click, so the id belongs to the menu as it is now.
  const auto found = row(label);
  return found && click(found->id);
}

bool Panel::waitFor(const std::function<bool()>& ready) {
  if (bus_ == nullptr) return false;
  // sd_bus_wait also returns 0 early, when one of the connection's own
  // timeouts comes first: only 30 s with nothing arriving is silence.
  auto silentUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    // Signals that came during the questions wait in the connection: take
    // them before asking again.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    // Asked before any waiting, so a condition that already holds returns at once even if no
    // further signal ever comes.
    if (ready()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        silentUntil - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int waited = sd_bus_wait(bus_, static_cast<uint64_t>(left.count()));
    // A system signal that interrupts the wait is no failure; the loop just goes round again.
    if (waited < 0 && waited != -EINTR) return false;
    // Something arrived, so the 30 seconds start over: the limit is on silence, not on the whole
    // wait.
    if (waited > 0) silentUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  }
}

}  // namespace klovi::menubar::testing
