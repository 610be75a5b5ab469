// app::NotionHelperClient: the client of the sign-in relay, the HTTPS
// service that begins a Notion sign-in in the browser, renews a
// connection's tokens and revokes them. Each call builds one POST of a
// compact JSON object, hands it to the transport and reads what comes back
// into a small closed set of outcomes; nothing is retried here.
//
// The relay protocol: POST <baseURL>/notion/<call> with "Content-Type" and
// "Accept" "application/json" and "X-Klovi-Client: <clientVersion>". A 2xx
// answer is a JSON object with "ok": true beside the call's fields; any
// other status may carry "error" (a code) and "detail".
//
// The client also owns the rules other parts of the Notion connection
// share: the syntax of a token (isToken), the cleaning of a workspace name
// (cleanWorkspaceName) and, in notion_base64_url.h, strict base64url.
//
// No text form of an answer, outcome or failure shows a token, the sign-in
// tag or the begin page (which carries the sign-in's state).
//
// Threading: the client holds no mutable state; copies may be used from
// any thread at once. Every call blocks its thread for one exchange of the
// transport (the live one ends within 35 s).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "klovi/app/notion/http_client_factory.h"
#include "klovi/app/notion/notion_helper_failure.h"
#include "klovi/app/notion/notion_token_grant.h"
#include "klovi/json/json_value.h"
#include "klovi/platform/http_client.h"
#include "klovi/platform/http_request.h"

namespace klovi::app {

class NotionHelperClient {
 public:
  using Headers = std::map<std::string, std::string>;

  // The longest answer read, in bytes; the live production transport caps
  // at the same size.
  static constexpr std::size_t maxAnswerBytes = 16384;
  // The relay of released builds: an https origin with no path. Fixed at
  // build time so that no setting can send a refresh token elsewhere.
  static constexpr std::string_view productionBaseURL = "https://relay.klovi.brenlow.com";

  class OneCall;

  // How one request travels. `send` performs one exchange and blocks until
  // it has ended.
  struct Transport {
    struct Exchange {
      enum class Kind { answered, unsent };

      // The relay answered `status`; `headers` by name as received.
      static Exchange answered(int status, Headers headers, std::string body);
      // No usable answer exists; `failure` says why.
      static Exchange unsent(NotionHelperFailure failure);

      friend bool operator==(const Exchange&, const Exchange&) = default;
      // "answered 200 (n body bytes)" or "unsent: <failure>".
      std::string description() const;
      friend std::ostream& operator<<(std::ostream& out, const Exchange& exchange) {
        return out << exchange.description();
      }

      Kind kind = Kind::unsent;
      int status = 0;               // answered only
      Headers headers;              // answered only
      std::string body;             // answered only
      NotionHelperFailure failure;  // unsent only
    };

    // What a live exchange's client is set up with, before `configure` may
    // change it: the longest wait for the next byte (and for the
    // connection) and the limit of the whole exchange, in seconds.
    struct Configuration {
      double requestTimeoutSeconds = 20;
      double resourceTimeoutSeconds = 30;
    };

    std::function<Exchange(const platform::HttpRequest& request)> send;

    // One HTTP exchange per send over a client of its own, made by
    // `makeClient` for that send and dropped when it ends, so no connection,
    // cookie or cache outlives it. Redirects are not followed (the 3xx is
    // the answer). `isEnabled` is asked at every send: false answers
    // unsent(disabled) without making a client. An answer body beyond
    // `maxResponseBytes` stops the exchange at once: unsent(unexpectedAnswer).
    // A transport error or a lapsed limit is unsent(unreachable). The limits
    // are `Configuration`'s after `configure` (when given) adjusted them;
    // `observe` (when given) is told of each new client and its call
    // before the request starts. The functions must be callable from any
    // thread; `makeClient` and what it captures must outlive the transport.
    static Transport live(std::function<bool()> isEnabled, std::size_t maxResponseBytes,
                          HttpClientFactory makeClient,
                          std::function<void(Configuration&)> configure = {},
                          std::function<void(platform::HttpClient&, const OneCall&)> observe = {});
  };

  // The state of one live exchange: the answer bytes received so far,
  // capped at maxBytes + 1, and the exchange's result once there is one.
  // Threading: every member may be called from any thread.
  class OneCall {
   public:
    explicit OneCall(std::size_t maxBytes) : maxBytes_(maxBytes) {}
    OneCall(const OneCall&) = delete;
    OneCall& operator=(const OneCall&) = delete;

    std::size_t maxBytes() const { return maxBytes_; }
    // Takes the next piece of the answer; false once the answer grew beyond
    // maxBytes (the exchange must stop).
    bool receive(std::string_view piece);
    // The exchange's result from how the send ended; the first result
    // stays, later calls answer it unchanged.
    Transport::Exchange complete(const std::expected<platform::HttpHead, platform::HttpError>& end);
    std::optional<Transport::Exchange> result() const;
    bool oversized() const;

   private:
    const std::size_t maxBytes_;
    mutable std::mutex mutex_;
    std::string body_;                           // guarded by mutex_
    bool oversized_ = false;                     // guarded by mutex_
    std::optional<Transport::Exchange> result_;  // guarded by mutex_
  };

