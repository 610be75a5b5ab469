#include "atspi_tree.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <functional>
#include <optional>
#include <utility>

namespace klovi::gui::testing {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

using Ref = std::pair<QString, QString>;  // bus name, object path

QDBusMessage call(QDBusConnection& bus, const Ref& ref, const char* interface, const char* method,
                  const QList<QVariant>& args = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      ref.first, ref.second, QString::fromLatin1(interface), QString::fromLatin1(method));
  message.setArguments(args);
  return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

std::string property(QDBusConnection& bus, const Ref& ref, const char* name) {
  const QDBusMessage reply = call(bus, ref, "org.freedesktop.DBus.Properties", "Get",
                                  {QString::fromLatin1(kAccessible), QString::fromLatin1(name)});
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().first().value<QDBusVariant>().variant().toString().toStdString();
}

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
  out.push_back(std::move(node));
  for (const Ref& child : children(bus, ref)) walk(bus, child, depth + 1, limit, out);
}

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
  QDBusConnection::disconnectFromBus(QStringLiteral("klovi-atspi-a11y"));
  QDBusConnection::disconnectFromBus(QStringLiteral("klovi-atspi-session"));
}

}  // namespace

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
    const QDBusMessage reply =
        call(a11y, *found, "org.a11y.atspi.Action", "DoAction", {QVariant::fromValue(0)});
    pressed = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
              reply.arguments().first().toBool();
  });
  return pressed;
}

}  // namespace klovi::gui::testing
