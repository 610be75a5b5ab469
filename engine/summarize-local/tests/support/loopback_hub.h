// A loopback HTTP server (cpp-httplib) that plays the model hub for the
// snapshot download tests:
//   GET /api/models/<owner>/<name>/revision/<revision>
//       {"id":..., "sha":<commit>, "siblings":[{"rfilename":...}, ...]}
//       for "main" or the commit; 404 otherwise
//   HEAD|GET /<owner>/<name>/resolve/<revision>/<file>
//       the hub's commit, etag and size headers; byte ranges on GET
// with the faults a client must survive: a connection cut after N body
// bytes, a server that stalls after N bytes until released, and a token
// that must come as a bearer header (else 401).
//
// Threading: handlers run on the server's threads; every accessor may be
// called from any thread. The destructor releases a stalled handler first.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace klovi::summarize::testing {

class LoopbackHub {
 public:
  struct Repo {
    std::string commit;
    std::map<std::string, std::string> files;  // name -> content
    // Names listed beyond the files (they cannot be fetched).
    std::vector<std::string> extraListed;
  };

  LoopbackHub() {
    server_.Get(R"(/api/models/([^/]+)/([^/]+)/revision/(.+))",
                [this](const httplib::Request& req, httplib::Response& res) { listing(req, res); });
    server_.Get(R"(/([^/]+)/([^/]+)/resolve/([^/]+)/(.+))",
                [this](const httplib::Request& req, httplib::Response& res) { file(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LoopbackHub() {
    release();
    // stop() does nothing to a server whose accept loop has not started.
    while (!server_.is_running()) std::this_thread::yield();
    server_.stop();
    thread_.join();
  }
  LoopbackHub(const LoopbackHub&) = delete;
  LoopbackHub& operator=(const LoopbackHub&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void add(const std::string& repoId, Repo repo) {
    std::lock_guard lock(mu_);
    repos_[repoId] = std::move(repo);
  }
  void cutAfter(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mu_);
    cutAfter_ = bytes;
  }
  void stallAfter(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mu_);
    stallAfter_ = bytes;
  }
  void requireToken(std::string token) {
    std::lock_guard lock(mu_);
    token_ = std::move(token);
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // "<METHOD> <path>" of every request, and the Range of every file GET
  // ("" when none), in arrival order.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> rangesSeen() {
    std::lock_guard lock(mu_);
    return ranges_;
  }

 private:
  static std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out.push_back(c);
    }
    return out + "\"";
  }

  // Under mu_: the repository the request names, when the token fits.
  const Repo* find(const httplib::Request& req, httplib::Response& res) {
    requests_.push_back(req.method + " " + req.path);
    if (!token_.empty() && req.get_header_value("Authorization") != "Bearer " + token_) {
      res.status = 401;
      res.set_content("{\"error\":\"Invalid credentials\"}", "application/json");
      return nullptr;
    }
    auto it = repos_.find(req.matches[1].str() + "/" + req.matches[2].str());
    const std::string revision = req.matches[3].str();
    if (it == repos_.end() || (revision != "main" && revision != it->second.commit)) {
      res.status = 404;
      res.set_content("{\"error\":\"Repository not found\"}", "application/json");
      return nullptr;
    }
    return &it->second;
  }

  void listing(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const Repo* repo = find(req, res);
    if (repo == nullptr) return;
    std::string siblings;
    auto list = [&](const std::string& name) {
      if (!siblings.empty()) siblings += ",";
      siblings += "{\"rfilename\":" + quoted(name) + "}";
    };
    for (const auto& [name, content] : repo->files) list(name);
    for (const std::string& name : repo->extraListed) list(name);
    res.set_content("{\"id\":" + quoted(req.matches[1].str() + "/" + req.matches[2].str()) +
                        ",\"sha\":" + quoted(repo->commit) + ",\"siblings\":[" + siblings + "]}",
                    "application/json");
  }

  void file(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mu_);
    const Repo* repo = find(req, res);
    if (repo == nullptr) return;
    auto it = repo->files.find(req.matches[4].str());
    if (it == repo->files.end()) {
      res.status = 404;
      res.set_content("Entry not found", "text/plain");
      return;
    }
    const std::string content = it->second;
    res.set_header("X-Repo-Commit", repo->commit);
    res.set_header("X-Linked-Etag",
                   "\"" + std::to_string(std::hash<std::string>{}(content)) + "\"");
    res.set_header("X-Linked-Size", std::to_string(content.size()));
    if (req.method == "HEAD") {
      res.status = 200;
      return;
    }
    ranges_.push_back(req.has_header("Range") ? req.get_header_value("Range") : "");
    const std::optional<std::size_t> cut = cutAfter_;
    const std::optional<std::size_t> stall = stallAfter_;
    lock.unlock();
    // The server library answers a Range request with 206 and the slice.
    res.set_content_provider(content.size(), "application/octet-stream",
                             [this, content, cut, stall](std::size_t offset, std::size_t length,
                                                         httplib::DataSink& sink) {
                               std::size_t limit = length;
                               if (cut) limit = std::min(limit, *cut);
                               if (stall) limit = std::min(limit, *stall);
                               if (limit > 0 && !sink.write(content.data() + offset, limit))
                                 return false;
                               if (stall) {
                                 std::unique_lock wait(mu_);
                                 cv_.wait(wait, [this] { return released_; });
                                 return false;
                               }
                               return limit == length;
                             });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Repo> repos_;
  std::optional<std::size_t> cutAfter_;
  std::optional<std::size_t> stallAfter_;
  std::string token_;
  bool released_ = false;
  std::vector<std::string> requests_;
  std::vector<std::string> ranges_;
};

}  // namespace klovi::summarize::testing
