// LoopbackHub: a loopback HTTP server (cpp-httplib) that plays the model hub
// for the download tests:
//   GET /api/models/<owner>/<name>/revision/<revision>
//       {"id":..., "sha":<commit>, "siblings":[{"rfilename":...}, ...]}
//   HEAD|GET /<owner>/<name>/resolve/<revision>/<file>
//       the hub's commit, etag and size headers; byte ranges on GET
// for the revision "main" or the repository's commit (404 otherwise), with
// the faults a client must survive: a connection cut after N body bytes, a
// server that stalls after N bytes until released, a server that ignores
// ranges, and a token that must come as a bearer header (else 401).
//
// Threading: handlers run on the server's threads; every member may be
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

namespace klovi::testing {

class LoopbackHub {
 public:
  struct File {
    // Implicit: a file given as its content alone gets an etag made for it.
    File(std::string content, std::string etag = {})
        : content(std::move(content)), etag(std::move(etag)) {}
    File(const char* content) : File(std::string(content)) {}
    std::string content;
    std::string etag;  // empty: one made from the content
  };
  struct Repo {
    std::string commit;
    std::map<std::string, File> files;  // by name within the repository
    // Names listed beyond the files (they cannot be fetched).
    std::vector<std::string> extraListed;
  };

  // Listens on 127.0.0.1 at once.
  LoopbackHub();
  ~LoopbackHub();
  LoopbackHub(const LoopbackHub&) = delete;
  LoopbackHub& operator=(const LoopbackHub&) = delete;

  std::string endpoint() const;

  // Serves `repo` as `repoId` ("owner/name"), replacing what was there.
  void add(const std::string& repoId, Repo repo);
  // Adds or replaces one file of a repository already added.
  void addFile(const std::string& repoId, const std::string& name, File file);

  // File GETs from now on end their connection after `bytes` body bytes.
  void cutAfter(std::optional<std::size_t> bytes);
  // File GETs from now on stop sending after `bytes` body bytes until
  // release().
  void stallAfter(std::optional<std::size_t> bytes);
  // When off, file GETs answer 200 with the whole file whatever the Range.
  void honourRanges(bool on);
  // Every request from now on must carry "Authorization: Bearer <token>".
  void requireToken(std::string token);
  // Lets every stalled handler end (its connection closes).
  void release();

  // "<METHOD> <path>" of every request, in arrival order.
  std::vector<std::string> requests();
  // The Range of every file GET ("" when none), in arrival order.
  std::vector<std::string> rangesSeen();

 private:
  struct Fault {
    std::optional<std::size_t> cutAfter;
    std::optional<std::size_t> stallAfter;
  };

  const Repo* find(const httplib::Request& req, httplib::Response& res);
  void listing(const httplib::Request& req, httplib::Response& res);
  void file(const httplib::Request& req, httplib::Response& res);
  // Writes content[offset, offset + length) as far as `fault` lets it.
  bool sendSlice(const std::string& content, std::size_t offset, std::size_t length,
                 const Fault& fault, httplib::DataSink& sink);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable released_;
  std::map<std::string, Repo> repos_;
  Fault fault_;
  bool ranges_ = true;
  std::string token_;
  bool isReleased_ = false;
  std::vector<std::string> requests_;
  std::vector<std::string> rangesSeen_;
};

}  // namespace klovi::testing
