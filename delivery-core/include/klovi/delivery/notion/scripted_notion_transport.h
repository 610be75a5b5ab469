// ScriptedNotionTransport: an in-memory imitation of the part of the Notion
// API the connector uses (querying a data source by "Klovi ID", creating a
// page, listing and appending a page's blocks, reading a page, deleting a
// block), for deliveries that run without the network. It keeps pages and
// blocks, records every request, and plays a script of outcomes for the
// writes, so lost answers, refused tokens, missing objects and oversized
// bodies can be staged.
//
// A page's block listing answers 100 blocks at a time (or the query's
// "page_size", 1 to 100), from the query's "start_cursor" (the id of the
// first block to list), with "has_more" and "next_cursor" as Notion's do.
//
// Every refusal is an answer (400 invalid_request_url for an unknown route,
// 400 validation_error for a bad body or place, 404 object_not_found for
// unknown ids, the scripted statuses); only the script gives notSent and
// maybeSent. State only grows and ids are never reused.
//
// Threading: not safe for concurrent use; one thread at a time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klovi/delivery/core/json.h"
#include "klovi/delivery/notion/notion_transport.h"

namespace klovi::delivery {

class ScriptedNotionTransport : public NotionTransport {
 public:
  // What the write that takes a step does.
  enum class Step {
    ok,              // "ok": applied and answered
    timeout,         // "timeout": not applied; notSent
    timeoutApplied,  // "timeout-applied": applied, answer lost; maybeSent
    unauthorized,    // "unauthorized": not applied; 401
    forbidden,       // "forbidden": not applied; 403
    notFound,        // "not-found": not applied; 404
    tooLarge,        // "too-large": not applied; 413
  };
  // The texts above, exactly, around spaces and tabs; none otherwise.
  static std::optional<Step> parseStep(std::string_view text);

  struct StoredPage {
    std::string pageId;  // canonical
    std::optional<std::string> kloviId;
    std::vector<std::string> blockIds;        // appended after creation
    std::optional<std::string> dataSourceId;  // canonical; none: in the workspace
    bool inTrash = false;
    friend bool operator==(const StoredPage&, const StoredPage&) = default;
  };

  using Block = JSONValue::Object;

  // Successive writes take successive steps; the last repeats. With an
  // empty script every write is notSent.
  explicit ScriptedNotionTransport(std::vector<Step> script);
  virtual ~ScriptedNotionTransport() = default;

  bool isAuthoritative() const override { return true; }
  // Answers at once; the deadline is not used.
  NotionExchange send(const NotionHTTPRequest& request, double deadline) override;

  const std::vector<StoredPage>& pages() const { return pages_; }
  // "<METHOD> <path>" of every request, in order.
  const std::vector<std::string>& requests() const { return requests_; }

  // Staging. Ids are canonicalized; an id that is no Notion id does nothing
  // (and gives an empty list).
  void seed(std::string_view pageId, std::optional<std::string> kloviId,
            std::optional<std::string> dataSourceId);
  std::vector<std::string> seedBlocks(std::string_view pageId, std::vector<Block> blocks);
  std::vector<std::string> blockIds(std::string_view pageId) const;
  // "<type>: <texts of its runs>", " [x]"/" [ ]" after a to_do.
  std::vector<std::string> blockSummary(std::string_view pageId) const;
  void editBlock(std::string_view blockId, const std::function<void(Block&)>& change);
  void trash(std::string_view pageId);

  // Which request a method and path make; internal to the service.
  struct Route;

 private:
  NotionExchange write(const Route& route, const Block& body);
  NotionExchange apply(const Route& route, const Block& body);
  NotionExchange search(const Block& body) const;
  NotionExchange createPage(const Block& body);
  NotionExchange appendChildren(const std::string& pageId, const Block& body);
  NotionExchange readPage(const std::string& pageId) const;
  NotionExchange listChildren(const Route& route) const;
  NotionExchange deleteBlock(const std::string& blockId);
  // The page's top-level blocks; null when it has none stored.
  const std::vector<std::pair<std::string, Block>>* contentsOf(std::string_view pageId) const;
  StoredPage* page(const std::string& pageId);
  const StoredPage* page(const std::string& pageId) const;
  std::string nextId(const char* prefix, int& counter);

  std::vector<Step> script_;
  std::size_t cursor_ = 0;
  int pageCounter_ = 0;
  int blockCounter_ = 0;
  std::vector<StoredPage> pages_;
  std::vector<std::string> requests_;
  std::map<std::string, std::vector<std::pair<std::string, Block>>> contents_;
  int contentCounter_ = 0;
  std::set<std::string> trashedBlocks_;
};

}  // namespace klovi::delivery
