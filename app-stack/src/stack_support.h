// The stack's small helpers: its own lines on standard error ("[app] " and
// the line, in one write, flushed, so that lines of threads at work never
// interleave) and a variable of the environment it was handed.
#pragma once

#include <cstdio>
#include <map>
#include <string>

namespace klovi::app::internal {

inline void stackNote(const std::string& line) {
  const std::string text = "[app] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The value of `name` in `environment`; empty when it names none.
inline std::string variable(const std::map<std::string, std::string>& environment,
                            const char* name) {
  const auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

}  // namespace klovi::app::internal
