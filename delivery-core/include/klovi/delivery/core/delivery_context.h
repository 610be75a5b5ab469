// DeliveryContext: what a connector may take from its surroundings during one
// call: the router's clock reading, its time zone (for every date a connector
// renders) and its token factory.
//
// Threading: a plain value; `randomToken` is whatever the router was given
// (its default draws from a Random, which is safe for concurrent use).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "klovi/platform/random.h"
#include "klovi/platform/time_zone.h"

namespace klovi::delivery {

struct DeliveryContext {
  std::chrono::system_clock::time_point now;
  platform::TimeZone timeZone;
  // Returns a fresh random token on each call. Requires: callable.
  std::function<std::string()> randomToken;

  // The router's default token: 6 characters, each drawn independently and
  // uniformly (rejection sampling, no modulo bias) from A-Z, a-z and 0-9
  // with `random`.
  static std::string token(platform::Random& random);
};

}  // namespace klovi::delivery
