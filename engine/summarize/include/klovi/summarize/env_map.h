// EnvMap: the environment of one provider call, variable name to value.
//
// Providers read their settings only from the map they are given, never from
// the process environment, so a caller (or a test) decides exactly what a
// call sees. A key that is absent and a key whose value is empty are
// different things to some settings; each reader says which it means.
#pragma once

#include <map>
#include <string>

namespace klovi::summarize {

using EnvMap = std::map<std::string, std::string>;

}  // namespace klovi::summarize
