// Settings of the engine read from an environment at the moment of the call
// (the application passes its settings through the engine's process
// environment). Each reader takes the platform::Environment to read, the
// process's own by default, so tests can give their own.
//
// Safe to call from any thread as long as no thread changes the environment
// at the same time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/platform/environment.h"

namespace klovi::engine {

// The variable's value, white space and line breaks trimmed at both ends,
// parsed as a floating-point number in the C locale when the whole text
// parses (sign, exponent, "inf" and "nan" accepted); the default when the
// variable is absent, blank or does not parse. No range is enforced.
double environmentDouble(std::string_view name, double defaultValue, platform::Environment& env);

// The variable's value trimmed and lowercased: true for "1", "true", "yes"
// and "on", false for any other non-blank value, the default when absent or
// blank.
bool environmentFlag(std::string_view name, bool defaultValue, platform::Environment& env);

// The pure forms of the two readers above and of the language hint, on a
// value already looked up (absent when the variable is unset). The hint is
// the leading run of letters of LANGUAGE (after trimming white space other
// than line breaks), lowercased, when it is exactly two characters long
// ("en_US.UTF-8" gives "en"); absent otherwise.
double parseEnvironmentDouble(const std::optional<std::string>& value, double defaultValue);
bool parseEnvironmentFlag(const std::optional<std::string>& value, bool defaultValue);
std::optional<std::string> parseLanguage(const std::optional<std::string>& value);

// The value of a variable of `env`; absent when unset.
std::optional<std::string> environmentValue(std::string_view name, platform::Environment& env);

}  // namespace klovi::engine
