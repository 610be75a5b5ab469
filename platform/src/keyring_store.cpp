#include "klovi/platform/keyring_store.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "gio_library.h"

namespace klovi::platform {
namespace {

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// The schema attribute that libsecret's tools (secret-tool) set and match.
constexpr const char* kSchemaName = "org.klovi.Secret";

// Writers of the whole process queue here, whatever store object they use:
// the Secret Service would otherwise let two of our own adds make two
// items of one name.
std::mutex& writeLock() {
  static std::mutex lock;
  return lock;
}

struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ConnectionUnref {
  void operator()(GDBusConnection* bus) const {
    if (bus) gio::lib().g_object_unref(bus);
  }
};
using Bus = std::unique_ptr<GDBusConnection, ConnectionUnref>;

// One method call; none when it failed (a D-Bus error, a wrong answer type).
Variant call(GDBusConnection* bus, const char* destination, const std::string& path,
             const char* interface, const char* method, GVariant* arguments,
             const char* replyType) {
  GError* raw = nullptr;
  Variant reply(gio::lib().g_dbus_connection_call_sync(bus, destination, path.c_str(), interface,
                                                       method, arguments, G_VARIANT_TYPE(replyType),
                                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return nullptr;
  return reply;
}

GVariant* attributesOf(const std::string& service, const std::string& account) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&builder, "{ss}", "xdg:schema", kSchemaName);
  g_variant_builder_add(&builder, "{ss}", "service", service.c_str());
  g_variant_builder_add(&builder, "{ss}", "account", account.c_str());
  return g_variant_builder_end(&builder);
}

// The paths of an "ao" value.
std::vector<std::string> pathsOf(GVariant* array) {
  std::vector<std::string> paths;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const char* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
  return paths;
}

// An item of a name, with what orders it among its like.
struct Item {
  std::string path;
  std::uint64_t modified = 0;
  std::uint64_t created = 0;
  unsigned long number = 0;  // the service counts item paths up
};

// A prompt of the service in progress: over when it completed (answered or
// dismissed), or when the service or the bus went away.
struct PromptWait {
  GDBusConnection* bus = nullptr;
  bool done = false;
  bool dismissed = true;
};

void promptCompleted(GDBusConnection*, const char*, const char*, const char*, const char*,
                     GVariant* parameters, gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  gboolean dismissed = TRUE;
  GVariant* result = nullptr;
  g_variant_get(parameters, "(bv)", &dismissed, &result);
  if (result) g_variant_unref(result);
  wait->dismissed = dismissed != FALSE;
  wait->done = true;
}

void serviceOwnerChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                         GVariant* parameters, gpointer data) {
  const char* name = nullptr;
  const char* before = nullptr;
  const char* now = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &before, &now);
  // The service left the bus: nobody answers its prompt any more.
  if (now == nullptr || *now == '\0') static_cast<PromptWait*>(data)->done = true;
}

gboolean busStillOpen(gpointer data) {
  auto* wait = static_cast<PromptWait*>(data);
  if (gio::lib().g_dbus_connection_is_closed(wait->bus)) wait->done = true;
  return G_SOURCE_CONTINUE;
}

// Unlocks ask the user: one prompt at a time in the process, and a caller
// that waited for another's prompt takes its answer rather than asking
// again (`finished` counts the prompts that ended). Once the user declined
// (or no prompter could ask), nothing asks again until a call finds the
// keyring open: work that retries on its own must not raise the prompt
// over and over.
struct UnlockQueue {
  std::mutex lock;
  std::atomic<std::uint64_t> finished{0};
  std::atomic<bool> declined{false};
};

UnlockQueue& unlockQueue() {
  static UnlockQueue queue;
  return queue;
}

bool newer(const Item& a, const Item& b) {
  return std::tuple(a.modified, a.created, a.number) > std::tuple(b.modified, b.created, b.number);
}

