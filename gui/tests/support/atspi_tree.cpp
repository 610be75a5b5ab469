/*
 * Reads and drives another process's accessibility tree over D-Bus, so a test sees what a screen
 * reader would. The session bus is asked for the address of the separate accessibility bus. There
 * the registry's root lists the applications, and the one with the wanted name is walked into a
 * flat list or searched for an object to press. The list is in depth-first order with a depth on
 * each node, and the functions that pick out a subtree or the control purposes depend on that
 * order. A listener object records descriptions as they change.
 */
#include "atspi_tree.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace klovi::gui::testing {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

using Ref = std::pair<QString, QString>;  // bus name, object path

// Blocks until the reply or kCallTimeoutMs. Failure comes back as a message of another type, not
// as an exception, so callers test for ReplyMessage and a non-empty argument list before reading.
QDBusMessage call(QDBusConnection& bus, const Ref& ref, const char* interface, const char* method,
                  const QList<QVariant>& args = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      ref.first, ref.second, QString::fromLatin1(interface), QString::fromLatin1(method));
  message.setArguments(args);
  return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

// Properties.Get wraps its result in a D-Bus variant, hence the second unwrapping. A failed call
// and an empty property both give an empty string.
std::string property(QDBusConnection& bus, const Ref& ref, const char* name) {
  const QDBusMessage reply = call(bus, ref, "org.freedesktop.DBus.Properties", "Get",
                                  {QString::fromLatin1(kAccessible), QString::fromLatin1(name)});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant().toString().toStdString();
}

// The state set: AT-SPI's two 32-bit words, state n in bit n % 32 of word
// n / 32.
std::vector<std::uint32_t> states(QDBusConnection& bus, const Ref& ref) {
  std::vector<std::uint32_t> words;
  const QDBusMessage reply = call(bus, ref, kAccessible, "GetState");
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return words;
  // Const matters: it selects QDBusArgument's reading overloads, such as endArray() const, where a
  // non-const object would pick the writing ones.
  const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    std::uint32_t word = 0;
    list >> word;
    words.push_back(word);
  }
  list.endArray();
  return words;
}

// State 25 is bit 25 of word 0, and state 40 would be bit 8 of word 1. A word that was not
// received counts as unset, so after a failed GetState nothing is showing or focusable.
bool has(const std::vector<std::uint32_t>& words, unsigned state) {
  return state / 32 < words.size() && (words[state / 32] >> (state % 32) & 1u) != 0;
}

// From AT-SPI's AtspiStateType.
constexpr unsigned kFocusable = 11;
constexpr unsigned kShowing = 25;

// Each array element is a (bus name, path) structure, since a child may live on another connection
// than its parent. A failed call looks the same as a leaf.
std::vector<Ref> children(QDBusConnection& bus, const Ref& ref) {
  std::vector<Ref> out;
  const QDBusMessage reply = call(bus, ref, kAccessible, "GetChildren");
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
  const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString service;
    QDBusObjectPath path;
    list.beginStructure();
    list >> service >> path;
    list.endStructure();
    out.emplace_back(service, path.path());
  }
  list.endArray();
  return out;
}

// Appends the node before its children, which gives the order subtree() and controlPurposes()
// need. The limit covers the whole list, not one level: with limit 3, a root with children A and
// B, where A has a child A1, yields root, A, A1 and drops B. An object whose calls fail is still
// listed, with empty fields.
void walk(QDBusConnection& bus, const Ref& ref, int depth, int limit,
          std::vector<AccessibleNode>& out) {
  if (static_cast<int>(out.size()) >= limit) return;
  const QDBusMessage role = call(bus, ref, kAccessible, "GetRoleName");
  AccessibleNode node;
  if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
    node.role = role.arguments().first().toString().toStdString();
  node.name = property(bus, ref, "Name");
  node.description = property(bus, ref, "Description");
  node.depth = depth;
  const std::vector<std::uint32_t> words = states(bus, ref);
  node.showing = has(words, kShowing);
  node.focusable = has(words, kFocusable);
  out.push_back(std::move(node));
  for (const Ref& child : children(bus, ref)) walk(bus, child, depth + 1, limit, out);
}

