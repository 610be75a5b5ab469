// Character counting for the id rules of artifacts and profiles, where a
// character is a user-perceived one (an extended grapheme cluster).
#pragma once

#include <cstddef>
#include <string_view>

namespace klovi::delivery::internal {

// Whether every byte is one of the 65 id characters [A-Za-z0-9._-]. Since
// they are all ASCII and none joins its neighbours into one character, this
// is also whether every user-perceived character is one of them.
bool isIdAlphabet(std::string_view text);

// The number of user-perceived characters of a UTF-8 text (invalid bytes
// count one each).
size_t graphemeCount(std::string_view text);

}  // namespace klovi::delivery::internal