// Whether `name` is owned on the bus, or can be started there.
bool servedOrActivatable(GDBusConnection* bus, const char* name) {
  Variant owned = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (owned) {
    gboolean has = FALSE;
    g_variant_get(owned.get(), "(b)", &has);
    if (has) return true;
  }
  Variant names = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "ListActivatableNames", nullptr, "(as)");
  if (!names) return false;
  Variant list(g_variant_get_child_value(names.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const char* each = nullptr;
  while (g_variant_iter_next(&iter, "&s", &each)) {
    if (std::string_view(each) == name) return true;
  }
  return false;
}

}  // namespace

// The Secret Service's D-Bus interface on a connection of our own.
// libsecret's service object binds itself to the process's shared session
// bus, whatever bus the environment handed us names; GIO's D-Bus client
// (on which libsecret is built) speaks the same interface on the bus we
// choose.
struct KeyringStore::Connection {
  Bus bus;
  // A "plain" transfer session: the secret travels on this user's private
  // bus socket, as it does between libsecret and the service when their
  // encrypted transfer is not offered.
  std::string session;

  Variant service(const char* method, GVariant* arguments, const char* replyType) {
    return call(bus.get(), kBusName, kServicePath, kServiceInterface, method, arguments, replyType);
  }
  Variant properties(const std::string& path, const char* interface) {
    return call(bus.get(), kBusName, path, kPropertiesInterface, "GetAll",
                g_variant_new("(s)", interface), "(a{sv})");
  }
  std::expected<bool, SecStatus> locked(const std::string& path, const char* interface) {
    Variant all = properties(path, interface);
    if (!all) return std::unexpected(kSecIO);
    Variant map(g_variant_get_child_value(all.get(), 0));
    gboolean isLocked = FALSE;
    if (!g_variant_lookup(map.get(), "Locked", "b", &isLocked)) return std::unexpected(kSecIO);
    return isLocked != FALSE;
  }

  // The default collection's path and whether it is locked.
  std::expected<std::pair<std::string, bool>, SecStatus> collectionState() {
    Variant alias = service("ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (!alias) return std::unexpected(kSecIO);
    const char* path = nullptr;
    g_variant_get(alias.get(), "(&o)", &path);
    if (std::string_view(path) == "/") return std::unexpected(kSecIO);
    std::string collection(path);
    auto isLocked = locked(collection, kCollectionInterface);
    if (!isLocked) return std::unexpected(isLocked.error());
    return std::pair(std::move(collection), *isLocked);
  }

  // The default collection's path, when it is there and unlocked.
  std::expected<std::string, SecStatus> defaultCollection() {
    auto state = collectionState();
    if (!state) return std::unexpected(state.error());
    if (state->second) return std::unexpected(kSecInteractionNotAllowed);
    return std::move(state->first);
  }

  // The items of a name, newest first. Never unlocks: a locked match gives
  // kSecInteractionNotAllowed.
  std::expected<std::vector<Item>, SecStatus> search(const std::string& serviceName,
                                                     const std::string& account) {
    Variant found = service(
        "SearchItems", g_variant_new("(@a{ss})", attributesOf(serviceName, account)), "(aoao)");
    if (!found) return std::unexpected(kSecIO);
    Variant unlockedList(g_variant_get_child_value(found.get(), 0));
    Variant lockedList(g_variant_get_child_value(found.get(), 1));
    if (!pathsOf(lockedList.get()).empty()) return std::unexpected(kSecInteractionNotAllowed);
    std::vector<Item> items;
    for (auto& path : pathsOf(unlockedList.get())) {
      Variant all = properties(path, kItemInterface);
      if (!all) return std::unexpected(kSecIO);
      Variant map(g_variant_get_child_value(all.get(), 0));
      Item item{.path = std::move(path)};
      guint64 stamp = 0;
      if (g_variant_lookup(map.get(), "Modified", "t", &stamp)) item.modified = stamp;
      if (g_variant_lookup(map.get(), "Created", "t", &stamp)) item.created = stamp;
      const char* slash = std::strrchr(item.path.c_str(), '/');
      item.number = slash ? std::strtoul(slash + 1, nullptr, 10) : 0;
      items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), newer);
    return items;
  }

