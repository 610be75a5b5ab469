/*
 * Gives each target a string key: the path for a file, and prefix, profile id and artifact id for
 * a delivered note.
 */
#include "klovi/app/history/resummarize_target.h"

namespace klovi::app {
namespace {

// Profile "p1" and artifact "n2" give the prefix followed by "p1/n2".
std::string deliveredKey(std::string_view prefix, const std::string& profileId,
                         const std::string& artifactId) {
  std::string key(prefix);
  key += profileId;
  key += '/';
  key += artifactId;
  return key;
}

// std::visit compiles only if there is an overload for every alternative of the note.
struct LockKey {
  std::string operator()(const ResummarizeTarget::File& file) const { return file.path; }
  std::string operator()(const AppleNotesResummarizeTarget& t) const {
    return deliveredKey(ResummarizeTarget::kAppleNotesKeyPrefix, t.profileId, t.artifactId);
  }
  std::string operator()(const NotionResummarizeTarget& t) const {
    return deliveredKey(ResummarizeTarget::kNotionKeyPrefix, t.profileId, t.artifactId);
  }
};

}  // namespace

std::string ResummarizeTarget::lockKey() const { return std::visit(LockKey{}, note); }

}  // namespace klovi::app
