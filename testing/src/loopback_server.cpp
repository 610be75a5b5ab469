#include "klovi/testing/loopback_server.h"

#include <chrono>
#include <stdexcept>

namespace klovi::testing {

void Gate::open() {
  {
    // The lock ends before the notify, so a woken waiter can take the mutex at once.
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return open_; });
}

bool Gate::waitFor(double seconds) {
  std::unique_lock lock(mutex_);
  // The result is the flag itself: false means the time ran out with the gate still shut.
  return opened_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return open_; });
}

std::string RecordedRequest::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  // A missing header and one with an empty value look the same to the caller.
  return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() {
  // One request per connection: teardown never waits on an idle keep-alive.
  server_.set_keep_alive_max_count(1);
  // Runs before a handler is looked up, so a request for an unknown path is recorded too;
  // Unhandled lets routing go on.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    recorded.target = req.target;
    for (const auto& [key, value] : req.params) recorded.params.emplace(key, value);
    recorded.headers = req.headers;
    recorded.body = req.body;
    std::lock_guard lock(mutex_);
    // Keeps an index, not a pointer: push_back may move the records. The third request gets index
    // 2.
    pendingBodies_[&req] = requests_.size();
    requests_.push_back(std::move(recorded));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The body is read only after pre-routing; it is filled in here, before
  // the response goes out, so a client that has its answer sees it.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mutex_);
    auto it = pendingBodies_.find(&req);
    if (it == pendingBodies_.end()) return;
    requests_[it->second].body = req.body;
    // A later request may reuse this address, so the entry must not outlive its request.
    pendingBodies_.erase(it);
  });
}

LoopbackServer::~LoopbackServer() {
  // The gate comes first: a handler still waiting on it would keep the accept loop's thread from
  // ending, and the join would hang.
  gate_.open();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
  // Binding happens before the thread starts, so url() has the real port once start() returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so a server torn down at
  // once would never end; the loop starts within microseconds.
  while (!server_.is_running()) std::this_thread::yield();
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  // Returns a copy, so the caller can walk it while the server adds more.
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

httplib::Server::Handler LoopbackServer::reply(int status, std::string body,
                                               std::string contentType) {
  // The handler owns its text and can answer any number of requests.
  return [status, body = std::move(body), contentType = std::move(contentType)](
             const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, contentType.c_str());
  };
}

httplib::Server::Handler LoopbackServer::stall() {
  return [this](const httplib::Request&, httplib::Response& res) {
    gate_.wait();
    res.status = 200;
    res.set_content("{}", "application/json");
  };
}

// Announces `length` bytes but delivers `sent`, which must be the smaller. With 100 and 10, the
// call at offset 0 writes 10 bytes and the call at offset 10 ends the response 90 bytes short.
httplib::Server::Handler LoopbackServer::cutShort(std::size_t length, std::size_t sent) {
  return [length, sent](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(length, "application/json",
                             [sent](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < sent) {
                                 const std::string piece(sent - offset, 'x');
                                 sink.write(piece.data(), piece.size());
                                 return true;
                               }
                               return false;  // drops the connection
                             });
  };
}

httplib::Server::Handler LoopbackServer::bulk(std::size_t length) {
  return [length](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(length, "application/octet-stream",
                             [length](size_t offset, size_t, httplib::DataSink& sink) {
                               static const std::string piece(65536, 'a');
                               // The last piece is cut to fit: for 100000 bytes, 65536 go out
                               // first, then 34464.
                               const std::size_t n = std::min(piece.size(), length - offset);
                               return sink.write(piece.data(), n);
                             });
  };
}

httplib::Server::Handler LoopbackServer::stallMidBody(std::size_t sent) {
  return [this, sent](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_chunked_content_provider("application/json",
                                     [this, sent](size_t offset, httplib::DataSink& sink) {
                                       // `sent` must be above 0: the offset advances by what was
                                       // written, and the gate is reached only past 0.
                                       if (offset == 0) {
                                         const std::string piece(sent, ' ');
                                         return sink.write(piece.data(), piece.size());
                                       }
                                       gate_.wait();
                                       // Chunked bodies announce no length; this sends the end
                                       // mark the client is waiting for.
                                       sink.done();
                                       return true;
                                     });
  };
}

}  // namespace klovi::testing
