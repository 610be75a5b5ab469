#include "klovi/platform/atspi/accessibility_bus.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace klovi::platform::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

// AT-SPI's state numbers (atspi-constants.h): bit n of the state set.
constexpr int kActive = 1;
constexpr int kEditable = 7;
constexpr int kFocused = 12;
constexpr int kShowing = 25;
constexpr int kManagesDescendants = 31;
constexpr int kReadOnly = 43;

// An application that hangs must not hold a dictation for sd-bus's 25 s.
constexpr std::uint64_t kCallTimeoutUs = 2'000'000;
constexpr auto kSearchTime = std::chrono::seconds(3);
constexpr int kMostObjects = 4096;

// One connection, closed with the object.
class Connection {
 public:
  static std::shared_ptr<Connection> open(const std::string& address) {
    if (address.empty()) return nullptr;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_set_method_call_timeout(bus, kCallTimeoutUs) < 0 || sd_bus_start(bus) < 0) {
      sd_bus_flush_close_unref(bus);
      return nullptr;
    }
    return std::shared_ptr<Connection>(new Connection(bus));
  }
  ~Connection() { sd_bus_flush_close_unref(bus_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A method call's reply, or null when it failed; the caller unrefs it
  // through Reply.
  struct Reply {
    Reply() = default;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { sd_bus_message_unref(message); }
    explicit operator bool() const { return message != nullptr; }
    sd_bus_message* message = nullptr;
  };

  template <typename... Args>
  bool call(Reply& reply, const char* destination, const char* path, const char* interface,
            const char* member, const char* signature, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_, destination, path, interface, member, &error,
                                     &reply.message, signature, args...);
    sd_bus_error_free(&error);
    if (r < 0) reply.message = nullptr;
    return r >= 0;
  }

  std::optional<int> intProperty(const std::string& destination, const std::string& path,
                                 const char* interface, const char* member) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::int32_t value = 0;
    const int r = sd_bus_get_property_trivial(bus_, destination.c_str(), path.c_str(), interface,
                                              member, &error, 'i', &value);
    sd_bus_error_free(&error);
    if (r < 0) return std::nullopt;
    return value;
  }

  std::optional<std::string> stringProperty(const std::string& destination, const std::string& path,
                                            const char* interface, const char* member) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus_, destination.c_str(), path.c_str(), interface,
                                             member, &error, &value);
    sd_bus_error_free(&error);
    if (r < 0) return std::nullopt;
    std::string text = value != nullptr ? value : "";
    std::free(value);  // sd-bus hands the string over with malloc
    return text;
  }

 private:
  explicit Connection(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_;
};

std::optional<std::string> readString(Connection::Reply& reply) {
  const char* value = nullptr;
  if (!reply || sd_bus_message_read(reply.message, "s", &value) < 0 || value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::vector<std::string>> readStrings(Connection::Reply& reply) {
  if (!reply) return std::nullopt;
  char** values = nullptr;
  if (sd_bus_message_read_strv(reply.message, &values) < 0) return std::nullopt;
  std::vector<std::string> strings;
  for (char** at = values; at != nullptr && *at != nullptr; ++at) {
    strings.emplace_back(*at);
    std::free(*at);  // sd-bus hands the vector over with malloc
  }
  std::free(values);
  return strings;
}

// An object on the bus: its connection's name and its path.
struct Object {
  std::string name;
  std::string path;
};

// The state set of an object, as bits: 64 of them in two words.
class States {
 public:
  static std::optional<States> of(Connection& bus, const Object& object) {
    Connection::Reply reply;
    if (!bus.call(reply, object.name.c_str(), object.path.c_str(), kAccessible, "GetState", "")) {
      return std::nullopt;
    }
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read_array(reply.message, 'u', &data, &size) < 0) return std::nullopt;
    States states;
    const auto* words = static_cast<const std::uint32_t*>(data);
    for (std::size_t i = 0; i < size / sizeof(std::uint32_t) && i < 2; ++i) {
      states.bits_ |= static_cast<std::uint64_t>(words[i]) << (32 * i);
    }
    return states;
  }
  bool has(int state) const { return (bits_ >> state & 1) != 0; }

 private:
  std::uint64_t bits_ = 0;
};

std::optional<std::vector<Object>> childrenOf(Connection& bus, const Object& object) {
  Connection::Reply reply;
  if (!bus.call(reply, object.name.c_str(), object.path.c_str(), kAccessible, "GetChildren", "")) {
    return std::nullopt;
  }
  if (sd_bus_message_enter_container(reply.message, 'a', "(so)") < 0) return std::nullopt;
  std::vector<Object> children;
  const char* name = nullptr;
  const char* path = nullptr;
  int r = 0;
  while ((r = sd_bus_message_read(reply.message, "(so)", &name, &path)) > 0) {
    children.push_back({name != nullptr ? name : "", path != nullptr ? path : ""});
  }
  if (r < 0) return std::nullopt;
  return children;
}

bool offers(Connection& bus, const Object& object, std::string_view interface) {
  Connection::Reply reply;
  if (!bus.call(reply, object.name.c_str(), object.path.c_str(), kAccessible, "GetInterfaces",
                "")) {
    return false;
  }
  const auto interfaces = readStrings(reply);
  return interfaces &&
         std::find(interfaces->begin(), interfaces->end(), interface) != interfaces->end();
}

// The UTF-16 units of the first `characters` code points of `text` (all of
// them when it has fewer).
long long unitsOf(std::string_view text, long long characters) {
  long long units = 0;
  for (std::size_t i = 0; i < text.size() && characters > 0; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xc0) == 0x80) continue;
    units += byte >= 0xf0 ? 2 : 1;
    --characters;
  }
  return units;
}

