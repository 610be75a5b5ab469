// HubNames: the one rule for the names that come to the model-hub client
// from outside and become folder and file names in the hub cache:
// repository ids, revisions, and the file names a hub lists. Such a name is
// one or more parts joined by single slashes, no slash at either end; every
// part is 1 to 255 bytes of ASCII letters, digits, '.', '_' and '-', and is
// never "." or "..". A name that passes cannot leave the folder it is
// joined to, and goes into a URL path part by part unchanged.
//
// Both hub clients check every name with it before any request that uses
// the name, so a listing is refused whole before any file is fetched.
//
// Pure; thread-safe.
#pragma once

#include <string_view>

namespace klovi::engine {

class HubNames {
 public:
  HubNames() = delete;

  // One part: "org", "model-Q4_0.gguf", ".gitattributes".
  static bool isPart(std::string_view part);
  // An owner or "owner/name" id (one or two parts).
  static bool isRepoId(std::string_view id);
  // A revision: a branch, tag or commit, up to 8 parts ("main", "refs/pr/1").
  static bool isRevision(std::string_view revision);
  // A file of a repository: up to 16 parts and 1024 bytes ("sub/extra.gguf").
  static bool isFileName(std::string_view path);
};

}  // namespace klovi::engine
