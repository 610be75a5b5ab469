#include "klovi/app/import_drop_loader.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "klovi/app/once_flag.h"

namespace klovi::app {
namespace {

// The drop as a whole; touched only on the context's thread.
struct Drop {
  std::vector<std::optional<QUrl>> urls;
  std::size_t pending = 0;
  ImportDropLoader::Done done;

  void settle(std::size_t index, std::optional<QUrl> url) {
    urls[index] = std::move(url);
    if (--pending == 0) done(std::move(urls));
  }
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
    // decides the entry. The completion holds only the flag, never the load,
    // so a provider that keeps its callback makes no cycle.
    auto flag = std::make_shared<OnceFlag>();
    QPointer<QObject> target(context);
    // The completion may come on any thread, even before loadFileUrl returns.
    std::shared_ptr<ImportDropLoad> load = provider->loadFileUrl([flag, drop, index,
                                                                  target](auto data) {
      if (!flag->claim()) return;
      auto url = fileUrlFrom(data);
      if (target.isNull()) return;
      QMetaObject::invokeMethod(
          target.data(), [drop, index, url] { drop->settle(index, url); }, Qt::QueuedConnection);
    });
    QTimer::singleShot(limit, context, [flag, load, drop, index] {
      if (!flag->claim()) return;
      if (load) load->cancel();
      drop->settle(index, std::nullopt);
    });
  }
}

}  // namespace klovi::app
