/*
 * Serialises a JSON value into a request body, or answers which limit it breaks: total size first,
 * then the scan of the written bytes.
 */
#include "klovi/delivery/notion/notion_page_body.h"

namespace klovi::delivery {

NotionPageBody NotionPageBody::check(const NotionJSON& value) {
  // Counting first means an oversized body is never held in memory.
  ByteCountingSink counter;
  NotionJSONWriter::write(value, counter);
  NotionPageBody result;
  if (counter.count() > maxRequestBodyBytes) {
    result.kind = Kind::tooLarge;
    result.bytes = counter.count();
    return result;
  }
  ByteBufferSink buffer(counter.count());
  NotionJSONWriter::write(value, buffer);
  auto violations = NotionRequestLimits::violations(buffer.bytes());
  if (!violations.empty()) {
    result.kind = Kind::exceedsLimits;
    result.violations = std::move(violations);
    return result;
  }
  result.body = buffer.take();
  return result;
}

}  // namespace klovi::delivery
