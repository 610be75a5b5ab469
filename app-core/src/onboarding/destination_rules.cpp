/*
 * Vets a notes destination and turns each refusal into a sentence for the user. checkFolder judges
 * a folder together with a filename pattern. For a single note that gets appended to,
 * validateAppendNoteName judges the name as text, preflightAppendTarget looks at what is on disk,
 * and createAppendNoteIfMissing makes the file. Those last two join folder and name as given, so
 * the name check has to come first. Refusals travel as a DestinationError, whose kind picks the
 * sentence in userText and whose detail fills it in.
 */
#include "klovi/app/onboarding/destination_rules.h"

#include "klovi/app/onboarding/vault_step.h"
#include "klovi/delivery/core/note_file_naming.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using Kind = DestinationError::Kind;

// Walks decoded scalars, not bytes, so control and format characters beyond ASCII are found too.
bool hasControl(std::string_view text) {
  for (const char32_t scalar : platform::unicode::scalars(text)) {
    if (platform::unicode::isControlOrFormat(scalar)) return true;
  }
  return false;
}

DestinationError occupied(const std::string& target) {
  return DestinationError(Kind::badAppendNote,
                          "something other than a regular file is already at " + target + ". " +
                              "Move it aside and try again");
}

// " (errno N)" for a failure with an errno, else " (" + its words + ")".
std::string cause(const platform::Error& error) { return " (" + error.errnoOrReason() + ")"; }

// `what` must end in a space because the folder follows directly: "couldn't write in " with "/a"
// and errno 13 reads "couldn't write in /a (errno 13). Check the folder is writable".
DestinationError notWritable(const std::string& what, const std::string& folder,
                             const platform::Error& error) {
  return DestinationError(Kind::profileInvalid,
                          what + folder + cause(error) + ". Check the folder is writable");
}

}  // namespace

// Some sentences go on after the detail with their own full stop, so a detail should be a bare
// path or clause without one.
std::string DestinationError::userText() const {
  switch (kind_) {
    case Kind::uncleanFolderPath:
      return "That path isn't a plain absolute folder path: " + detail_;
    case Kind::symlinkedFolderPath:
      return "That path goes through a symlink, which Klovi can't safely write into: " + detail_;
    case Kind::missingFolder:
      return "That folder doesn't exist: " + detail_;
    case Kind::folderNotWritable:
      return "Klovi can't write into that folder: " + detail_ +
             ". Pick a folder you can save files in.";
    case Kind::badPattern:
      return "That filename pattern won't work: " + detail_;
    case Kind::badAppendNote:
    case Kind::badPinnedNoteTitle:
      return "That note name won't work: " + detail_;
    case Kind::profileInvalid:
      return "Klovi can't use that destination: " + detail_;
    case Kind::storeUnreadable:
      return "Your destinations file can't be read (" + detail_ +
             "). Fix or remove it, then continue. Klovi won't overwrite a file it can't read.";
    case Kind::localHomeUnavailable:
      return "Klovi couldn't create its local folder at " + detail_ +
             ". It needs one for recordings and for notes it can't deliver. Pick a different "
             "destination, or fix the folder and try again.";
    case Kind::badPinnedPageTitle:
      return "That page name won't work: " + detail_;
    case Kind::noSelection:
      return "Pick where your meeting notes should land before continuing.";
    case Kind::noFolderSelected:
      return "Choose a folder with \u201c"
             "Choose folder\u2026\u201d before continuing.";
    case Kind::noNotesAccount:
      return "Pick an Apple Notes account before continuing.";
    case Kind::noNotesFolder:
      return "Pick a folder in Apple Notes before continuing.";
    case Kind::noNotionTable:
      return "Connect Notion before continuing.";
  }
  // With no default label a compiler can warn about a kind that has no sentence; a value matching
  // no case ends up here as empty text.
  return {};
}

// The first failed test decides, and its reason is a clause meant to follow a lead-in; no value
// means the title will do.
std::optional<std::string> PinnedTitleRule::problem(std::string_view title, std::string_view noun) {
  if (title.empty()) return "it is empty";
  if (hasControl(title)) return "it must not contain control characters";
  // Counts graphemes, so a letter with its combining accents is one. A title of 200 passes and one
  // of 201 fails.
  if (platform::unicode::graphemeCount(title) > 200) {
    return "it is too long for a " + std::string(noun) + " title";
  }
  return std::nullopt;
}

