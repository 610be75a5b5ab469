/*
 * Serves in-memory model repositories over loopback HTTP, with a listing route and a file route,
 * and can cut, stall or refuse its answers. Tests set up repositories and faults from their own
 * thread while httplib's threads run the handlers, so mu_ guards the shared state. Both handlers
 * go through find(), which logs the request and checks token, repository and revision. file()
 * copies what it needs under the lock and leaves the body to sendSlice(), which applies the faults
 * after the handler has returned.
 */
#include "klovi/testing/loopback_hub.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

namespace klovi::testing {
namespace {

// Makes a JSON string: a"b becomes "a\"b", and a line feed becomes a backslash and an n.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

LoopbackHub::LoopbackHub() {
  server_.Get(R"(/api/models/([^/]+)/([^/]+)/revision/(.+))",
              [this](const httplib::Request& req, httplib::Response& res) { listing(req, res); });
  // The first three groups are owner, name and revision in both routes, as find() expects; the
  // fourth may contain slashes. httplib sends HEAD requests to Get handlers too.
  server_.Get(R"(/([^/]+)/([^/]+)/resolve/([^/]+)/(.+))",
              [this](const httplib::Request& req, httplib::Response& res) { file(req, res); });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback hub could not bind");
  // The socket already listens: connections wait in its backlog until the
  // accept loop runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing to a server whose accept loop has not started yet,
  // which would then run forever; the loop starts within microseconds.
  while (!server_.is_running()) std::this_thread::yield();
}

LoopbackHub::~LoopbackHub() {
  // A stalled answer waits for this with no time limit. Without it the server's worker would not
  // finish, and join() would hang.
  release();
  server_.stop();
  thread_.join();
}

std::string LoopbackHub::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHub::add(const std::string& repoId, Repo repo) {
  std::lock_guard lock(mu_);
  repos_.insert_or_assign(repoId, std::move(repo));
}

void LoopbackHub::addFile(const std::string& repoId, const std::string& name, File file) {
  std::lock_guard lock(mu_);
  // at() throws std::out_of_range for an unknown repository, so add() has to come first.
  repos_.at(repoId).files.insert_or_assign(name, std::move(file));
}

// The count applies to the bytes of one answer's body, not to positions in the file. Each answer
// copies the fault when its request is handled, so a change affects later requests only.
void LoopbackHub::cutAfter(std::optional<std::size_t> bytes) {
  std::lock_guard lock(mu_);
  fault_.cutAfter = bytes;
}

void LoopbackHub::stallAfter(std::optional<std::size_t> bytes) {
  std::lock_guard lock(mu_);
  fault_.stallAfter = bytes;
}

void LoopbackHub::honourRanges(bool on) {
  std::lock_guard lock(mu_);
  ranges_ = on;
}

void LoopbackHub::requireToken(std::string token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

void LoopbackHub::release() {
  std::lock_guard lock(mu_);
  // Nothing here resets this flag, so later stalled answers end without waiting as well.
  isReleased_ = true;
  released_.notify_all();
}

std::vector<std::string> LoopbackHub::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> LoopbackHub::rangesSeen() {
  std::lock_guard lock(mu_);
  return rangesSeen_;
}

// Under mu_: the repository the request names, when the token fits.
const LoopbackHub::Repo* LoopbackHub::find(const httplib::Request& req, httplib::Response& res) {
  // Logged before the checks, so refused requests appear in requests() too.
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
  // Points into repos_, so it may be used only while the caller still holds mu_.
  return &it->second;
}

void LoopbackHub::listing(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  const Repo* repo = find(req, res);
  if (repo == nullptr) return;
  std::string siblings;
  auto list = [&](const std::string& name) {
    if (!siblings.empty()) siblings += ",";
    siblings += "{\"rfilename\":" + quoted(name) + "}";
  };
  for (const auto& [name, content] : repo->files) list(name);
  // These names are listed without content of their own, so fetching one gives 404 unless files
  // has it as well.
  for (const std::string& name : repo->extraListed) list(name);
  res.set_content("{\"id\":" + quoted(req.matches[1].str() + "/" + req.matches[2].str()) +
                      ",\"sha\":" + quoted(repo->commit) + ",\"siblings\":[" + siblings + "]}",
                  "application/json");
}

void LoopbackHub::file(const httplib::Request& req, httplib::Response& res) {
  std::unique_lock lock(mu_);
  const Repo* repo = find(req, res);
  if (repo == nullptr) return;
  auto it = repo->files.find(req.matches[4].str());
  if (it == repo->files.end()) {
    res.status = 404;
    res.set_content("Entry not found", "text/plain");
    return;
  }
  // A copy, because the providers below run after the lock is gone, when the repository may have
  // been replaced.
  const std::string content = it->second.content;
  const std::string etag =
      it->second.etag.empty() ? std::to_string(std::hash<std::string>{}(content)) : it->second.etag;
  res.set_header("X-Repo-Commit", repo->commit);
  res.set_header("X-Linked-Etag", "\"" + etag + "\"");
  res.set_header("X-Linked-Size", std::to_string(content.size()));
  if (req.method == "HEAD") {
    res.status = 200;
    return;
  }
  // Only GET requests get this far; an empty entry stands for one without a Range header.
  rangesSeen_.push_back(req.has_header("Range") ? req.get_header_value("Range") : "");
  const Fault fault = fault_;
  const bool ranges = ranges_;
  lock.unlock();
  if (ranges) {
    // The server library answers a Range request with 206 and the slice,
    // as long as the status is left for it to choose.
    res.set_content_provider(
        content.size(), "application/octet-stream",
        [this, content, fault](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sendSlice(content, offset, length, fault, sink);
        });
    return;
  }
  // A chunked answer is never cut to a range: the whole file, status 200.
  res.status = 200;
  res.set_chunked_content_provider(
      "application/octet-stream",
      [this, content, fault](std::size_t offset, httplib::DataSink& sink) {
        // The single call at offset 0 sends everything, and done() ends the chunked body.
        // Returning false drops the connection, so the client sees an incomplete answer.
        if (offset != 0 || !sendSlice(content, 0, content.size(), fault, sink)) return false;
        sink.done();
        return true;
      });
}

bool LoopbackHub::sendSlice(const std::string& content, std::size_t offset, std::size_t length,
                            const Fault& fault, httplib::DataSink& sink) {
  // With a length of 100 and cutAfter 40, 40 bytes go out and the result is false, so the
  // connection closes short of the promised size. With cutAfter 200 the limit stays 100 and the
  // answer completes.
  std::size_t limit = length;
  if (fault.cutAfter) limit = std::min(limit, *fault.cutAfter);
  if (fault.stallAfter) limit = std::min(limit, *fault.stallAfter);
  if (limit > 0 && !sink.write(content.data() + offset, limit)) return false;
  if (fault.stallAfter) {
    std::unique_lock wait(mu_);
    released_.wait(wait, [this] { return isReleased_; });
    // A stalled answer ends as a failed one, even if the limit let the whole slice through.
    return false;
  }
  return limit == length;
}

}  // namespace klovi::testing
