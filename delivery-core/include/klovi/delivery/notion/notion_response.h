// NotionResponse: reading Notion's answers. failure() turns an answer that
// is not a success into the DeliveryError the user sees (and holds the rate
// gate when Notion asked to slow down); the readers pick ids, error codes,
// parents and result lists out of answer bodies. Readers never fail on
// their own: an answer that is not what they expect gives none (or false).
//
// Threading: pure functions; failure() touches shared state only through
// NotionRateGate::hold().
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/json.h"
#include "klovi/delivery/notion/notion_block_fingerprint.h"
#include "klovi/delivery/notion/notion_request.h"

namespace klovi::delivery {

class NotionRateGate;

class NotionResponse {
 public:
  NotionResponse() = delete;

  // Where a page lives, as a page read tells it.
  struct PageParent {
    enum class Kind { dataSource, otherParent, trashed };
    Kind kind = Kind::otherParent;
    std::string dataSourceId;  // canonical; dataSource only
    friend bool operator==(const PageParent&, const PageParent&) = default;
  };

  // The error for an answer with `status`. `unauthorizedRetryable` is
  // called once, for 401 only, and says whether a renewed token may be
  // tried. For 429 and 529 the Retry-After wait holds `gate` from `now`.
  static DeliveryError failure(int status, const NotionHeaders& headers, std::string_view body,
                               const std::function<bool()>& unauthorizedRetryable,
                               NotionRateGate& gate, std::chrono::system_clock::time_point now);

  // The top-level object of a JSON body; none for an empty body, another
  // JSON value or a parse error.
  static std::optional<JSONValue::Object> jsonObject(std::string_view body);
  // True only for a JSON true or false.
  static bool isJSONBoolean(const JSONValue* value);
  // The top-level "code": 1 to 64 of a-z and "_"; none otherwise.
  static std::optional<std::string> errorCode(std::string_view body);
  // A validation_error whose message says a limit was passed.
  static bool namesALimit(std::string_view body);
  // The value of the header `name`, compared without regard to ASCII case.
  static std::optional<std::string> header(std::string_view name, const NotionHeaders& headers);
  // The answered object's canonical "id".
  static std::optional<std::string> objectId(std::string_view body);
  // "additional_data"."committed_resource_id", canonical.
  static std::optional<std::string> committedResourceId(std::string_view body);
  // The canonical ids of the live "results"; none when any result lacks an
  // id, "has_more" is not a boolean, or a page said to have more holds
  // fewer than two.
  static std::optional<std::vector<std::string>> resultIds(const JSONValue::Object& answer);
  // resultIds() of a body whose "has_more" is present and boolean.
  static std::optional<std::vector<std::string>> searchIds(std::string_view body);
  // Where the page `pageId` lives, by the answer to reading it.
  static std::optional<PageParent> pageParent(std::string_view body, std::string_view pageId);

  // One answer of a page's child list: the live blocks in order, and
  // whether Notion holds more than it listed.
  struct ChildBlocks {
    std::vector<NotionListedBlock> blocks;
    bool hasMore = false;
    std::optional<std::string> nextCursor;  // "next_cursor" when a string
    friend bool operator==(const ChildBlocks&, const ChildBlocks&) = default;
  };
  // None unless "results" is an array whose every element reads as a block
  // and "has_more" is a boolean. Trashed blocks are left out.
  static std::optional<ChildBlocks> childBlocks(std::string_view body);
  // The blocks a write answer lists, by id; elements that do not read are
  // skipped, a later one replaces an earlier one with the same id.
  static std::map<std::string, NotionListedBlock> answeredBlocks(std::string_view body);
  // Whether the answer says the block `id` is deleted: a "block" object of
  // that id whose "in_trash" is absent or true.
  static bool confirmsDeletion(std::string_view body, std::string_view id);
};

}  // namespace klovi::delivery
