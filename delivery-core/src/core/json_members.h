// Looking up members of a parsed JSON object by kind, for the readers of
// Notion's answers and of the send fence (the JSON module's lookups). Each
// gives null when the member is missing or of another kind.
#pragma once

#include "klovi/delivery/core/json.h"
#include "klovi/json/json_members.h"

namespace klovi::delivery::internal {

using json::member;
using json::objectMember;
using json::stringMember;

}  // namespace klovi::delivery::internal
