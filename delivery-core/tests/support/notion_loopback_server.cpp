#include "notion_loopback_server.h"

#include <optional>
#include <string>

#include "klovi/delivery/notion_request_limits.h"

namespace klovi::delivery::testing {
namespace {

constexpr std::size_t kMaxBodyBytes = 500'000;

std::size_t limitOf(const NotionRequestLimits::Violation& violation) {
  using Kind = NotionRequestLimits::Violation::Kind;
  switch (violation.kind) {
    case Kind::arrayItems:
      return NotionRequestLimits::maxArrayItems;
    case Kind::blocks:
      return NotionRequestLimits::maxBlocks;
    case Kind::childrenDepth:
      return NotionRequestLimits::maxChildrenDepth;
    case Kind::runUnits:
      return NotionRequestLimits::maxRunUnits;
    default:
      return NotionRequestLimits::maxBodyBytes;
  }
}

void errorReply(httplib::Response& res, int status, const std::string& code,
                const std::string& message) {
  res.status = status;
  res.set_content(R"({"object":"error","status":)" + std::to_string(status) + R"(,"code":")" +
                      code + R"(","message":")" + message + "\"}",
                  "application/json");
}

}  // namespace

NotionLoopbackServer::NotionLoopbackServer(std::string token) : token_(std::move(token)) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_.server().Get("/v1/.*", handler);
  server_.server().Post("/v1/.*", handler);
  server_.server().Patch("/v1/.*", handler);
  server_.server().Delete("/v1/.*", handler);
  server_.start();
}

void NotionLoopbackServer::queueFault(Fault fault, std::string retryAfter) {
  std::lock_guard lock(mutex_);
  faults_.emplace_back(fault, std::move(retryAfter));
}

void NotionLoopbackServer::inspect(const std::function<void(ScriptedNotionTransport&)>& look) {
  std::lock_guard lock(mutex_);
  look(model_);
}

void NotionLoopbackServer::handle(const httplib::Request& req, httplib::Response& res) {
  std::pair<Fault, std::string> fault{Fault::none, ""};
  {
    std::lock_guard lock(mutex_);
    if (!faults_.empty()) {
      fault = faults_.front();
      faults_.pop_front();
    }
  }
  if (req.get_header_value("Authorization") != "Bearer " + token_) {
    return errorReply(res, 401, "unauthorized", "API token is invalid.");
  }
  if (req.get_header_value("Notion-Version") != NotionAPI::version) {
    return errorReply(res, 400, "missing_version", "Notion-Version header failed validation");
  }
  if (req.body.size() > kMaxBodyBytes) {
    return errorReply(res, 400, "validation_error", "Request body too large.");
  }
  if (!req.body.empty()) {
    // Notion names the first limit a body breaks, in its own words.
    const auto broken = NotionRequestLimits::violations(req.body);
    if (!broken.empty() && broken.front().kind != NotionRequestLimits::Violation::Kind::notJSON) {
      return errorReply(
          res, 400, "validation_error",
          broken.front().path + " should be \u2264 " + std::to_string(limitOf(broken.front())));
    }
  }
  if (fault.first == Fault::slowDown) {
    res.set_header("Retry-After", fault.second);
    return errorReply(res, 429, "rate_limited", "Rate limited");
  }
  if (fault.first == Fault::stall) server_.gate().wait();

  const std::optional<NotionHTTPRequest::Method> method =
      NotionHTTPRequest::parseMethod(req.method);
  std::optional<std::string> body;
  if (!req.body.empty() || req.has_header("Content-Type")) body = req.body;
  NotionExchange answer;
  {
    std::lock_guard lock(mutex_);
    answer = model_.send(
        NotionHTTPRequest(*method, req.target, std::move(body), NotionAccessToken(token_)), 0);
  }
  if (fault.first == Fault::applyThenDrop || fault.first == Fault::cutAnswer) {
    const std::size_t sent = fault.first == Fault::cutAnswer ? answer.body.size() / 2 : 0;
    const std::string piece = answer.body.substr(0, sent);
    res.status = answer.status;
    res.set_content_provider(answer.body.size(), "application/json",
                             [piece](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < piece.size()) {
                                 sink.write(piece.data() + offset, piece.size() - offset);
                                 return true;
                               }
                               return false;  // drops the connection
                             });
    return;
  }
  res.status = answer.status;
  res.set_content(answer.body, "application/json");
}

}  // namespace klovi::delivery::testing
