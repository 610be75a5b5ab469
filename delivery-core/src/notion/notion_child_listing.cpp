// NotionConnector's listing of a page's top-level blocks. Notion answers at
// most 100 blocks at a time, and a long meeting lays its transcript out at
// the top level, so one answer is rarely the whole page: the listing follows
// "next_cursor" until Notion says there is no more, or the caller's time is
// up.
#include <set>

#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/delivery/notion/notion_response.h"

namespace klovi::delivery {

namespace {

using Method = NotionHTTPRequest::Method;

// A cursor as a query value: everything but unreserved characters is
// percent-encoded, so no cursor can end the path or add a parameter.
std::string queryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  return out;
}

}  // namespace

NotionConnector::ChildListing NotionConnector::listChildren(
    const std::string& pageId, const NotionAccessToken& token,
    const std::function<double()>& deadline) {
  ChildListing listing;
  std::optional<std::string> cursor;
  // A cursor Notion hands out twice would page for ever.
  std::set<std::string> seen;
  while (true) {
    const double allowed = deadline();
    if (allowed <= 0) {
      listing.end = ChildListing::End::outOfTime;
      return listing;
    }
    std::string path = "/v1/blocks/" + pageId + "/children";
    if (cursor) path += "?start_cursor=" + queryValue(*cursor);
    listing.last = exchange(NotionHTTPRequest(Method::get, path, std::nullopt, token), allowed);
    if (listing.last.kind != NotionExchange::Kind::response) {
      listing.end = ChildListing::End::unanswered;
      return listing;
    }
    if (listing.last.status < 200 || listing.last.status > 299) {
      listing.end = ChildListing::End::refused;
      return listing;
    }
    std::optional<NotionResponse::ChildBlocks> answer =
        NotionResponse::childBlocks(listing.last.body);
    if (!answer || (answer->hasMore && (!answer->nextCursor || answer->nextCursor->empty() ||
                                        !seen.insert(*answer->nextCursor).second))) {
      listing.end = ChildListing::End::unreadable;
      return listing;
    }
    for (NotionListedBlock& block : answer->blocks) listing.blocks.push_back(std::move(block));
    if (!answer->hasMore) {
      listing.end = ChildListing::End::whole;
      return listing;
    }
    cursor = std::move(answer->nextCursor);
  }
}

}  // namespace klovi::delivery
