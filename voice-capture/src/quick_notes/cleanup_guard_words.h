// The cleanup guard's English word tables, all lower case and compared
// exactly. Built once, on first use, thread-safely; never changed.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace klovi::voice::internal {

using WordSet = std::set<std::string, std::less<>>;

struct CleanupGuardWords {
  WordSet ignored;       // fillers, hedges, articles, auxiliaries: no content
  WordSet negations;     // each counts as "not"
  WordSet modals;        // presence only
  WordSet pronouns;      // presence only
  WordSet connectives;   // and, or
  WordSet conditionals;  // if, unless
  WordSet directionals;  // to, from, into, onto
  WordSet numberWords;   // spelled-out numbers and ordinals
  std::map<std::string, std::string, std::less<>> negatedModals;        // shouldnt -> should
  std::map<std::string, std::string, std::less<>> pronounContractions;  // im -> i
  // A contraction written with its apostrophe and the tokens it compares as.
  std::map<std::string, std::vector<std::string>, std::less<>> apostropheContractions;

  static const CleanupGuardWords& get();
};

}  // namespace klovi::voice::internal
