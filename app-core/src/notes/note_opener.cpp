/*
 * Decides which links lead to a note that may be opened, and builds such links. The two parsers,
 * appleNotesTarget and notionTarget, accept just one narrow form each, and the matching builders
 * pass their result back through them, so a built link is one the parsers take. isOpenableNoteURL
 * picks the check by scheme, and file links must name a regular Markdown file on disk. Other
 * methods compare a link with a delivery record or derive a Notion link from a record or a
 * destination profile.
 */
#include "klovi/app/notes/note_opener.h"

#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <array>
#include <cctype>

#include "klovi/delivery/core/notion_id.h"
#include "klovi/platform/url.h"

namespace klovi::app {
namespace {

// Upper-case digits are refused, which leaves one spelling for an id and lets ids be compared as
// plain strings.
bool isLowerHex32(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// 32 lower-case hex digits of a Notion id, or none.
std::optional<std::string> compact(std::string_view id) {
  auto canonical = delivery::NotionID::canonical(id);
  if (!canonical) return std::nullopt;
  // Dashes are dropped because notionTarget accepts only the bare 32 digits.
  std::string digits;
  for (char c : *canonical) {
    if (c != '-') digits.push_back(c);
  }
  return digits;
}

// Strict mode makes a malformed link invalid instead of letting Qt repair it, so callers must test
// isValid.
QUrl parsed(std::string_view text) {
  return QUrl(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
              QUrl::StrictMode);
}

std::string fileLinkPath(const QUrl& url) { return url.path(QUrl::FullyDecoded).toStdString(); }

}  // namespace

// Accepts five groups of hex digits in either case, 8-4-4-4-12, joined by dashes: 36 characters in
// all. The final test refuses anything after the last group.
bool NoteOpener::isUUIDShaped(std::string_view text) {
  static constexpr std::array kGroups = {8, 4, 4, 4, 12};
  std::size_t at = 0;
  for (std::size_t g = 0; g < kGroups.size(); ++g) {
    if (g > 0) {
      if (at >= text.size() || text[at] != '-') return false;
      ++at;
    }
    for (int i = 0; i < kGroups[g]; ++i, ++at) {
      if (at >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
    }
  }
  return at == text.size();
}

bool NoteOpener::isNoteIdShaped(std::string_view text) {
  constexpr std::string_view kPrefix = "x-coredata://";
  if (!text.starts_with(kPrefix)) return false;
  text.remove_prefix(kPrefix.size());
  const auto first = text.find('/');
  if (first == std::string_view::npos) return false;
  const auto second = text.find('/', first + 1);
  if (second == std::string_view::npos || text.find('/', second + 1) != std::string_view::npos) {
    return false;
  }
  return isUUIDShaped(text.substr(0, first)) &&
         text.substr(first + 1, second - first - 1) == "ICNote" && second + 1 < text.size();
}

std::optional<std::string> NoteOpener::appleNotesShowURL(std::string_view noteId,
                                                         std::string_view storeUUID) {
  if (!isNoteIdShaped(noteId)) return std::nullopt;
  // A query value keeps what a query allows, but never the item separators.
  const auto encoded = [](std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : value) {
      // The characters "&", "=", "+", "#" and "%" are missing from this list on purpose: left bare
      // in a value they would split or alter the query. "&" becomes %26, from its high and low
      // four bits.
      const bool keep =
          std::isalnum(c) != 0 ||
          std::string_view("-._~:/@!$'()*,;?").find(static_cast<char>(c)) != std::string_view::npos;
      if (keep) {
        out.push_back(static_cast<char>(c));
      } else {
        out += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    return out;
  };
  std::string url = std::string(kAppleNotesScheme) + "://show?note_id=" + encoded(noteId) +
                    "&store_uuid=" + encoded(storeUUID);
  // A store that is not the note id's own would make a link nothing opens.
  if (!appleNotesTarget(url)) return std::nullopt;
  return url;
}

// Accepts the scheme with host "show" and exactly two query items, a note id and a store UUID that
// agree with each other. Anything beyond that makes the link invalid rather than being ignored.
std::optional<NoteOpener::AppleNotesTarget> NoteOpener::appleNotesTarget(std::string_view text) {
  const QUrl url = parsed(text);
  if (!url.isValid() || url.scheme().toStdString() != kAppleNotesScheme ||
      url.host() != QStringLiteral("show")) {
    return std::nullopt;
  }
  // QUrl reports port -1 when the link names none.
  if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1 ||
      url.hasFragment() || !(url.path().isEmpty() || url.path() == QStringLiteral("/"))) {
    return std::nullopt;
  }
  const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
  if (items.size() != 2) return std::nullopt;
  std::optional<std::string> noteId;
  std::optional<std::string> store;
  for (const auto& [name, value] : items) {
    std::optional<std::string>* slot = nullptr;
    if (name == QStringLiteral("note_id")) slot = &noteId;
    if (name == QStringLiteral("store_uuid")) slot = &store;
    // Refuses an unknown name, a repeated one and an empty value. Two note_id items pass the count
    // of two above but fail here on the second.
    if (slot == nullptr || slot->has_value() || value.isEmpty()) return std::nullopt;
    *slot = value.toStdString();
  }
  if (!noteId || !store || !isNoteIdShaped(*noteId) || !isUUIDShaped(*store)) return std::nullopt;
  const std::string_view rest = std::string_view(*noteId).substr(13);
  if (rest.substr(0, rest.find('/')) != *store) return std::nullopt;
  return AppleNotesTarget{*noteId, *store};
}

// Cuts the text by hand first, then has QUrl parse the same text and compares the parts, so both
// readings must agree. The block after "#" is optional.
std::optional<NoteOpener::NotionTarget> NoteOpener::notionTarget(std::string_view text) {
  const std::string prefix = "https://" + std::string(kNotionHost) + "/";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  const auto hash = rest.find('#');
  const std::string_view page = rest.substr(0, hash);
  std::optional<std::string_view> block;
  if (hash != std::string_view::npos) block = rest.substr(hash + 1);
  // A query string or an extra path part fails here, as it becomes part of page. A bare trailing
  // "#" fails too, since it gives an empty block.
  if (!isLowerHex32(page) || (block && !isLowerHex32(*block))) return std::nullopt;
  // The rest must also read as that very link, with nothing else in it.
  const QUrl url = parsed(text);
  if (!url.isValid() || url.scheme() != QStringLiteral("https") ||
      url.host().toStdString() != kNotionHost || !url.userName().isEmpty() ||
      !url.password().isEmpty() || url.port() != -1 || url.hasQuery() ||
      url.path().toStdString() != "/" + std::string(page) ||
      url.hasFragment() != block.has_value()) {
    return std::nullopt;
  }
  NotionTarget target{std::string(page), std::nullopt};
  if (block) target.blockId = std::string(*block);
  return target;
}

// Accepts ids in any form that NotionID::canonical knows. A bad block id fails the whole call
// instead of being dropped; notionLandingURL counts on that to try again with the page alone.
std::optional<std::string> NoteOpener::notionPageURL(std::string_view pageId,
                                                     const std::optional<std::string>& blockId) {
  const auto page = compact(pageId);
  if (!page) return std::nullopt;
  std::string url = "https://" + std::string(kNotionHost) + "/" + *page;
  if (blockId) {
    const auto block = compact(*blockId);
    if (!block) return std::nullopt;
    url += "#" + *block;
  }
  if (!notionTarget(url)) return std::nullopt;
  return url;
}

// Notion links also need notionEnabled. An obsidian link is judged by its host alone, while a file
// link is checked against the disk, so its answer can change over time.
bool NoteOpener::isOpenableNoteURL(platform::FileSystem& fs, std::string_view text,
                                   bool notionEnabled) {
  const QUrl url = parsed(text);
  if (!url.isValid() || url.scheme().isEmpty()) return false;
  const std::string scheme = url.scheme().toStdString();
  if (scheme == "obsidian") return url.host() == QStringLiteral("open");
  if (scheme == kAppleNotesScheme) return appleNotesTarget(text).has_value();
  if (scheme == "https") return notionEnabled && notionTarget(text).has_value();
  if (scheme == "file") {
    // A file link that names another machine is refused; an empty host and "localhost" both mean
    // this one.
    if (!url.host().isEmpty() && url.host() != QStringLiteral("localhost")) return false;
    return isOpenableLandingPath(fs, fileLinkPath(url));
  }
  return false;
}

// Uses lstat, so a symbolic link does not count, even if it leads to a regular file.
bool NoteOpener::isRegularFile(platform::FileSystem& fs, const std::string& path) {
  auto status = fs.lstat(path);
  return status && status->isRegular();
}

// The path must be absolute, and the ending is matched with case: "a.MD" is refused here.
bool NoteOpener::isOpenableLandingPath(platform::FileSystem& fs, const std::string& path) {
  return path.starts_with('/') && path.ends_with(".md") && isRegularFile(fs, path);
}

std::string NoteOpener::obsidianURL(std::string_view notePath) {
  std::string out = "obsidian://open?path=";
  std::size_t start = 0;
  while (true) {
    const auto slash = notePath.find('/', start);
    // Pieces between slashes are encoded one by one so the slashes stay readable: "/a/b" is taken
    // as "", "a", "b" and ends as path=/a/b. For the last piece slash is npos, and substr cuts the
    // oversized length at the end of the text.
    out += platform::percentEncode(notePath.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// Looks at the scheme alone, so true does not mean the link has a valid target.
bool NoteOpener::opensInApp(std::string_view text) {
  const QUrl url = parsed(text);
  return url.isValid() && url.scheme().toStdString() == kAppleNotesScheme;
}

// Yields nothing unless Notion is enabled and the profile is a Notion one whose parent_page_id is
// a string that makes a valid page link.
std::optional<std::string> NoteOpener::notionDestinationPageURL(
    const delivery::DestinationProfile* profile, bool notionEnabled) {
  if (!notionEnabled || profile == nullptr ||
      profile->connector != delivery::ConnectorType::notion) {
    return std::nullopt;
  }
  auto parent = profile->config.find("parent_page_id");
  if (parent == profile->config.end() || parent->second.stringValue() == nullptr) {
    return std::nullopt;
  }
  auto url = notionPageURL(*parent->second.stringValue(), std::nullopt);
  if (!url || !notionTarget(*url)) return std::nullopt;
  return url;
}

// Tells whether a link agrees with what the delivery record says. File, Apple Notes and https
// links are compared with the matching field, and a missing field counts as disagreement; other
// schemes have nothing to compare and pass.
bool NoteOpener::replyCorroborates(std::string_view text, const library::DeliveryJoin& join) {
  const QUrl url = parsed(text);
  const std::string scheme = url.isValid() ? url.scheme().toStdString() : "";
  if (scheme == "file") return join.path && fileLinkPath(url) == *join.path;
  if (scheme == kAppleNotesScheme) {
    const auto target = appleNotesTarget(text);
    return target && join.noteId && !join.noteId->empty() && target->noteId == *join.noteId;
  }
  if (scheme == "https") {
    const auto target = notionTarget(text);
    // If the recorded page id cannot be read, compact gives an empty optional, which never equals
    // the target's id.
    if (join.status != library::DeliveryJoinStatus::delivered || join.connector != "notion" ||
        !target || !join.notionPageId || compact(*join.notionPageId) != target->pageId) {
      return false;
    }
    // A link to the page alone is enough, even if the record also names a block. A link with a
    // block needs the same block in the record.
    if (!target->blockId) return true;
    return join.notionBlockId && compact(*join.notionBlockId) == target->blockId;
  }
  return true;
}

std::optional<std::string> NoteOpener::notionLandingURL(const library::DeliveryJoin* join,
                                                        bool notionEnabled) {
  if (!notionEnabled || join == nullptr || join->status != library::DeliveryJoinStatus::delivered ||
      join->connector != "notion" || !join->notionPageId) {
    return std::nullopt;
  }
  auto url = notionPageURL(*join->notionPageId, join->notionBlockId);
  // An unusable block id costs only the jump to the block: the link falls back to the page.
  if (!url) url = notionPageURL(*join->notionPageId, std::nullopt);
  // An https link is openable exactly when it is a Notion page link.
  if (!url || !notionTarget(*url)) return std::nullopt;
  return url;
}

// The note must lie inside the vault once links in both paths are resolved. The note itself may
// not be a symbolic link, but folders on the way to it may be, and those could lead outside.
bool NoteOpener::isOpenableNote(platform::FileSystem& fs, const std::optional<std::string>& path,
                                const std::optional<std::string>& vault) {
  if (!path || !path->ends_with(".md") || !vault || vault->empty()) return false;
  const auto status = fs.lstat(*path);
  if (!status || !status->isRegular()) return false;
  const auto realNote = fs.realPath(*path);
  const auto realVault = fs.realPath(*vault);
  if (!realNote || !realVault) return false;
  // The closing slash keeps a sibling out: with vault "/v", the note "/v2/a.md" does not start
  // with "/v/". The root already ends in a slash, and adding another would match nothing.
  const std::string prefix = *realVault == "/" ? std::string("/") : *realVault + "/";
  return realNote->starts_with(prefix);
}

}  // namespace klovi::app
