// app::SplitDestination: where the pieces of a split recording go: new
// notes beside the source note (a file in a vault or folder, which the split
// may move into the vault's archive folder), or deliveries to a destination
// profile of destinations.json.
//
// Threading: a plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace klovi::app {

struct SplitDestination {
  struct Vault {
    std::string sourceNote;                 // the note file that was split
    std::optional<std::string> archiveDir;  // <vault root>/_archive; none: no root known

    friend bool operator==(const Vault&, const Vault&) = default;
  };
  struct Profile {
    std::optional<std::string> id;  // the profile_id the pieces are delivered to

    friend bool operator==(const Profile&, const Profile&) = default;
  };

  static SplitDestination vault(std::string sourceNote, std::optional<std::string> archiveDir) {
    return {Vault{std::move(sourceNote), std::move(archiveDir)}};
  }
  static SplitDestination profile(std::optional<std::string> id) {
    return {Profile{std::move(id)}};
  }

  std::variant<Vault, Profile> value;

  friend bool operator==(const SplitDestination&, const SplitDestination&) = default;
};

}  // namespace klovi::app
