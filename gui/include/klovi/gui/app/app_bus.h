// gui::app::AppBus: the one running klovi-app on the session bus. The first
// start owns the name com.brenlow.klovi and serves three methods on the
// object /com/brenlow/klovi, interface com.brenlow.klovi (where klovi-recorder
// also sends its OpenTab(s) signal):
//
//   OpenURL(s url)  an URL the desktop opened with the application
//   Reopen()        a plain second start: show the window again
//   Quit()          the desktop entry's Quit action (klovi-app --quit)
//   PostBanner(s title, s body, s sound, s click, s target)
//                   a banner klovi-recorder --notify hands over (see
//                   BannerRelay): answered once it is up, or with the
//                   error org.freedesktop.DBus.Error.Failed and the reason
//                   (also when no relay serves banners)
//
// Each call is answered once the matching signal has been emitted. The owner
// also hears every OpenTab(s) signal on that object and interface, from any
// sender, as tabRequested. A later
// start finds the name taken and hands its StartRequest to the owner as these
// calls, then ends; with no session bus every start runs alone.
//
// Threading: the thread that made it (the main thread); the signals come on
// it while its event loop runs.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "klovi/gui/app/banner_relay.h"
#include "klovi/gui/app/start_request.h"
#include "klovi/platform/error.h"

namespace klovi::gui::app {

class AppBus : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.brenlow.klovi")

 public:
  static constexpr char kService[] = "com.brenlow.klovi";
  static constexpr char kPath[] = "/com/brenlow/klovi";
  static constexpr char kInterface[] = "com.brenlow.klovi";

  enum class Claim {
    owner,      // this process owns the name and serves the methods
    forwarded,  // another process owns it and has taken the request
    alone,      // no session bus: nothing is served or forwarded
  };

  // `bus` is the connection to serve on and to forward over
  // (QDBusConnection::sessionBus() in the program).
  explicit AppBus(QDBusConnection bus, QObject* parent = nullptr);
  ~AppBus() override;

  // Asks for the name without queueing. Owner: the object is registered and
  // the methods are served from now on. Taken: hands `request` to the owner
  // (each URL in order; Reopen when there is none and no quit; Quit alone
  // when asked) and answers forwarded. An owner that ends between the two is
  // succeeded once more. Errors: io when the owner does not answer a call
  // (its message is the bus's). Blocks while the owner answers (at most
  // about 25 s, the bus's own limit).
  [[nodiscard]] std::expected<Claim, platform::Error> claimOrForward(const StartRequest& request);

  // Whether a process owns the name now.
  bool ownerRuns() const;

  // From now on PostBanner posts through `relay`, which must outlive the
  // bus object (or be served no longer: nullptr).
  void serveBanners(BannerRelay* relay) { relay_ = relay; }

 public Q_SLOTS:
  // The served methods, named as the bus names them.
  Q_SCRIPTABLE void OpenURL(const QString& url);
  Q_SCRIPTABLE void Reopen();
  Q_SCRIPTABLE void Quit();
  Q_SCRIPTABLE void PostBanner(const QString& title, const QString& body, const QString& sound,
                               const QString& click, const QString& target);

 Q_SIGNALS:
  void urlOpened(const QString& url);
  void reopenRequested();
  void quitRequested();
  void tabRequested(const QVariant& tab);

 private Q_SLOTS:
  void onOpenTab(const QDBusMessage& message);

 private:
  [[nodiscard]] std::expected<void, platform::Error> forward(const StartRequest& request);

  QDBusConnection bus_;
  bool owner_ = false;
  BannerRelay* relay_ = nullptr;
};

}  // namespace klovi::gui::app
