// Reads the input as a Notion answer with every reader, and maps it as a
// failure for a few statuses. No input may crash a reader; every id a
// reader gives is canonical, and every failure message is one line.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/notion/notion_block_fingerprint.h"
#include "klovi/delivery/notion/notion_rate_gate.h"
#include "klovi/delivery/notion/notion_response.h"

namespace {

void requireCanonical(const std::optional<std::string>& id) {
  if (id && klovi::delivery::NotionID::canonical(*id) != id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klovi::delivery;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  requireCanonical(NotionResponse::objectId(body));
  requireCanonical(NotionResponse::committedResourceId(body));
  if (const auto ids = NotionResponse::searchIds(body)) {
    for (const std::string& id : *ids) requireCanonical(id);
  }
  if (const auto parent = NotionResponse::pageParent(body, "0123abcd456789ef0123456789abcdef")) {
    if (parent->kind == NotionResponse::PageParent::Kind::dataSource) {
      requireCanonical(parent->dataSourceId);
    }
  }
  if (const auto listed = NotionResponse::childBlocks(body)) {
    for (const NotionListedBlock& block : listed->blocks) {
      requireCanonical(block.id);
      if (block.trashed) std::abort();
    }
  }
  for (const auto& [id, block] : NotionResponse::answeredBlocks(body)) {
    requireCanonical(id);
    if (block.id != id) std::abort();
  }
  (void)NotionResponse::confirmsDeletion(body, "0123abcd456789ef0123456789abcdef");
  (void)NotionResponse::errorCode(body);
  (void)NotionResponse::namesALimit(body);
  NotionRateGate gate;
  const auto now = std::chrono::system_clock::time_point{};
  for (int status : {400, 401, 429, 503}) {
    const DeliveryError error = NotionResponse::failure(
        status, {{"Retry-After", std::string(body.substr(0, 64))}}, body, [] { return true; }, gate,
        now);
    if (error.message.find('\n') != std::string::npos) std::abort();
    if (gate.remainingWait(now) > NotionRateGate::maxWaitSeconds) std::abort();
  }
  return 0;
}
