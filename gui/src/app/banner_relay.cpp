#include "klovi/gui/app/banner_relay.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>
#include <chrono>
#include <string_view>

namespace klovi::gui::app {
namespace {

constexpr auto kDesktopWait = std::chrono::seconds(5);

// The links a banner's click may open: notes in Obsidian, Apple Notes and
// Notion pages, as klovi-recorder's click tokens build them. Any process of
// the session may call the bus, so nothing else (a file: link, a program's
// own scheme) is opened for it.
bool openableLink(std::string_view link) {
  return link.starts_with("obsidian://") || link.starts_with("klovi-applenotes://") ||
         link.starts_with("https://");
}

// Runs `work` on the main thread unless the relay has gone by then.
template <typename Work>
void onMainThread(QPointer<BannerRelay> relay, Work work) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [relay, work = std::move(work)]() mutable {
        if (relay) work();
      },
      Qt::QueuedConnection);
}

}  // namespace

BannerRelay::BannerRelay(std::unique_ptr<platform::NotificationCenter> center, QObject* parent)
    : QObject(parent), center_(std::move(center)) {
  QPointer<BannerRelay> self(this);
  center_->setResponseHandler([self](const platform::NotificationResponse& response) {
    onMainThread(self, [self, response] { self->respond(response); });
  });
}

BannerRelay::~BannerRelay() {
  center_->setResponseHandler(nullptr);
  posts_.clear();  // joins the workers still waiting for the desktop
}

void BannerRelay::post(Banner banner, std::function<void(std::optional<std::string>)> done) {
  const bool known =
      banner.click == kOpenURL || banner.click == kOpenNote || banner.click == kRecordings;
  if (!known) return done("unknown click \"" + banner.click + "\"");
  if (banner.click != kRecordings && banner.target.empty()) {
    return done("the click \"" + banner.click + "\" names no target");
  }
  if (banner.click == kOpenURL && !openableLink(banner.target)) {
    return done("a banner opens no link of that kind");
  }
  std::erase_if(posts_, [](const Post& post) { return post.finished->load(); });
  const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  // Known before the banner can be clicked.
  clicks_[id] = {QString::fromStdString(banner.click), QString::fromStdString(banner.target)};
  // The click goes by the identifier; the user info only marks the banner
  // as clickable on its body.
  platform::NotificationContent content{banner.title, banner.body, banner.sound, "{}", ""};
  auto finished = std::make_shared<std::atomic<bool>>(false);
  QPointer<BannerRelay> self(this);
  platform::NotificationCenter* center = center_.get();
  posts_.push_back(Post{std::jthread([self, center, id, content, finished, done] {
                          auto added = center->add(id, content, kDesktopWait);
                          std::optional<std::string> refusal;
                          if (!added) refusal = added.error().message();
                          onMainThread(self, [self, id, refusal, done] {
                            if (refusal) self->clicks_.erase(id);
                            done(refusal);
                          });
                          finished->store(true);
                        }),
                        finished});
}

void BannerRelay::respond(const platform::NotificationResponse& response) {
  const auto found = clicks_.find(response.requestIdentifier);
  if (found == clicks_.end()) return;
  const auto [click, target] = found->second;
  clicks_.erase(found);
  if (response.actionIdentifier != platform::NotificationResponse::kDefaultAction) return;
  emit clicked(click, target);
}

}  // namespace klovi::gui::app
