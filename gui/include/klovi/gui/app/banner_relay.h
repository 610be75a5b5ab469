// gui::app::BannerRelay: the banners klovi-recorder hands to the running
// application. The desktop's notification server sends a click only to the
// connection that posted the banner, and the application is resident, so a
// banner posted here is clickable for as long as the application runs,
// long after the recorder's --notify process has ended.
//
// A banner carries one click: open a link with the desktop's opener, open a
// recording's note, or show the Recordings tab (the recorder's own routes
// for the same banner). A click on the banner's body comes back as
// `clicked`; closing it is no click.
//
// Threading: main thread (the thread that made it). Posting waits for the
// desktop on a worker thread of its own, which the destructor joins.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "klovi/platform/notification_center.h"

namespace klovi::gui::app {

class BannerRelay : public QObject {
  Q_OBJECT

 public:
  // The click kinds, as the recorder names them on the bus.
  static constexpr char kOpenURL[] = "url";
  static constexpr char kOpenNote[] = "open-note";
  static constexpr char kRecordings[] = "recordings";

  struct Banner {
    std::string title;
    std::string body;
    std::string sound;   // empty: the desktop's default
    std::string click;   // one of the kinds above
    std::string target;  // the link, the recording's marker, or empty
  };

  // Posts through `center` (the desktop's notification service).
  explicit BannerRelay(std::unique_ptr<platform::NotificationCenter> center,
                       QObject* parent = nullptr);
  ~BannerRelay() override;

  // Posts `banner` and returns at once; `done` runs on this thread with
  // none once the banner is up, or with the reason it is not: a click kind
  // not listed above, a target missing for its kind, a link other than an
  // obsidian://, klovi-applenotes:// or https:// one (each refused at once),
  // or the desktop refusing or not answering within 5 s.
  void post(Banner banner, std::function<void(std::optional<std::string> refusal)> done);

 Q_SIGNALS:
  // The body of a banner posted here was clicked (any time after its post).
  void clicked(const QString& click, const QString& target);

 private:
  struct Post {
    std::jthread worker;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void respond(const platform::NotificationResponse& response);

  std::unique_ptr<platform::NotificationCenter> center_;
  // The click of each banner posted here, by request identifier.
  std::map<std::string, std::pair<QString, QString>> clicks_;
  // Declared after the center: the workers end before it goes.
  std::list<Post> posts_;
};

}  // namespace klovi::gui::app
