// HistoryActions: resolving a row's note at the moment of a click: the link
// that opens it, the file to share, where a moved note is now, and what a
// re-summarize or a split works on.
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/env/feature_flags.h"
#include "klovi/app/env/user_defaults.h"
#include "klovi/app/history/history_actions.h"
#include "klovi/app/history/history_derived.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/platform/url.h"

namespace klovi::app {
namespace {

// Limits handed to MovedNote::search, so that one click cannot walk a huge folder without bound.
// The byte limit is 256 * 1024 * 1024, or 256 MiB.
constexpr std::size_t kSearchMaxFiles = 20000;
constexpr std::size_t kSearchMaxEntries = 50000;
constexpr std::uint64_t kSearchMaxBytes = 268435456;

std::string obsidianLink(const std::string& path) { return NoteOpener::obsidianURL(path); }

// The audio path is what a moved note is searched by, so a row whose path is absent, empty or over
// MovedNote's length limit cannot be searched for.
bool usableAudio(const std::optional<std::string>& audio) {
  return audio && !audio->empty() && audio->size() <= MovedNote::kMaxAudioPathBytes;
}

// Blank text gives an empty string. For " \tNotes " first is 2 and last is 6, so five characters,
// "Notes", are kept. Line breaks are not trimmed.
std::string trimmedSpacesAndTabs(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

// Reads the defaults again on each call, so callers ask at click time and do not hold on to an old
// answer. With no override stored, Notion counts as off.
bool HistoryActions::notionEnabled() const {
  UserDefaults defaults(sys_.fs, UserDefaults::defaultPath(env_.home));
  return FeatureFlags::notionDestinationOverride(defaults).value_or(false);
}

// Tries the sources of a link from the most to the least specific and returns the first that
// passes its check. A delivered note goes through the delivery's own answer, the Notion landing,
// the landing path and last the row's target. Without a completed delivery only the target is
// tried. Empty means nothing can be opened.
std::optional<std::string> HistoryActions::openNoteURL(const library::DeliveryJoin* join,
                                                       const std::optional<std::string>& target,
                                                       const std::optional<std::string>& vault,
                                                       std::stop_token stop) const {
  const auto targetLink = [&]() -> std::optional<std::string> {
    // target is dereferenced only after isOpenableNote has accepted it, so keep the two in this
    // order.
    if (NoteOpener::isOpenableNote(sys_.fs, target, vault)) return obsidianLink(*target);
    return std::nullopt;
  };
  if (!join || join->status != library::DeliveryJoinStatus::delivered) return targetLink();
  const bool notion = notionEnabled();
  auto answer = delivery_->openNote(join->receiptId, childEnvironment(), stop);
  // The reply is used only if it parses, is a kind of link that may be opened with the current
  // Notion setting, and agrees with the join. Failing one of these is not an error; the next
  // sources are tried.
  if (answer && platform::isParsableUrl(answer->url) &&
      NoteOpener::isOpenableNoteURL(sys_.fs, answer->url, notion) &&
      NoteOpener::replyCorroborates(answer->url, *join)) {
    return answer->url;
  }
  if (auto landing = HistoryDerived::notionLandingURL(join, notion)) return landing;
  if (join->path && NoteOpener::isOpenableLandingPath(sys_.fs, *join->path)) {
    return platform::fileURL(*join->path);
  }
  return targetLink();
}

// Searches the destination for the note that belongs to the row's audio. An empty return means
// there was no place or no key to search by, while a returned value holding a miss means the
// search gave no note. Callers turn the first into unavailable and the second into missing, so the
// two must stay apart.
std::optional<HistoryActions::MovedNoteFound> HistoryActions::findMovedNote(
    const std::string& moved, const HistoryEntry& entry, const library::DeliveryJoin* join,
    const std::optional<std::string>& vault, std::stop_token stop) const {
  const std::optional<std::string>& audio = entry.row.audio;
  if (!usableAudio(audio)) return std::nullopt;
  std::string root;
  bool inVault = false;
  // With no delivery join the root is the given vault, and a .obsidian entry in it decides whether
  // links may use the vault form. With a join the root comes from the delivery's profile, and the
  // connector type decides.
  if (!join) {
    if (!vault || vault->empty()) return std::nullopt;
    root = delivery::resolveDestinationPath(*vault, sys_.fs, sys_.env);
    inVault = sys_.fs.lstat(root + "/.obsidian").has_value();
  } else {
    if (!join->profileId) return std::nullopt;
    // The profiles are loaded for this call, and profile is looked up in store, so its use stays
    // inside this branch while store is alive.
    auto store = delivery::DestinationProfileLoader::load(
        DestinationsConfig::loaderEnv(sys_.fs, sys_.env, refusals_, env_.home, env_.configEnvPath,
                                      sys_.env.variables()),
        sys_.fs, sys_.env);
    if (!store) return std::nullopt;
    const delivery::DestinationProfile* profile = store->profile(*join->profileId);
    if (!profile) return std::nullopt;
    std::string_view key;
    if (profile->connector == delivery::ConnectorType::obsidian) {
      key = "vault_path";
      inVault = true;
    } else if (profile->connector == delivery::ConnectorType::markdownFolder) {
      key = "folder_path";
    } else {
      return std::nullopt;
    }
    // A folder setting that is missing, not a string, or only spaces and tabs counts as unset.
    // Trimming serves this test alone; the value resolved below is the untrimmed one.
    auto value = profile->config.find(key);
    if (value == profile->config.end() || !value->second.stringValue() ||
        trimmedSpacesAndTabs(*value->second.stringValue()).empty()) {
      return std::nullopt;
    }
    root = delivery::resolveDestinationPath(*value->second.stringValue(), sys_.fs, sys_.env);
  }
  // A recorded path outside the destination is never followed.
  if (!delivery::pathIsInside(delivery::resolveDestinationPath(moved, sys_.fs, sys_.env), root)) {
    return std::nullopt;
  }
  MovedNote::Result result = MovedNote::search(sys_.fs, *audio, root, kSearchMaxFiles,
                                               kSearchMaxEntries, kSearchMaxBytes, stop);
  // A stop may have cut the search short, so its result is replaced by a miss even if it holds a
  // note.
  if (stop.stop_requested()) result = MovedNote::Result::missing(MovedNote::Miss::notFound);
  return MovedNoteFound{std::move(result), inVault};
}

// Maps findMovedNote's answer to ready, missing or unavailable. With asLink the value is a link to
// open, otherwise the plain path.
NoteAtClick<std::string> HistoryActions::movedNoteAtClick(const std::string& moved,
                                                          const HistoryEntry& entry,
                                                          const library::DeliveryJoin* join,
                                                          const std::optional<std::string>& vault,
                                                          bool asLink, std::stop_token stop) const {
  using Answer = NoteAtClick<std::string>;
  auto found = findMovedNote(moved, entry, join, vault, stop);
  if (!found) return Answer::unavailable();
  // A stop can also arrive after findMovedNote made its own check, so it is tested again before a
  // found note is handed out.
  if (stop.stop_requested()) return Answer::missing(MovedNote::Miss::notFound);
  if (!found->result.found) return Answer::missing(found->result.miss);
  const std::string& path = *found->result.found;
  if (!asLink) return Answer::ready(path);
  // The vault link form is used only when the search root was taken as a vault; a plain folder
  // gets a file link. Either must still pass the opener's check, and a refusal is unavailable, not
  // missing, because the note was found.
  const std::string link = found->inVault ? obsidianLink(path) : platform::fileURL(path);
  if (!NoteOpener::isOpenableNoteURL(sys_.fs, link, notionEnabled())) return Answer::unavailable();
  return Answer::ready(link);
}

// When moved is set, the recorded target and the delivery's link are not tried, even if the search
// fails.
NoteAtClick<std::string> HistoryActions::noteToOpen(const HistoryEntry& entry,
                                                    const library::DeliveryJoin* join,
                                                    const std::optional<std::string>& vault,
                                                    const std::optional<std::string>& moved,
                                                    std::stop_token stop) const {
  if (!moved) {
    auto link = openNoteURL(join, entry.row.target, vault, stop);
    return link ? NoteAtClick<std::string>::ready(*link) : NoteAtClick<std::string>::unavailable();
  }
  return movedNoteAtClick(*moved, entry, join, vault, true, stop);
}

// Follows the same split as noteToOpen but answers with a path. The stop token matters only for
// the moved case.
NoteAtClick<std::string> HistoryActions::fileToShare(const HistoryEntry& entry,
                                                     const library::DeliveryJoin* join,
                                                     const std::optional<std::string>& vault,
                                                     const std::optional<std::string>& moved,
                                                     std::stop_token stop) const {
  if (!moved) {
    auto file = HistoryDerived::shareableNoteFile(sys_.fs, join, entry.row.target, vault);
    return file ? NoteAtClick<std::string>::ready(*file) : NoteAtClick<std::string>::unavailable();
  }
  return movedNoteAtClick(*moved, entry, join, vault, false, stop);
}

// A ready answer has two forms: an empty inner value says that no move was reported and nothing
// was searched, and a path says where the note is now.
NoteAtClick<std::optional<std::string>> HistoryActions::noteAtClick(
    const HistoryEntry& entry, const library::DeliveryJoin* join,
    const std::optional<std::string>& vault, const std::optional<std::string>& moved,
    std::stop_token stop) const {
  using Answer = NoteAtClick<std::optional<std::string>>;
  if (!moved) return Answer::ready(std::nullopt);
  auto found = movedNoteAtClick(*moved, entry, join, vault, false, stop);
  switch (found.kind) {
    case NoteAtClick<std::string>::Kind::ready:
      return Answer::ready(*found.value);
    case NoteAtClick<std::string>::Kind::missing:
      return Answer::missing(found.miss);
    case NoteAtClick<std::string>::Kind::unavailable:
      break;
  }
  return Answer::unavailable();
}

// Whether the row can be re-summarized at all is settled first, so an ineligible row never costs a
// folder search.
NoteAtClick<ResummarizeTarget> HistoryActions::targetToResummarize(
    const HistoryEntry& entry, const library::DeliveryJoin* join,
    const std::optional<std::string>& vault, const std::optional<std::string>& moved,
    std::stop_token stop) const {
  using Answer = NoteAtClick<ResummarizeTarget>;
  const library::RecordingRow& row = entry.row;
  auto target = HistoryDerived::resummarizeTarget(sys_.fs, join, row.target, vault, row.audio,
                                                  row.summaryStatus, row.source, env_.stateDir,
                                                  notionEnabled());
  if (!target) return Answer::unavailable();
  if (!moved) return Answer::ready(std::move(*target));
  auto found = findMovedNote(*moved, entry, join, vault, stop);
  if (!found) return Answer::unavailable();
  if (!found->result.found) return Answer::missing(found->result.miss);
  // Only the note is replaced; the source stays as derived. The note becomes a File whatever it
  // was, which makes resummarize take the note-file route.
  target->note = ResummarizeTarget::File{*found->result.found};
  return Answer::ready(std::move(*target));
}

// Works out the split from the recorded note first and searches only if that note is no longer a
// regular file.
NoteAtClick<SplitTarget> HistoryActions::targetToSplit(const HistoryEntry& entry,
                                                       const library::DeliveryJoin* join,
                                                       const std::optional<std::string>& vault,
                                                       const std::optional<std::string>& moved,
                                                       const std::set<std::string>& otherNotes,
                                                       std::stop_token stop) const {
  using Answer = NoteAtClick<SplitTarget>;
  auto target =
      HistoryDerived::splitTarget(sys_.fs, entry, join, vault, otherNotes, std::nullopt, env_.home);
  if (!target) return Answer::unavailable();
  if (std::holds_alternative<SplitDestination::Profile>(target->destination.value)) {
    return Answer::ready(std::move(*target));
  }
  // Vault is taken as the only alternative to Profile, as std::get throws for another one. The
  // reference points into target, so it must not be used after target is moved out.
  const auto& vaultDestination = std::get<SplitDestination::Vault>(target->destination.value);
  if (NoteOpener::isRegularFile(sys_.fs, vaultDestination.sourceNote))
    return Answer::ready(std::move(*target));
  auto now = noteAtClick(entry, join, vault, moved, stop);
  switch (now.kind) {
    case NoteAtClick<std::optional<std::string>>::Kind::ready: {
      // An empty inner value means the source note is gone and no move was reported, so there is
      // nothing to split.
      if (!*now.value) return Answer::unavailable();
      // The target is derived again with the found path instead of being patched, so that all of
      // splitTarget's rules apply to the new place.
      auto again = HistoryDerived::splitTarget(sys_.fs, entry, join, vault, otherNotes, **now.value,
                                               env_.home);
      return again ? Answer::ready(std::move(*again)) : Answer::unavailable();
    }
    case NoteAtClick<std::optional<std::string>>::Kind::missing:
      return Answer::missing(now.miss);
    case NoteAtClick<std::optional<std::string>>::Kind::unavailable:
      break;
  }
  return Answer::unavailable();
}

}  // namespace klovi::app
