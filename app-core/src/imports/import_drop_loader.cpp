#include "klovi/app/imports/import_drop_loader.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "klovi/app/env/once_flag.h"

namespace klovi::app {
namespace {

// The drop as a whole; touched only on the context's thread.
struct Drop {
  std::vector<std::optional<QUrl>> urls;
  std::size_t pending = 0;
  ImportDropLoader::Done done;
  QMetaObject::Connection contextGone;

  void settle(std::size_t index, std::optional<QUrl> url) {
    urls[index] = std::move(url);
    if (--pending > 0) return;
    QObject::disconnect(contextGone);
    done(std::move(urls));
  }
};

// The road from a provider's thread to the context's: a post made while the
// context lives is delivered or discarded with it, and one made after its
// destruction is never made. The lock makes the check and the post one step,
// which the context's destruction waits for.
class Delivery {
 public:
  explicit Delivery(QObject* context) : context_(context) {}

  void post(std::function<void()> f) {
    std::lock_guard lock(mu_);
    if (context_ == nullptr) return;
    QMetaObject::invokeMethod(context_, std::move(f), Qt::QueuedConnection);
  }
  // Called on the context's thread while it is being destroyed.
  void contextDestroyed() {
    std::lock_guard lock(mu_);
    context_ = nullptr;
  }

 private:
  std::mutex mu_;
  QObject* context_;
};

// One provider whose load is pending; touched only on the context's thread.
// It keeps the provider alive until its entry is settled, by its answer or
// by the time limit.
struct Pending {
  std::shared_ptr<ImportDropProvider> provider;
  std::shared_ptr<ImportDropLoad> load;
};

std::optional<QUrl> fileUrlFrom(const std::optional<QByteArray>& data) {
  if (!data) return std::nullopt;
  const QUrl url(QString::fromUtf8(*data));
  if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
  return url;
}

}  // namespace

void ImportDropLoader::fileURLs(std::vector<std::shared_ptr<ImportDropProvider>> providers,
                                double timeoutSeconds, QObject* context, Done done) {
  auto drop = std::make_shared<Drop>();
  drop->urls.resize(providers.size());
  drop->pending = providers.size();
  drop->done = std::move(done);
  if (providers.empty()) {
    QMetaObject::invokeMethod(
        context, [drop] { drop->done({}); }, Qt::QueuedConnection);
    return;
  }
  auto delivery = std::make_shared<Delivery>(context);
  drop->contextGone =
      QObject::connect(context, &QObject::destroyed, [delivery] { delivery->contextDestroyed(); });
  const double seconds = std::isfinite(timeoutSeconds) ? std::max(timeoutSeconds, 0.0) : 0.0;
  const auto limit = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
  for (std::size_t index = 0; index < providers.size(); ++index) {
    auto& provider = providers[index];
    if (!provider->hasFileUrl()) {
      QMetaObject::invokeMethod(
          context, [drop, index] { drop->settle(index, std::nullopt); }, Qt::QueuedConnection);
      continue;
    }
    // Whichever of the completion and the time limit claims the flag first
    // decides the entry. The time limit holds the pending load (and with it
    // the provider); the completion holds it only weakly, so a provider that
    // keeps its callback makes no cycle.
    auto flag = std::make_shared<OnceFlag>();
    auto pending = std::make_shared<Pending>();
    pending->provider = provider;
    std::weak_ptr<Pending> weakPending = pending;
    // The completion may come on any thread, even before loadFileUrl returns.
    pending->load = provider->loadFileUrl([flag, drop, index, delivery, weakPending](auto data) {
      if (!flag->claim()) return;
      delivery->post([drop, index, url = fileUrlFrom(data), weakPending] {
        // The provider is let go on the context's thread, never inside its
        // own callback.
        if (const auto held = weakPending.lock()) held->provider.reset();
        drop->settle(index, url);
      });
    });
    // A child of the context, so that the context's destruction also lets
    // the pending provider go.
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, flag, pending, drop, index] {
      timer->deleteLater();
      if (!flag->claim()) return;
      if (pending->load) pending->load->cancel();
      pending->provider.reset();
      drop->settle(index, std::nullopt);
    });
    timer->start(limit);
  }
}

}  // namespace klovi::app