long long utf16Length(std::string_view text) {
  return unitsOf(text, static_cast<long long>(text.size()));
}

class BusFocusedText final : public FocusedText {
 public:
  // `utf16`: the toolkit counts offsets in UTF-16 units (Qt), not in
  // characters.
  BusFocusedText(std::shared_ptr<Connection> bus, Object object, bool utf16)
      : bus_(std::move(bus)), object_(std::move(object)), utf16_(utf16) {}

  std::optional<bool> isWritable() override {
    const auto states = States::of(*bus_, object_);
    if (!states) return std::nullopt;
    return states->has(kEditable) && !states->has(kReadOnly) &&
           offers(*bus_, object_, kEditableText);
  }

  std::optional<std::string> text(long long maxCharacters) override {
    const auto count = characterCount();
    if (!count || *count > maxCharacters) return std::nullopt;
    return textUpTo(*count);
  }

  std::optional<TextSelection> selection() override {
    const auto raw = rawSelection();
    if (!raw) return std::nullopt;
    if (utf16_) return TextSelection{raw->first, raw->second};
    // Characters into units, counted over the text they index.
    const auto count = characterCount();
    if (!count) return std::nullopt;
    const auto whole = textUpTo(*count);
    if (!whole) return std::nullopt;
    return TextSelection{unitsOf(*whole, raw->first), unitsOf(*whole, raw->second)};
  }

  bool replaceSelection(std::string_view text) override {
    std::optional<std::pair<int, int>> at = rawSelection();
    if (!at) {
      const auto count = characterCount();
      if (!count) return false;
      at = std::pair<int, int>(*count, *count);
    }
    if (at->first != at->second && !accepted("DeleteText", at->first, at->second)) return false;
    const std::string inserted(text);
    // The length InsertText takes is the toolkit's too: Qt cuts the text
    // to that many UTF-16 units (and pads it with garbage past its end),
    // GTK reads that many bytes.
    const long long length = utf16_ ? utf16Length(text) : static_cast<long long>(inserted.size());
    Connection::Reply reply;
    if (!bus_->call(reply, object_.name.c_str(), object_.path.c_str(), kEditableText, "InsertText",
                    "isi", at->first, inserted.c_str(), static_cast<std::int32_t>(length))) {
      return false;
    }
    int ok = 0;
    return sd_bus_message_read(reply.message, "b", &ok) >= 0 && ok != 0;
  }

 private:
  std::optional<int> characterCount() {
    const auto count = bus_->intProperty(object_.name, object_.path, kText, "CharacterCount");
    if (!count || *count < 0) return std::nullopt;
    return count;
  }

  std::optional<std::string> textUpTo(int count) {
    Connection::Reply reply;
    if (!bus_->call(reply, object_.name.c_str(), object_.path.c_str(), kText, "GetText", "ii", 0,
                    count)) {
      return std::nullopt;
    }
    return readString(reply);
  }

  // The toolkit's offsets of the first selection, or the caret's.
  std::optional<std::pair<int, int>> rawSelection() {
    Connection::Reply selections;
    std::int32_t count = 0;
    if (bus_->call(selections, object_.name.c_str(), object_.path.c_str(), kText, "GetNSelections",
                   "") &&
        sd_bus_message_read(selections.message, "i", &count) >= 0 && count > 0) {
      Connection::Reply first;
      std::int32_t start = 0;
      std::int32_t end = 0;
      if (bus_->call(first, object_.name.c_str(), object_.path.c_str(), kText, "GetSelection", "i",
                     0) &&
          sd_bus_message_read(first.message, "ii", &start, &end) >= 0 && start >= 0 && end >= 0) {
        return std::pair<int, int>(std::min(start, end), std::max(start, end));
      }
      return std::nullopt;
    }
    const auto caret = bus_->intProperty(object_.name, object_.path, kText, "CaretOffset");
    if (!caret || *caret < 0) return std::nullopt;
    return std::pair<int, int>(*caret, *caret);
  }

