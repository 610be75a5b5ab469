/*
 * Fetches the update feed with the due facts in its query and reports how the check ended. check
 * prepares the request on the main thread, a worker fetches and judges the answer, and finish runs
 * back on the main thread. Only status 200 with a well-formed rss body confirms the facts;
 * otherwise they stay due.
 */
#include "klovi/app/routes/update_feed_check.h"

#include <QXmlStreamReader>

#include "env/main_thread.h"
#include "env/thread_set.h"
#include "klovi/platform/calendar.h"
#include "klovi/platform/url.h"

namespace klovi::app {

std::string UpdateFeedCheck::feedUrl(std::string_view address,
                                     const std::vector<MeasurementPayload::Item>& items) {
  std::string url(address);
  // An address that already has a query is extended with '&' instead of a second '?'.
  char separator = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& item : items) {
    url += separator;
    url += platform::percentEncode(item.key);
    url += '=';
    url += platform::percentEncode(item.value);
    separator = '&';
  }
  return url;
}

bool UpdateFeedCheck::isFeed(std::string_view body) {
  QXmlStreamReader reader(QByteArray(body.data(), static_cast<qsizetype>(body.size())));
  if (!reader.readNextStartElement() || reader.name() != QStringLiteral("rss")) return false;
  while (!reader.atEnd()) reader.readNext();
  // The body is read to its end first, so a feed cut off after a good start is refused.
  return !reader.hasError();
}

UpdateFeedCheck::UpdateFeedCheck(Params params, QObject* parent)
    : QObject(parent),
      params_(std::move(params)),
      threads_(std::make_unique<internal::ThreadSet>()) {
  internal::requireMainThread("UpdateFeedCheck");
}

UpdateFeedCheck::~UpdateFeedCheck() = default;

bool UpdateFeedCheck::check() {
  internal::requireMainThread("UpdateFeedCheck::check");
  // False means that a check is already running. With no address the check counts as done, and
  // finished is emitted before this returns.
  if (running_) return false;
  const std::string address = params_.feedAddress();
  if (address.empty()) {
    emit finished(Outcome::off);
    return true;
  }
  running_ = true;
  platform::HttpRequest request;
  request.method = "GET";
  // feedParameters also replaces the payload awaiting confirmation, so it is called only once a
  // request is really going out.
  request.url = feedUrl(address, params_.controller->feedParameters());
  threads_->start(
      [this, request = std::move(request), http = params_.http, limits = params_.limits] {
        const auto response = http->fetch(request, limits, maxFeedBytes);
        const bool loaded = response && response->head.status == 200 && isFeed(response->body);
        QMetaObject::invokeMethod(
            this, [this, loaded] { finish(loaded); }, Qt::QueuedConnection);
      });
  return true;
}

void UpdateFeedCheck::finish(bool loaded) {
  // Cleared before the signal, so a slot connected to finished can start the next check.
  running_ = false;
  auto& store = *params_.store;
  // This mark and the time below are stored after failed checks too.
  store.set(hasLaunchedBeforeKey, json::JSONValue::boolean(true));
  if (auto stamp = platform::formatDate(params_.clock->now(), platform::TimeZone::utc(),
                                        "yyyy-MM-dd'T'HH:mm:ss'Z'")) {
    store.set(lastCheckTimeKey, json::JSONValue::string(std::move(*stamp)));
  }
  // The marks must be stored before the refresh starts, as its pass reads them to decide whether
  // notes still need counting.
  if (loaded) params_.controller->appcastDidLoad();
  params_.controller->scheduleRefresh();
  emit finished(loaded ? Outcome::loaded : Outcome::failed);
}

}  // namespace klovi::app
