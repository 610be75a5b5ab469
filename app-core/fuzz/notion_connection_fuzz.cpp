// A stored Notion connection read from arbitrary item data: it never
// crashes, and a record it accepts reads back the same from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "klovi/app/notion/notion_stored_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = klovi::app::NotionStoredConnection::fromJSON(bytes);
  if (!record) return 0;
  auto again = klovi::app::NotionStoredConnection::fromJSON(record->toJSON());
  if (!again || *again != *record) std::abort();
  return 0;
}