  bool accepted(const char* member, int from, int to) {
    Connection::Reply reply;
    if (!bus_->call(reply, object_.name.c_str(), object_.path.c_str(), kEditableText, member, "ii",
                    from, to)) {
      return false;
    }
    int ok = 0;
    return sd_bus_message_read(reply.message, "b", &ok) >= 0 && ok != 0;
  }

  std::shared_ptr<Connection> bus_;
  Object object_;
  bool utf16_;
};

class BusAccessibility final : public AccessibilityBus {
 public:
  BusAccessibility(std::string busAddress, std::string sessionBusAddress)
      : busAddress_(std::move(busAddress)), sessionBusAddress_(std::move(sessionBusAddress)) {}

  std::unique_ptr<FocusedText> focusedText(pid_t pid) override {
    if (pid <= 0) return nullptr;
    const auto bus = Connection::open(address());
    if (!bus) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + kSearchTime;
    for (const std::string& name : namesOf(*bus, pid)) {
      const Object root{name, kRoot};
      const auto found = focusedIn(*bus, root, deadline);
      if (!found) continue;
      const auto toolkit = bus->stringProperty(name, kRoot, kApplication, "ToolkitName");
      return std::make_unique<BusFocusedText>(bus, *found, toolkit && toolkit->starts_with("Qt"));
    }
    return nullptr;
  }

  bool reachable() override {
    const auto bus = Connection::open(address());
    if (!bus) return false;
    // The connection is started lazily: a call that is answered shows the
    // bus really is there.
    Connection::Reply reply;
    return bus->call(reply, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetId", "");
  }

 private:
  std::string address() {
    if (!busAddress_.empty()) return busAddress_;
    const auto session = Connection::open(sessionBusAddress_);
    if (!session) return {};
    Connection::Reply reply;
    if (!session->call(reply, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", "")) {
      return {};
    }
    return readString(reply).value_or("");
  }

  // The unique names on the bus that belong to process `pid`.
  static std::vector<std::string> namesOf(Connection& bus, pid_t pid) {
    std::vector<std::string> found;
    Connection::Reply reply;
    if (!bus.call(reply, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "ListNames", "")) {
      return found;
    }
    const auto names = readStrings(reply);
    if (!names) return found;
    for (const std::string& name : *names) {
      if (!name.starts_with(':')) continue;
      Connection::Reply owner;
      std::uint32_t process = 0;
      if (bus.call(owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "GetConnectionUnixProcessID", "s", name.c_str()) &&
          sd_bus_message_read(owner.message, "u", &process) >= 0 &&
          process == static_cast<std::uint32_t>(pid)) {
        found.push_back(name);
      }
    }
    return found;
  }

  // The focused object under `root` that offers Text; none when the focus
  // is on something else, or on nothing found in time.
  static std::optional<Object> focusedIn(Connection& bus, const Object& root,
                                         std::chrono::steady_clock::time_point deadline) {
    const auto windows = childrenOf(bus, root);
    if (!windows) return std::nullopt;
    // Active windows first: the focus is in the one the user works in.
    std::vector<Object> active;
    std::vector<Object> others;
    for (const Object& window : *windows) {
      const auto states = States::of(bus, window);
      if (!states) continue;
      (states->has(kActive) ? active : others).push_back(window);
    }
    std::vector<Object> pending;
    for (auto it = others.rbegin(); it != others.rend(); ++it) pending.push_back(*it);
    for (auto it = active.rbegin(); it != active.rend(); ++it) pending.push_back(*it);
    int visited = 0;
    while (!pending.empty() && visited < kMostObjects &&
           std::chrono::steady_clock::now() < deadline) {
      const Object object = std::move(pending.back());
      pending.pop_back();
      ++visited;
      const auto states = States::of(bus, object);
      if (!states || !states->has(kShowing)) continue;
      if (states->has(kFocused)) {
        if (offers(bus, object, kText)) return object;
        return std::nullopt;
      }
      // A list or table that manages its descendants may hold thousands
      // of them, made on demand; the focus is not searched for among them.
      if (states->has(kManagesDescendants)) continue;
      const auto children = childrenOf(bus, object);
      if (!children) continue;
      for (auto it = children->rbegin(); it != children->rend(); ++it) {
        // Children that live on another connection (an embedded process)
        // are that process's, not this application's.
        if (it->name == object.name) pending.push_back(*it);
      }
    }
    return std::nullopt;
  }

  const std::string busAddress_;
  const std::string sessionBusAddress_;
};

}  // namespace

std::shared_ptr<AccessibilityBus> openAccessibilityBus(std::string busAddress,
                                                       std::string sessionBusAddress) {
  return std::make_shared<BusAccessibility>(std::move(busAddress), std::move(sessionBusAddress));
}

}  // namespace klovi::platform::atspi
