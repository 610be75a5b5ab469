/*
 * Writes text as one JSON string under the ledger-line policy.
 */
#include "klovi/app/env/json_string.h"

#include "klovi/json/writer.h"

namespace klovi::app {

std::string jsonString(std::string_view text) {
  std::string out;
  json::appendString(out, text, json::WritePolicy::ledgerLine());
  return out;
}

}  // namespace klovi::app