// The first failure is returned, so a bad folder hides a bad pattern. The symlink walk comes
// before stat because stat follows links and would report the directory behind one as fine.
std::expected<void, DestinationError> DestinationRules::checkFolder(platform::FileSystem& fs,
                                                                    const std::string& folder,
                                                                    const std::string& pattern) {
  if (!VaultStep::isLexicallyClean(folder)) {
    return std::unexpected(DestinationError(Kind::uncleanFolderPath, folder));
  }
  if (auto link = VaultStep::firstSymlinkComponent(fs, folder)) {
    return std::unexpected(DestinationError(Kind::symlinkedFolderPath, *link));
  }
  const auto status = fs.stat(folder);
  if (!status || !status->isDirectory()) {
    return std::unexpected(DestinationError(Kind::missingFolder, folder));
  }
  // Making an entry in a directory takes both write and search permission, so write alone isn't
  // enough.
  if (!fs.checkAccess(folder, {.write = true, .execute = true})) {
    return std::unexpected(DestinationError(Kind::folderNotWritable, folder));
  }
  if (auto reason = delivery::MarkdownNaming::validatePattern(pattern)) {
    return std::unexpected(DestinationError(Kind::badPattern, *reason));
  }
  return {};
}

std::expected<void, DestinationError> DestinationRules::validateAppendNoteName(
    std::string_view name) {
  const auto bad = [](const char* reason) {
    return std::unexpected(DestinationError(Kind::badAppendNote, reason));
  };
  if (name.empty()) return bad("it is empty");
  if (name.find('/') != std::string_view::npos) return bad("use a plain file name, without '/'");
  // This also turns away ".", ".." and a bare ".md", so a name that passes has at least one
  // character before its extension.
  if (name.starts_with('.')) return bad("it must not start with '.'");
  if (!name.ends_with(".md")) return bad("it must end in .md");
  if (hasControl(name)) return bad("it must not contain control characters");
  // The limit is in bytes: 126 two-byte letters plus ".md" make 255 and pass, while 127 make 257
  // and fail.
  if (name.size() >= 256) return bad("it is too long for a file name");
  return {};
}

// Only looks and creates nothing. lstat doesn't follow links, so a symlink at the target counts as
// occupied even if it leads to a regular file.
std::expected<void, DestinationError> DestinationRules::preflightAppendTarget(
    platform::FileSystem& fs, const std::string& folder, const std::string& name) {
  const std::string target = folder + "/" + name;
  const auto status = fs.lstat(target);
  if (!status) {
    // A missing note is fine, as it can still be created. With any other error it stays unknown
    // what is there, so the target is refused.
    if (status.error().kind() == platform::ErrorKind::notFound) return {};
    return std::unexpected(DestinationError(
        Kind::badAppendNote, "Klovi couldn't check " + target + cause(status.error()) +
                                 ". Check the folder is readable " + "and try again"));
  }
  if (status->isRegular()) return {};
  return std::unexpected(occupied(target));
}

// Writes the note under a temporary name, then hard-links it to the target. A link fails when the
// name is taken, where a rename would replace the file, so a note that appears meanwhile is kept
// and the target never shows up half-written.
std::expected<void, DestinationError> DestinationRules::createAppendNoteIfMissing(
    platform::FileSystem& fs, platform::Random& random, const std::string& folder,
    const std::string& name) {
  const std::string target = folder + "/" + name;
  if (const auto status = fs.lstat(target)) {
    if (status->isRegular()) return {};
    return std::unexpected(occupied(target));
  }
  // Drops the three bytes of ".md", so "Meetings.md" starts out as "# Meetings". The name must
  // have passed validateAppendNoteName: with fewer than three bytes the subtraction would wrap.
  const std::string title = name.substr(0, name.size() - 3);
  const std::string content = "# " + title + "\n";
  // The temporary file sits in the same folder because a hard link can't cross file systems.
  const std::string temp = folder + "/.klovi-append-" + random.uuid();
  auto file = fs.open(
      temp, {.write = true, .create = true, .exclusive = true, .noFollow = true, .mode = 0644});
  if (!file)
    return std::unexpected(notWritable("couldn't create a file in ", folder, file.error()));
  // Stays a success unless a step below sets an error. Each step runs only if the one before it
  // worked, and none returns early, so the temporary name is removed on every path. The sync
  // precedes the link so that the content is flushed before the note gets its name.
  std::expected<void, DestinationError> result;
  if (auto written = (*file)->write(content); !written) {
    result = std::unexpected(notWritable("couldn't write in ", folder, written.error()));
  } else if (auto synced = (*file)->sync(); !synced) {
    result = std::unexpected(notWritable("couldn't write in ", folder, synced.error()));
  } else if (auto linked = fs.link(temp, target); !linked) {
    if (linked.error().kind() == platform::ErrorKind::alreadyExists) {
      // Someone made the note between the look and the link: a regular
      // file there is theirs, and it is left as it is.
      const auto again = fs.lstat(target);
      if (!again || !again->isRegular()) result = std::unexpected(occupied(target));
    } else {
      result = std::unexpected(DestinationError(
          Kind::profileInvalid,
          "couldn't create " + target + cause(linked.error()) + ". Check the folder is writable"));
    }
  }
  // The temporary name goes first, so a crash after the link leaves the
  // note and no stray file; a failed removal is left for no one to find,
  // as the name is unique.
  (void)fs.unlink(temp);
  file->reset();
  return result;
}

}  // namespace klovi::app