  GVariant* secret(std::string_view data) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1);
    GVariant* noParameters = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
    return g_variant_new("(o@ay@ays)", session.c_str(), noParameters, bytes, "text/plain");
  }

  // A call that may answer a prompt: one that would ask the user is
  // dismissed, never shown.
  SecStatus withoutPrompt(const Variant& reply, std::size_t promptAt) {
    if (!reply) return kSecIO;
    Variant child(g_variant_get_child_value(reply.get(), promptAt));
    std::string prompt = g_variant_get_string(child.get(), nullptr);
    if (prompt == "/") return kSecSuccess;
    (void)call(bus.get(), kBusName, prompt, "org.freedesktop.Secret.Prompt", "Dismiss", nullptr,
               "()");  // a prompt left behind is harmless; ours is refused either way
    return kSecInteractionNotAllowed;
  }

  // Shows the service's prompt `prompt` (the desktop's prompter asks the
  // user) and waits until it completed, or the service or the bus is gone.
  // Whether the user went through with it.
  bool perform(const std::string& prompt) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    PromptWait wait{.bus = bus.get()};
    // Subscribed before the prompt shows, so its answer cannot be missed;
    // the answers come to this thread's own context.
    const guint completed = gio::lib().g_dbus_connection_signal_subscribe(
        bus.get(), kBusName, "org.freedesktop.Secret.Prompt", "Completed", prompt.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, promptCompleted, &wait, nullptr);
    const guint vanished = gio::lib().g_dbus_connection_signal_subscribe(
        bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kBusName, G_DBUS_SIGNAL_FLAGS_NONE, serviceOwnerChanged, &wait,
        nullptr);
    GSource* watch = g_timeout_source_new_seconds(1);
    g_source_set_callback(watch, busStillOpen, &wait, nullptr);
    g_source_attach(watch, context);
    // No window of ours to stand the prompt on: the prompter's own.
    Variant shown = call(bus.get(), kBusName, prompt, "org.freedesktop.Secret.Prompt", "Prompt",
                         g_variant_new("(s)", ""), "()");
    if (!shown) wait.done = true;
    while (!wait.done) g_main_context_iteration(context, TRUE);
    g_source_destroy(watch);
    g_source_unref(watch);
    gio::lib().g_dbus_connection_signal_unsubscribe(bus.get(), completed);
    gio::lib().g_dbus_connection_signal_unsubscribe(bus.get(), vanished);
    // What was already on its way runs now, while `wait` is still there.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return !wait.dismissed;
  }

  // Asks the service to unlock the default collection and the locked items
  // of the name (service, account), which prompts the user, and waits for
  // the answer. A caller that waited while another thread's prompt was up
  // takes that prompt's answer. kSecSuccess when the collection is unlocked
  // now; kSecInteractionNotAllowed when it stays locked (the user cancelled,
  // or no prompter could ask, now or before: see UnlockQueue); kSecIO when
  // the service fails.
  SecStatus unlock(const std::string& serviceName, const std::string& account) {
    UnlockQueue& queue = unlockQueue();
    const std::uint64_t seen = queue.finished.load();
    std::lock_guard held(queue.lock);
    auto state = collectionState();
    if (!state) return state.error();
    if (!state->second) {
      queue.declined = false;
      return kSecSuccess;
    }
    if (queue.finished != seen || queue.declined) return kSecInteractionNotAllowed;
    std::vector<std::string> paths{state->first};
    Variant found = service(
        "SearchItems", g_variant_new("(@a{ss})", attributesOf(serviceName, account)), "(aoao)");
    if (found) {
      Variant lockedList(g_variant_get_child_value(found.get(), 1));
      for (auto& path : pathsOf(lockedList.get())) paths.push_back(std::move(path));
    }
    std::vector<const char*> raw;
    for (const std::string& path : paths) raw.push_back(path.c_str());
    raw.push_back(nullptr);
    Variant asked = service("Unlock", g_variant_new("(^ao)", raw.data()), "(aoo)");
    if (!asked) return kSecIO;
    Variant prompt(g_variant_get_child_value(asked.get(), 1));
    const std::string promptPath = g_variant_get_string(prompt.get(), nullptr);
    if (promptPath != "/") (void)perform(promptPath);  // the collection's state says the rest
    ++queue.finished;
    auto now = collectionState();
    if (!now) return now.error();
    queue.declined = now->second;
    return now->second ? kSecInteractionNotAllowed : kSecSuccess;
  }

  // A call went through: the keyring is open, and a later lock may ask.
  static void foundOpen() { unlockQueue().declined = false; }

  // Removes items[from...]; the first failure's status, else kSecSuccess.
  SecStatus removeFrom(const std::vector<Item>& items, std::size_t from) {
    for (std::size_t i = from; i < items.size(); ++i) {
      Variant reply =
          call(bus.get(), kBusName, items[i].path, kItemInterface, "Delete", nullptr, "(o)");
      SecStatus status = withoutPrompt(reply, 0);
      if (status != kSecSuccess) return status;
    }
    return kSecSuccess;
  }
};

