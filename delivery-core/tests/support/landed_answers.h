// What the test connectors record when the router lets them release landed
// chains: the router's answer for each (artifact, profile) pair they ask
// about, in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "klovi/delivery/core/destination_connector.h"

namespace klovi::delivery::testing {

inline std::vector<bool> landedAnswers(
    const std::vector<std::pair<std::string, std::string>>& askAbout, const HasLanded& hasLanded) {
  std::vector<bool> answers;
  for (const auto& [artifactId, profileId] : askAbout) {
    answers.push_back(hasLanded(artifactId, profileId));
  }
  return answers;
}

}  // namespace klovi::delivery::testing