// Returns the first match in depth-first order, the starting object included. The name is fetched
// only once the role matches, which saves a round trip for the other objects.
std::optional<Ref> find(QDBusConnection& bus, const Ref& ref, const std::string& role,
                        const std::string& name) {
  const QDBusMessage reply = call(bus, ref, kAccessible, "GetRoleName");
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
      reply.arguments().first().toString().toStdString() == role &&
      property(bus, ref, "Name") == name)
    return ref;
  for (const Ref& child : children(bus, ref)) {
    if (auto found = find(bus, child, role, name)) return found;
  }
  return std::nullopt;
}

// Runs `use` over the application named `application` on the accessibility
// bus of `sessionBus`; nothing when there is no such bus or application.
void withApplication(const std::string& sessionBus, const std::string& application,
                     const std::function<void(QDBusConnection&, const Ref&)>& use) {
  {
    QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(sessionBus),
                                                            QStringLiteral("klovi-atspi-session"));
    const QDBusMessage address =
        call(session, {QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus")},
             "org.a11y.Bus", "GetAddress");
    if (address.type() == QDBusMessage::ReplyMessage && !address.arguments().isEmpty()) {
      QDBusConnection a11y = QDBusConnection::connectToBus(address.arguments().first().toString(),
                                                           QStringLiteral("klovi-atspi-a11y"));
      const Ref root{QStringLiteral("org.a11y.atspi.Registry"),
                     QStringLiteral("/org/a11y/atspi/accessible/root")};
      for (const Ref& app : children(a11y, root)) {
        if (property(a11y, app, "Name") == application) {
          use(a11y, app);
          break;
        }
      }
    }
  }
  // Qt keeps connections by name, and connectToBus with a known name returns the existing one
  // whatever the address. Dropping both names lets the next call reach a different bus. The block
  // above ends first so that its handles are released and the connections can really close.
  QDBusConnection::disconnectFromBus(QStringLiteral("klovi-atspi-a11y"));
  QDBusConnection::disconnectFromBus(QStringLiteral("klovi-atspi-session"));
}

}  // namespace

// Asking for the address is itself the start request: a method call lets the session bus activate
// the service that owns org.a11y.Bus. An empty address in the reply counts as not started.
bool startAccessibilityBus(const std::string& sessionBus) {
  bool started = false;
  {
    QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(sessionBus),
                                                            QStringLiteral("klovi-atspi-start"));
    const QDBusMessage address =
        call(session, {QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus")},
             "org.a11y.Bus", "GetAddress");
    started = address.type() == QDBusMessage::ReplyMessage && !address.arguments().isEmpty() &&
              !address.arguments().first().toString().isEmpty();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("klovi-atspi-start"));
  return started;
}

// Returns the descendants of the first match, without the match itself. With depths 0, 1, 2, 2, 1
// and a match on the second node, the result is the two nodes of depth 2. No match and a match
// without children both give an empty list.
std::vector<AccessibleNode> subtree(const std::vector<AccessibleNode>& tree,
                                    const std::string& role, const std::string& name) {
  const auto root = std::find_if(tree.begin(), tree.end(), [&](const AccessibleNode& node) {
    return node.role == role && node.name == name;
  });
  if (root == tree.end()) return {};
  const auto end = std::find_if(std::next(root), tree.end(), [&](const AccessibleNode& node) {
    return node.depth <= root->depth;
  });
  return {std::next(root), end};
}

std::vector<std::string> controlPurposes(const std::vector<AccessibleNode>& tree) {
  std::vector<std::string> purposes;
  int inCombo = -1;  // the depth of the combo box whose list is being passed
  for (const AccessibleNode& node : tree) {
    // Skips what lies deeper than the last combo box taken. For a combo box at depth 2, a list at
    // 3, an item at 4 and a button at 2, only the combo box and the button are reported. A hidden
    // combo box never sets inCombo, so its descendants are judged on their own.
    if (inCombo >= 0 && node.depth > inCombo) continue;
    inCombo = -1;
    if (!node.showing || !node.focusable) continue;
    if (node.role == "combo box") {
      inCombo = node.depth;
      purposes.push_back(node.description);
    } else {
      purposes.push_back(node.name);
    }
  }
  return purposes;
}

