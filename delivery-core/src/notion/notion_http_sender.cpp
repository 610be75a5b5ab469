#include "klovi/delivery/notion/notion_http_sender.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "klovi/platform/http_transfer.h"

namespace klovi::delivery {
namespace {

using platform::HttpErrorKind;

// The handle of a request refused before it started.
class NotStarted final : public NotionInFlightRequest {
 public:
  void cancel() override {}
  bool lastByteSent() const override { return false; }
};

class Call final : public NotionInFlightRequest {
 public:
  // How long cancel() waits for the send to settle. The send is woken and
  // stops at once, so this is only a bound on a send that is stuck.
  static constexpr std::chrono::milliseconds settleLimit{250};

  Call(std::shared_ptr<platform::HttpTransfer> transfer, std::uint64_t bodyLength)
      : transfer_(std::move(transfer)), bodyLength_(bodyLength) {}
  ~Call() override {
    cancel();
    if (!thread_.joinable()) return;
    // A completion may drop the last reference to its own call; joining
    // there would wait on itself. The thread then only returns from the
    // completion and needs nothing of the call.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  void run(std::thread thread) { thread_ = std::move(thread); }

  // Returns once no further byte of the request can go out, so that
  // lastByteSent() is final when read next.
  void cancel() override {
    transfer_->cancel();
    if (!transfer_->waitSettled(settleLimit)) unsettled_.store(true);
  }

  // A send that did not settle when cancelled may still hand bytes on; it
  // counts as sent, so a request that may yet land is never taken for one
  // that did not.
  bool lastByteSent() const override { return unsettled_.load() || sent(*transfer_, bodyLength_); }

  static bool sent(const platform::HttpTransfer& transfer, std::uint64_t bodyLength) {
    return transfer.answerStarted() ||
           (transfer.requestIssued() && transfer.bodyBytesSent() >= bodyLength);
  }

 private:
  std::shared_ptr<platform::HttpTransfer> transfer_;
  std::uint64_t bodyLength_;
  std::atomic<bool> unsettled_{false};
  std::thread thread_;
};

// A path is appended to the origin as it stands: only printable ASCII that
// cannot end the path part or reach another host is let through.
bool usablePath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  for (char c : path) {
    if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '#') return false;
  }
  return true;
}

NotionHeaders headerMap(const platform::HttpHead& head) {
  NotionHeaders fields;
  for (const auto& [name, value] : head.headers) fields.emplace(name, value);
  return fields;
}

}  // namespace

bool NotionHttpSender::failedBeforeConnecting(platform::HttpErrorKind kind) {
  switch (kind) {
    // No route, no name, no listener, or no secure channel: the client
    // never had a connection a request could travel over.
    case HttpErrorKind::noNetwork:
    case HttpErrorKind::hostNotFound:
    case HttpErrorKind::resolverFailed:
    case HttpErrorKind::refused:
    case HttpErrorKind::tls:
      return true;
    default:
      return false;
  }
}

NotionExchange NotionHttpSender::failure(const platform::HttpError& error, bool lastByteSent) {
  switch (error.kind()) {
    case HttpErrorKind::badUrl:
    case HttpErrorKind::invalidRequest:
      return NotionExchange::notSent(
          DeliveryError(DeliveryErrorClass::other,
                        "the request to Notion could not be formed; nothing was sent", false));
    case HttpErrorKind::tooLarge:
      // Reading stopped after the answer had begun, so the request arrived;
      // what it did is unknown.
      return NotionExchange::maybeSent(DeliveryError(
          DeliveryErrorClass::network,
          "Notion's answer was larger than Klovi reads; the request may still have landed", true));
    default:
      break;
  }
  // A caller that stopped the exchange or a limit that lapsed keeps its own
  // class: the outbox words a time-out and a cancel apart from a failure.
  const DeliveryErrorClass errorClass =
      error.kind() == HttpErrorKind::timedOut    ? DeliveryErrorClass::timeout
      : error.kind() == HttpErrorKind::cancelled ? DeliveryErrorClass::cancelled
                                                 : DeliveryErrorClass::network;
  // The client saw the request go out even where the transfer's counts lag.
  const bool sent = lastByteSent || error.kind() == HttpErrorKind::possiblySent;
  if (!sent || failedBeforeConnecting(error.kind())) {
    return NotionExchange::notSent(
        DeliveryError(errorClass, "Klovi could not reach Notion; nothing reached Notion", true));
  }
  return NotionExchange::maybeSent(DeliveryError(
      errorClass,
      "the connection to Notion ended before it answered; the request may still have landed",
      true));
}

NotionHttpSender::NotionHttpSender(platform::HttpClient& client, std::string origin)
    : NotionHttpSender(client, std::move(origin), Limits{}) {}

NotionHttpSender::NotionHttpSender(platform::HttpClient& client, std::string origin, Limits limits)
    : client_(client), origin_(std::move(origin)), limits_(limits) {}

std::shared_ptr<NotionInFlightRequest> NotionHttpSender::begin(const NotionHTTPRequest& request,
                                                               Completion completion) {
  if (!usablePath(request.path)) {
    completion(NotionExchange::notSent(
        DeliveryError(DeliveryErrorClass::other,
                      "the request to Notion had an unusable path; nothing was sent", false)));
    return std::make_shared<NotStarted>();
  }
  platform::HttpRequest http;
  http.method = std::string(NotionHTTPRequest::rawValue(request.method));
  http.url = origin_ + request.path;
  for (const auto& [name, value] : request.headers()) http.headers.emplace_back(name, value);
  http.headers.emplace_back("Authorization", request.authorizationHeader());
  http.body = request.body;
  http.transfer = std::make_shared<platform::HttpTransfer>();
  const std::uint64_t bodyLength = request.body ? request.body->size() : 0;

  auto call = std::make_shared<Call>(http.transfer, bodyLength);
  call->run(std::thread([&client = client_, http = std::move(http), bodyLength,
                         completion = std::move(completion), limits = limits_] {
    platform::HttpLimits httpLimits;
    httpLimits.idleSeconds = limits.idleSeconds;
    httpLimits.totalSeconds = limits.totalSeconds;
    auto answer = client.fetch(http, httpLimits, limits.maxAnswerBytes);
    if (!answer) {
      completion(failure(answer.error(), Call::sent(*http.transfer, bodyLength)));
      return;
    }
    completion(NotionExchange::response(answer->head.status, headerMap(answer->head),
                                        std::move(answer->body)));
  }));
  return call;
}

}  // namespace klovi::delivery
