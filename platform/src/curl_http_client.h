// CurlHttpClient: the HttpClient over libcurl that makeHttpClient() makes
// (its contract is there).
//
// Threading: any number of threads may send through one client at once; a
// send that runs alongside another uses connections of its own. The clock
// must outlive the client.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"

namespace klovi::platform {

namespace internal {
struct CurlLibrary;
}  // namespace internal

class CurlHttpClient final : public HttpClient {
 public:
  // `caFile`: the PEM file of the only authorities an https peer is
  // checked against; empty: the system's.
  explicit CurlHttpClient(Clock& clock = Clock::real(), std::string caFile = "");
  ~CurlHttpClient() override;

  [[nodiscard]] std::expected<HttpHead, HttpError> send(const HttpRequest& request,
                                                        const HttpLimits& limits,
                                                        const BodySink& sink) override;

 private:
  struct Handle;

  std::unique_ptr<Handle> take(const internal::CurlLibrary& lib);
  void giveBack(std::unique_ptr<Handle> handle);

  Clock& clock_;
  const std::string caFile_;
  std::mutex mutex_;
  // Handles between sends, each with the connections it keeps open.
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace klovi::platform
