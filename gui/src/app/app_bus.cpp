/*
 * Lets one process own a name on the session bus and has later starts hand their request to it.
 * claimOrForward puts up the object and the signal match, asks for the name and, when refused,
 * forwards the request to the owner as method calls. There the calls arrive at the slots, which
 * pass them on as Qt signals, except for banners, which go to the relay and are answered later.
 * owner_ records a successful claim, and the destructor undoes the registrations only when it is
 * set.
 */
#include "klovi/gui/app/app_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace klovi::gui::app {
namespace {

// The owner went away between our request for the name and the call.
bool ownerGone(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ErrorMessage &&
         (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
          reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"));
}

}  // namespace

AppBus::AppBus(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

AppBus::~AppBus() {
  // The other outcomes of claimOrForward leave no object or match behind, so there is nothing to
  // undo.
  if (!owner_) return;
  bus_.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                  QStringLiteral("OpenTab"), this, SLOT(onOpenTab(QDBusMessage)));
  bus_.unregisterObject(QString::fromLatin1(kPath));
  bus_.unregisterService(QString::fromLatin1(kService));
}

bool AppBus::ownerRuns() const {
  if (!bus_.isConnected() || bus_.interface() == nullptr) return false;
  return bus_.interface()->isServiceRegistered(QString::fromLatin1(kService)).value();
}

std::expected<AppBus::Claim, platform::Error> AppBus::claimOrForward(const StartRequest& request) {
  // With no session bus there is nobody to ask: the start goes on with nothing registered, and
  // owner_ stays false.
  if (!bus_.isConnected() || bus_.interface() == nullptr) return Claim::alone;
  // The object goes up before the name, so that no call can reach the name
  // while nothing serves it.
  if (!owner_ && !bus_.registerObject(QString::fromLatin1(kPath), this,
                                      QDBusConnection::ExportScriptableSlots)) {
    return std::unexpected(
        platform::Error::io("cannot serve " + std::string(kPath) + " on the session bus"));
  }
  // The match goes in before the name too: once the name shows, an OpenTab
  // signal reaches this process.
  auto listen = [this](bool on) {
    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    if (on) {
      // The empty service name accepts the signal from whichever sender emits it.
      bus_.connect(QString(), path, interface, QStringLiteral("OpenTab"), this,
                   SLOT(onOpenTab(QDBusMessage)));
    } else {
      bus_.disconnect(QString(), path, interface, QStringLiteral("OpenTab"), this,
                      SLOT(onOpenTab(QDBusMessage)));
    }
  };
  if (!owner_) listen(true);
  // The second round is for an owner that quits in between: round one is refused the name and then
  // finds nobody to call, round two can win the name. Losing both rounds is an error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Without queueing, a refused start cannot be given the name later, after it has handed its
    // request over.
    const auto reply = bus_.interface()->registerService(
        QString::fromLatin1(kService), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
      owner_ = true;
      return Claim::owner;
    }
    auto forwarded = forward(request);
    if (forwarded) {
      listen(false);
      bus_.unregisterObject(QString::fromLatin1(kPath));
      return Claim::forwarded;
    }
    // Only a vanished owner is worth another round. After another error the owner may have taken
    // part of the request, and a new round would send it from the start again.
    if (forwarded.error().kind() != platform::ErrorKind::notFound) {
      listen(false);
      bus_.unregisterObject(QString::fromLatin1(kPath));
      return std::unexpected(forwarded.error());
    }
  }
  listen(false);
  bus_.unregisterObject(QString::fromLatin1(kPath));
  return std::unexpected(platform::Error::io("the name " + std::string(kService) +
                                             " changed owner while this start asked for it"));
}

std::expected<void, platform::Error> AppBus::forward(const StartRequest& request) {
  std::vector<QDBusMessage> calls;
  auto call = [&](const char* method) {
    calls.push_back(QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QString::fromLatin1(method)));
    // Good only until the next push_back, which may move the vector's elements; the caller adds
    // its argument at once.
    return &calls.back();
  };
  // Quit comes before URLs: a request with both sends Quit alone. Without quit, no URLs send one
  // Reopen and two URLs send two OpenURL calls.
  if (request.quit) {
    call("Quit");
  } else if (request.urls.empty()) {
    call("Reopen");
  } else {
    for (const auto& url : request.urls) *call("OpenURL") << QString::fromStdString(url);
  }
  for (const auto& message : calls) {
    // One call at a time, in order, each waiting for its reply. The first error ends the loop: the
    // calls before it have been delivered, those after it are not sent.
    const QDBusMessage reply = bus_.call(message, QDBus::Block);
    // Asked before the general error test, which would match as well: notFound is the kind that
    // lets claimOrForward try again.
    if (ownerGone(reply)) return std::unexpected(platform::Error::notFound(kService, "no owner"));
    if (reply.type() == QDBusMessage::ErrorMessage) {
      return std::unexpected(platform::Error::io(
          (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString()));
    }
  }
  return {};
}

void AppBus::OpenURL(const QString& url) { emit urlOpened(url); }

void AppBus::Reopen() { emit reopenRequested(); }

void AppBus::Quit() { emit quitRequested(); }

void AppBus::PostBanner(const QString& title, const QString& body, const QString& sound,
                        const QString& click, const QString& target) {
  if (relay_ == nullptr) {
    sendErrorReply(QDBusError::Failed, QStringLiteral("this Klovi posts no banners"));
    return;
  }
  // Keeps Qt from sending an empty reply as the slot returns; the answer below sends the call's
  // reply instead.
  setDelayedReply(true);
  // connection() and message() can be asked only while the slot runs, so the answer carries its
  // own copies. A refusal becomes an error reply with its text, none an empty reply.
  auto answer = [connection = connection(), call = message()](std::optional<std::string> refusal) {
    // Nobody to tell when the caller has gone.
    (void)connection.send(
        refusal ? call.createErrorReply(QDBusError::Failed, QString::fromStdString(*refusal))
                : call.createReply());
  };
  relay_->post(BannerRelay::Banner{title.toStdString(), body.toStdString(), sound.toStdString(),
                                   click.toStdString(), target.toStdString()},
               std::move(answer));
}

void AppBus::onOpenTab(const QDBusMessage& message) {
  // A signal without arguments is passed on as an invalid QVariant; arguments after the first are
  // ignored.
  const auto arguments = message.arguments();
  emit tabRequested(arguments.isEmpty() ? QVariant() : arguments.front());
}

}  // namespace klovi::gui::app