std::vector<AccessibleNode> atspiTree(const std::string& sessionBus, const std::string& application,
                                      int limit) {
  std::vector<AccessibleNode> out;
  withApplication(sessionBus, application,
                  [&](QDBusConnection& a11y, const Ref& app) { walk(a11y, app, 0, limit, out); });
  return out;
}

bool pressAccessible(const std::string& sessionBus, const std::string& application,
                     const std::string& role, const std::string& name) {
  bool pressed = false;
  withApplication(sessionBus, application, [&](QDBusConnection& a11y, const Ref& app) {
    const std::optional<Ref> found = find(a11y, app, role, name);
    if (!found) return;
    // Index 0 is the object's first action. The press counts only if the reply carries true, so an
    // error or a timeout gives false.
    const QDBusMessage reply =
        call(a11y, *found, "org.a11y.atspi.Action", "DoAction", {QVariant::fromValue(0)});
    pressed = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
              reply.arguments().first().toBool();
  });
  return pressed;
}

class DescriptionChanges::Receiver : public QObject {
  Q_OBJECT

 public:
  explicit Receiver(const std::string& sessionBus) {
    {
      QDBusConnection session = QDBusConnection::connectToBus(
          QString::fromStdString(sessionBus), QStringLiteral("klovi-atspi-listener-session"));
      const QDBusMessage address =
          call(session, {QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus")},
               "org.a11y.Bus", "GetAddress");
      if (address.type() == QDBusMessage::ReplyMessage && !address.arguments().isEmpty())
        address_ = address.arguments().first().toString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("klovi-atspi-listener-session"));
    if (address_.isEmpty()) return;
    QDBusConnection a11y = bus();
    // The empty service and path match any sender. Subscribing before RegisterEvent leaves no gap
    // in which an event could be missed. Delivery to the slot needs a running Qt event loop.
    a11y.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                 QStringLiteral("PropertyChange"), this, SLOT(changed(QDBusMessage)));
    const QDBusMessage reply = call(
        a11y,
        {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry")},
        "org.a11y.atspi.Registry", "RegisterEvent",
        {QStringLiteral("object:property-change:accessible-description")});
    registered_ = reply.type() == QDBusMessage::ReplyMessage;
  }
  ~Receiver() override {
    // An empty address means the constructor returned before opening kName, so there is nothing to
    // close.
    if (!address_.isEmpty()) QDBusConnection::disconnectFromBus(kName);
  }

  bool registered() const { return registered_; }
  const std::vector<std::string>& heard() const { return heard_; }

 private slots:
  // PropertyChange(s detail, ...) from the object whose description
  // changed: a screen reader then reads the description from the object,
  // as this does.
  void changed(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.isEmpty() || args[0].toString() != QStringLiteral("accessible-description")) return;
    QDBusConnection a11y = bus();
    // The text is read now, not taken from the signal, so two quick changes can record the later
    // text twice, and a failed read records an empty string. The qualifier is needed because
    // QObject::property would otherwise hide the free function.
    heard_.push_back(
        testing::property(a11y, Ref{message.service(), message.path()}, "Description"));
  }

 private:
  static inline const QString kName = QStringLiteral("klovi-atspi-listener");

  // The first call opens the connection, and later ones get the same one back by name, with its
  // subscription intact.
  QDBusConnection bus() const { return QDBusConnection::connectToBus(address_, kName); }

  QString address_;
  bool registered_ = false;
  std::vector<std::string> heard_;
};

DescriptionChanges::DescriptionChanges(const std::string& sessionBus)
    : receiver_(std::make_unique<Receiver>(sessionBus)) {}

// Defined here because unique_ptr can delete Receiver only where the class is complete.
DescriptionChanges::~DescriptionChanges() = default;

bool DescriptionChanges::registered() const { return receiver_->registered(); }

// Returns a copy, so a list already taken does not grow with later events.
std::vector<std::string> DescriptionChanges::heard() const { return receiver_->heard(); }

}  // namespace klovi::gui::testing

#include "atspi_tree.moc"