  // A begun sign-in, as the relay described it.
  struct StartAnswer {
    std::string beginURL;        // checked to lie on the relay's origin
    std::int64_t expiresAt = 0;  // seconds since 1970, in 1 ... 10^12 - 1
    std::string tag;             // exactly 16 bytes

    friend bool operator==(const StartAnswer&, const StartAnswer&) = default;
    // "NotionHelperClient.StartAnswer(expiresAt: <n>, tag redacted)".
    std::string description() const;
    friend std::ostream& operator<<(std::ostream& out, const StartAnswer& answer) {
      return out << answer.description();
    }
  };

  struct StartOutcome {
    enum class Kind { started, failed, refusedBeginURL };
    Kind kind = Kind::failed;
    std::optional<StartAnswer> answer;           // started only
    std::optional<NotionHelperFailure> failure;  // failed only

    friend bool operator==(const StartOutcome&, const StartOutcome&) = default;
    std::string description() const;
    friend std::ostream& operator<<(std::ostream& out, const StartOutcome& outcome) {
      return out << outcome.description();
    }
  };

  struct RefreshOutcome {
    enum class Kind { refreshed, failed, reconnectRequired };
    Kind kind = Kind::failed;
    std::optional<NotionTokenGrant> grant;       // refreshed only
    std::optional<NotionHelperFailure> failure;  // failed only

    static RefreshOutcome refreshed(NotionTokenGrant grant);
    static RefreshOutcome failed(NotionHelperFailure failure);
    static RefreshOutcome reconnect();

    friend bool operator==(const RefreshOutcome&, const RefreshOutcome&) = default;
    std::string description() const;
    friend std::ostream& operator<<(std::ostream& out, const RefreshOutcome& outcome) {
      return out << outcome.description();
    }
  };

  struct RevokeOutcome {
    enum class Kind { failed, revoked };
    Kind kind = Kind::failed;
    std::optional<NotionHelperFailure> failure;  // failed only

    friend bool operator==(const RevokeOutcome&, const RevokeOutcome&) = default;
    std::string description() const;
    friend std::ostream& operator<<(std::ostream& out, const RevokeOutcome& outcome) {
      return out << outcome.description();
    }
  };

  // `baseURL`: an absolute URL that each call's path is appended to; a
  // begin page must lie on its origin. `clientVersion` goes out unchanged
  // as "X-Klovi-Client".
  NotionHelperClient(std::string baseURL, std::string clientVersion, Transport transport);

  // The production client: productionBaseURL (or `baseURL` where a caller
  // must name another), the application's version, and the live transport
  // over `makeClient` with an answer cap of maxAnswerBytes. None while
  // `isEnabled()` answers false, and none when the base's scheme is not
  // https or it has no host.
  static std::optional<NotionHelperClient> live(std::function<bool()> isEnabled,
                                                HttpClientFactory makeClient,
                                                std::string_view baseURL = productionBaseURL);

  // Begins a browser sign-in for the 65-byte uncompressed P-256 key
  // `publicKey` (0x04, X, Y). Another key is refused before sending
  // (requestRefused, status 0, "invalid_public_key"). A start answer whose
  // fields do not hold is failed(unexpectedAnswer); a begin page off the
  // relay's origin is refusedBeginURL. The relay's "reconnect_required"
  // reads as unexpectedAnswer here.
  StartOutcome start(std::string_view publicKey) const;
  // Exchanges `refreshToken` for a new grant. A text that is not a token
  // is refused before sending (requestRefused, status 0, "invalid_body").
  // The relay's "reconnect_required" is the outcome reconnectRequired. An
  // answer that claims success but holds no readable grant is
  // failed(unavailable(mayHaveRotated: true)): the old token may be spent.
  RefreshOutcome refresh(std::string_view refreshToken) const;
  // Asks the relay to revoke the given tokens. No token, or a given text
  // that is not a token, is refused before sending (status 0,
  // "invalid_body"). Any "ok" answer is revoked.
  RevokeOutcome revoke(const std::optional<std::string>& refreshToken,
                       const std::optional<std::string>& accessToken) const;

  // The failure a non-2xx answer with the JSON object `json` stands for.
  static NotionHelperFailure failure(int status, const Headers& headers,
                                     const json::JSONValue::Object& json);
  // The seconds of the first "Retry-After" header (name in any case): a
  // decimal integer with at most one sign, blanks around it allowed, kept
  // from 0 to 3600; none otherwise (an HTTP date included).
  static std::optional<int> retryAfter(const Headers& headers);
  // Whether `query` is "state=" and one or more ASCII letters, digits, "-"
  // or "_".
  static bool isOnlyAState(std::string_view query);
  // Whether `text` is 1 to 1024 bytes of printable ASCII without space.
  static bool isToken(std::string_view text);
  // `name` without control, bidirectional and direction-mark characters,
  // trimmed, cut to 200 characters and trimmed again; none when nothing is
  // left.
  static std::optional<std::string> cleanWorkspaceName(std::string_view name);

  std::string baseURL;
  std::string clientVersion;
  Transport transport;

 private:
  [[nodiscard]] std::expected<json::JSONValue::Object, NotionHelperFailure> post(
      std::string_view path, const json::JSONValue::Object& body) const;
  std::optional<std::string> checkedBeginURL(std::string_view text) const;
  std::string origin() const;
};

}  // namespace klovi::app
