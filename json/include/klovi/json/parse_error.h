// ParseError: why bytes are not one JSON text. Code branches on `kind`;
// `message` is the parser's own description, for people.
//
// Threading: a plain value.
#pragma once

#include <string>

namespace klovi::json {

struct ParseError {
  enum class Kind {
    malformed,  // not JSON syntax: empty, cut short, a stray or missing token, content after it
    notUtf8,    // bytes that are not UTF-8, inside or outside strings
    badNumber,  // a number JSON allows but that cannot be read (1e400; a 20-digit
                // integer when wide integers are refused)
    tooDeep,    // arrays and objects nested beyond the parser's depth limit
  };

  Kind kind = Kind::malformed;
  std::string message;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

}  // namespace klovi::json
