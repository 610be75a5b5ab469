// A loopback HTTP server that plays the model hub for the download tests:
// files under /<repo>/resolve/<revision>/<file> with the hub's commit, etag
// and size headers on HEAD, byte ranges on GET, and the faults the client
// must survive: a connection cut after N bytes, a server that stalls after N
// bytes, a server that ignores ranges.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace klovi::engine::testing {

class FakeHub {
 public:
  struct File {
    std::string content;
    std::string etag;
    std::string commit;
  };

  FakeHub() {
    server_.Get(R"(/(.+))",
                [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The socket already listens: connections wait in its backlog until the
    // accept loop starts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeHub() {
    releaseStall();
    // stop() does nothing to a server whose accept loop has not started yet,
    // which would then run forever.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void add(const std::string& path, File file) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(file);
  }
  // The next GETs end their connection after `bytes` body bytes.
  void cutAfter(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mu_);
    cutAfter_ = bytes;
  }
  // The next GETs stop sending after `bytes` body bytes until released.
  void stallAfter(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mu_);
    stallAfter_ = bytes;
  }
  void honourRanges(bool on) {
    std::lock_guard lock(mu_);
    ranges_ = on;
  }
  void releaseStall() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // The Range header of every GET, "" when there was none.
  std::vector<std::string> rangesSeen() {
    std::lock_guard lock(mu_);
    return rangesSeen_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
      return;
    }
    const File file = it->second;
    res.set_header("X-Repo-Commit", file.commit);
    res.set_header("X-Linked-Etag", "\"" + file.etag + "\"");
    res.set_header("X-Linked-Size", std::to_string(file.content.size()));
    if (req.method == "HEAD") {
      res.status = 200;
      return;
    }
    std::string range = req.has_header("Range") ? req.get_header_value("Range") : "";
    rangesSeen_.push_back(range);
    std::optional<std::size_t> cut = cutAfter_;
    std::optional<std::size_t> stall = stallAfter_;
    const bool ranges = ranges_;
    lock.unlock();
    // Sends body[offset, offset + length) but no more than the fault allows.
    auto send = [this, cut, stall](const std::string& body, std::size_t offset, std::size_t length,
                                   httplib::DataSink& sink) {
      std::size_t limit = length;
      if (cut) limit = std::min(limit, *cut);
      if (stall) limit = std::min(limit, *stall);
      if (limit > 0 && !sink.write(body.data() + offset, limit)) return false;
      if (stall) {
        std::unique_lock wait(mu_);
        cv_.wait(wait, [this] { return released_; });
        return false;
      }
      return limit == length;
    };
    if (ranges) {
      // The server library answers a Range request with 206 and the slice,
      // as long as the status is left for it to choose.
      res.set_content_provider(
          file.content.size(), "application/octet-stream",
          [content = file.content, send](std::size_t offset, std::size_t length,
                                         httplib::DataSink& sink) {
            return send(content, offset, length, sink);
          });
    } else {
      // A chunked answer is never cut to a range: the whole file, status 200.
      res.status = 200;
      res.set_chunked_content_provider(
          "application/octet-stream",
          [content = file.content, send](std::size_t offset, httplib::DataSink& sink) {
            if (offset != 0) return false;
            if (!send(content, 0, content.size(), sink)) return false;
            sink.done();
            return true;
          });
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, File> files_;
  std::optional<std::size_t> cutAfter_;
  std::optional<std::size_t> stallAfter_;
  bool ranges_ = true;
  bool released_ = false;
  std::vector<std::string> rangesSeen_;
};

}  // namespace klovi::engine::testing
