/*
 * Tests whether a variable name is denied, using a pattern of alternatives separated by bars that
 * is split once into exact names and prefixes.
 */
#include "klovi/library/env_file_deny_list.h"

#include <set>
#include <string>
#include <vector>

namespace klovi::library {
namespace {

struct DenyLists {
  std::set<std::string, std::less<>> exactNames;
  std::vector<std::string> prefixes;
};

DenyLists derive() {
  DenyLists lists;
  std::string_view rest = EnvFileDenyList::kLibShPattern;
  while (!rest.empty()) {
    const auto bar = rest.find('|');
    std::string_view piece = rest.substr(0, bar);
    // Without a further bar the remainder becomes empty, which ends the loop after the last piece.
    rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    if (piece.empty()) continue;
    // Only a trailing star is a wildcard: AB* becomes the prefix AB, which also matches AB itself.
    if (piece.back() == '*') {
      lists.prefixes.emplace_back(piece.substr(0, piece.size() - 1));
    } else {
      lists.exactNames.emplace(piece);
    }
  }
  return lists;
}

}  // namespace

bool EnvFileDenyList::isDenied(std::string_view key) {
  // Derived once; a function-local static is initialised thread-safely.
  static const DenyLists lists = derive();
  if (lists.exactNames.contains(key)) return true;
  for (const auto& prefix : lists.prefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace klovi::library