std::expected<std::unique_ptr<KeyringStore>, std::string> KeyringStore::open(Environment& env) {
  auto address = env.get("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return std::unexpected("no session bus");
  // GIO is loaded by the first store opened, not by the program's start.
  if (auto loaded = gio::load(); !loaded) return std::unexpected(loaded.error());
  GError* raw = nullptr;
  Bus bus(gio::lib().g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) return std::unexpected("the session bus cannot be reached");
  // Our connection must not take the process down when the bus goes away.
  gio::lib().g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  if (!servedOrActivatable(bus.get(), kBusName)) {
    return std::unexpected("no Secret Service on the session bus");
  }
  auto connection = std::make_unique<Connection>();
  connection->bus = std::move(bus);
  Variant opened = connection->service(
      "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (!opened) return std::unexpected("the Secret Service opens no session");
  const char* session = nullptr;
  Variant ignored;
  {
    GVariant* output = nullptr;
    g_variant_get(opened.get(), "(v&o)", &output, &session);
    ignored.reset(output);
  }
  connection->session = session;
  auto collection = connection->defaultCollection();
  if (!collection && collection.error() == kSecIO) {
    return std::unexpected("the Secret Service has no default collection");
  }
  return std::unique_ptr<KeyringStore>(new KeyringStore(std::move(connection)));
}

KeyringStore::KeyringStore(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

KeyringStore::~KeyringStore() = default;

namespace {

bool lockedOut(SecStatus status) { return status == kSecInteractionNotAllowed; }
bool lockedOut(const std::expected<std::string, SecStatus>& found) {
  return !found && found.error() == kSecInteractionNotAllowed;
}

}  // namespace

// A call that found the collection locked asks for it to be unlocked (the
// user is prompted) and is made once more when it was.
template <typename Call>
auto KeyringStore::unlocking(std::string_view service, std::string_view account, Call call) {
  auto answer = call();
  if (!lockedOut(answer)) {
    Connection::foundOpen();
    return answer;
  }
  const SecStatus unlocked = connection_->unlock(std::string(service), std::string(account));
  if (unlocked != kSecSuccess) {
    if constexpr (std::is_same_v<decltype(answer), SecStatus>) {
      return unlocked;
    } else {
      return decltype(answer)(std::unexpected(unlocked));
    }
  }
  return call();
}

std::expected<std::string, SecStatus> KeyringStore::find(std::string_view service,
                                                         std::string_view account) {
  return unlocking(service, account, [&] { return findUnlocked(service, account); });
}

std::expected<std::string, SecStatus> KeyringStore::findUnlocked(std::string_view service,
                                                                 std::string_view account) {
  auto items = connection_->search(std::string(service), std::string(account));
  if (!items) return std::unexpected(items.error());
  if (items->empty()) {
    // A locked collection may hide what it holds: that is a failure to
    // read, not the absence of the item.
    auto collection = connection_->defaultCollection();
    if (!collection) return std::unexpected(collection.error());
    return std::unexpected(kSecItemNotFound);
  }
  const std::string& path = items->front().path;
  Variant reply = connection_->service(
      "GetSecrets",
      g_variant_new("(^aoo)", std::array<const char*, 2>{path.c_str(), nullptr}.data(),
                    connection_->session.c_str()),
      "(a{o(oayays)})");
  if (!reply) return std::unexpected(kSecIO);
  Variant map(g_variant_get_child_value(reply.get(), 0));
  Variant secret(g_variant_lookup_value(map.get(), path.c_str(), G_VARIANT_TYPE("(oayays)")));
  // Locked between the search and now.
  if (!secret) return std::unexpected(kSecInteractionNotAllowed);
  Variant value(g_variant_get_child_value(secret.get(), 2));
  gsize length = 0;
  const void* bytes = g_variant_get_fixed_array(value.get(), &length, 1);
  return std::string(static_cast<const char*>(bytes), length);
}

SecStatus KeyringStore::add(std::string_view service, std::string_view account,
                            std::string_view data) {
  return unlocking(service, account, [&] { return addUnlocked(service, account, data); });
}

SecStatus KeyringStore::addUnlocked(std::string_view service, std::string_view account,
                                    std::string_view data) {
  std::lock_guard lock(writeLock());
  std::string serviceName(service);
  std::string accountName(account);
  auto items = connection_->search(serviceName, accountName);
  if (!items) return items.error();
  if (!items->empty()) {
    SecStatus pruned = connection_->removeFrom(*items, 1);
    if (pruned != kSecSuccess) return pruned;
    return kSecDuplicateItem;
  }
  auto collection = connection_->defaultCollection();
  if (!collection) return collection.error();
  std::string label = serviceName + " " + accountName;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                        g_variant_new_string(label.c_str()));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                        attributesOf(serviceName, accountName));
  Variant reply = call(
      connection_->bus.get(), kBusName, *collection, kCollectionInterface, "CreateItem",
      g_variant_new("(a{sv}@(oayays)b)", &properties, connection_->secret(data), FALSE), "(oo)");
  return connection_->withoutPrompt(reply, 1);
}

SecStatus KeyringStore::update(std::string_view service, std::string_view account,
                               std::string_view data) {
  return unlocking(service, account, [&] { return updateUnlocked(service, account, data); });
}

SecStatus KeyringStore::updateUnlocked(std::string_view service, std::string_view account,
                                       std::string_view data) {
  std::lock_guard lock(writeLock());
  auto items = connection_->search(std::string(service), std::string(account));
  if (!items) return items.error();
  if (items->empty()) return kSecItemNotFound;
  Variant reply = call(connection_->bus.get(), kBusName, items->front().path, kItemInterface,
                       "SetSecret", g_variant_new("(@(oayays))", connection_->secret(data)), "()");
  if (!reply) return kSecIO;
  return connection_->removeFrom(*items, 1);
}

SecStatus KeyringStore::remove(std::string_view service, std::string_view account) {
  return unlocking(service, account, [&] { return removeUnlocked(service, account); });
}

SecStatus KeyringStore::removeUnlocked(std::string_view service, std::string_view account) {
  std::lock_guard lock(writeLock());
  auto items = connection_->search(std::string(service), std::string(account));
  if (!items) return items.error();
  if (items->empty()) return kSecItemNotFound;
  return connection_->removeFrom(*items, 0);
}

}  // namespace klovi::platform
