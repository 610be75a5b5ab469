// A file manager for the reveal tests: owns org.freedesktop.FileManager1 on
// the session bus (DBUS_SESSION_BUS_ADDRESS) and writes each ShowItems call
// it is sent to stdout, one line for the startup id and one per URI:
//   ShowItems startup=<id>
//   uri <uri>
//   end
// It prints "ready" once it owns the name. With --fail it answers every
// call with an error (after writing it down all the same).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <cstdio>
#include <string>

namespace {

void say(const QString& line) {
  const std::string text = line.toStdString() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

class FileManager final : public QDBusVirtualObject {
 public:
  explicit FileManager(bool fail) : fail_(fail) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.FileManager1\">"
        "<method name=\"ShowItems\"><arg type=\"as\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/></method>"
        "<method name=\"ShowFolders\"><arg type=\"as\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/></method>"
        "<method name=\"ShowItemProperties\"><arg type=\"as\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/></method>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.FileManager1")) return false;
    const QList<QVariant> args = message.arguments();
    if (args.size() != 2 || message.signature() != QLatin1String("ass")) {
      connection.send(
          message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                   QStringLiteral("expected (as, s)")));
      return true;
    }
    say(message.member() + " startup=" + args[1].toString());
    for (const QString& uri : args[0].toStringList()) say("uri " + uri);
    say(QStringLiteral("end"));
    connection.send(
        fail_ ? message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                         QStringLiteral("told to fail"))
              : message.createReply());
    return true;
  }

 private:
  bool fail_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool fail = app.arguments().contains(QStringLiteral("--fail"));
  QDBusConnection bus = QDBusConnection::sessionBus();
  FileManager manager(fail);
  if (!bus.isConnected() ||
      !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager) ||
      !bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) {
    std::fprintf(stderr, "file manager stub: could not take the name\n");
    return 1;
  }
  say(QStringLiteral("ready"));
  return QCoreApplication::exec();
}
