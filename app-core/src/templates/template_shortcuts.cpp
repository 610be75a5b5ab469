/*
 * Keeps a JSON roster of templates with their optional hotkeys, plus one optional start hotkey.
 * build() makes a Roster from a template store and the known bindings, encode() turns it into
 * bytes, and write() commits those under a lock file in the same folder unless the file already
 * matches. In the other direction readOutcome() loads the bytes and decode() accepts or rejects
 * them as a whole. clear() deletes the file under the same lock that write() takes.
 */
#include "klovi/app/templates/template_shortcuts.h"

#include <fmt/format.h>

#include <cerrno>
#include <limits>

#include "klovi/app/destinations/template_store_writer.h"
#include "klovi/app/env/env_lock.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/json/writer.h"
#include "klovi/platform/error.h"
#include "klovi/platform/file_util.h"
#include "klovi/templates/builtin_templates.h"

namespace klovi::app {
namespace {

using json::JSONValue;
using Hotkey = TemplateShortcuts::Hotkey;

JSONValue hotkeyValue(const Hotkey& hotkey) {
  return JSONValue::object({{"key_code", JSONValue::integer(hotkey.keyCode)},
                            {"modifiers", JSONValue::integer(hotkey.modifiers)}});
}

// Two spaces per level, one member or element a line, "key": value; an
// empty array or object stays on its line. Only what a roster holds
// (integers, strings, arrays, objects) occurs.
void appendPretty(std::string& out, const JSONValue& value, int depth) {
  // `depth` is the level of the value itself: at depth 1 its members are indented by four spaces
  // and its closing bracket by two. The opening bracket gets no indent, because the caller has
  // already written the indent or the key before it.
  const std::string indent(static_cast<std::size_t>(2 * (depth + 1)), ' ');
  const std::string closing(static_cast<std::size_t>(2 * depth), ' ');
  if (const auto* array = value.arrayValue()) {
    if (array->empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < array->size(); ++i) {
      out += indent;
      appendPretty(out, (*array)[i], depth + 1);
      out += i + 1 < array->size() ? ",\n" : "\n";
    }
    out += closing + "]";
    return;
  }
  if (const auto* object = value.objectValue()) {
    if (object->empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    // The loop has no index, so the members are counted down to find the last one, which takes no
    // comma.
    std::size_t left = object->size();
    for (const auto& [key, member] : *object) {
      out += indent;
      json::appendString(out, key, json::WritePolicy::canonical());
      out += ": ";
      appendPretty(out, member, depth + 1);
      out += --left > 0 ? ",\n" : "\n";
    }
    out += closing + "}";
    return;
  }
  if (const auto* text = value.stringValue()) {
    json::appendString(out, *text, json::WritePolicy::canonical());
    return;
  }
  // Integers cannot fail to encode.
  (void)json::appendValue(out, value, json::WritePolicy::canonical());
}

// Gives nothing for an absent value, a non-integer or one out of range: 4294967295 passes,
// 4294967296 and -1 don't. The range is tested before the cast, which would otherwise wrap the
// number silently.
std::optional<std::uint32_t> unsigned32(const JSONValue* value) {
  if (!value) return std::nullopt;
  const auto number = value->intValue();
  if (!number || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*number);
}

// The pointer refers into `object` and is valid only as long as that object is.
const JSONValue* member(const JSONValue::Object& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

// An optional hotkey member: absent or null is none; anything but an
// object with both numbers fails the whole roster.
bool decodeHotkey(const JSONValue* value, std::optional<Hotkey>& out) {
  // Cleared first, so `out` is empty after a failure as well. The return value alone tells "no
  // hotkey" from "malformed".
  out.reset();
  if (!value || value->isNull()) return true;
  const auto* object = value->objectValue();
  if (!object) return false;
  const auto keyCode = unsigned32(member(*object, "key_code"));
  const auto modifiers = unsigned32(member(*object, "modifiers"));
  if (!keyCode || !modifiers) return false;
  out = Hotkey{*keyCode, *modifiers};
  return true;
}

}  // namespace

// Entries without a hotkey are left out. If an id occurs twice, the last one with a hotkey wins
// here, while hotkey() answers from the first entry with that id.
std::map<std::string, TemplateShortcuts::Hotkey> TemplateShortcuts::Roster::bindings() const {
  std::map<std::string, Hotkey> out;
  for (const Entry& entry : shortcuts) {
    if (entry.hotkey) out[entry.id] = *entry.hotkey;
  }
  return out;
}

// An empty result means either an unknown id or an entry without a hotkey.
std::optional<TemplateShortcuts::Hotkey> TemplateShortcuts::Roster::hotkey(
    std::string_view id) const {
  for (const Entry& entry : shortcuts) {
    if (entry.id == id) return entry.hotkey;
  }
  return std::nullopt;
}

// Places the roster beside the templates file, so both share a folder.
std::string TemplateShortcuts::defaultPath(const std::string& templatesPath) {
  return platform::parentPath(templatesPath) + "/" + std::string(kFileName);
}

// Lists the built-in templates first, without the standard one, then the store's in their own
// order. A binding whose id matches none of them is dropped, so the hotkey of a deleted template
// disappears with the next build.
TemplateShortcuts::Roster TemplateShortcuts::build(const templates::TemplateStore& store,
                                                   const std::map<std::string, Hotkey>& bindings,
                                                   std::optional<Hotkey> start) {
  Roster roster;
  roster.start = start;
  const auto add = [&](const templates::NoteTemplate& t) {
    const auto bound = bindings.find(t.id);
    roster.shortcuts.push_back(
        {t.id, t.name, bound == bindings.end() ? std::nullopt : std::optional(bound->second)});
  };
  for (const auto& t : templates::BuiltinTemplates::all()) {
    if (!t.isStandard()) add(t);
  }
  for (const auto& t : store.templates) add(t);
  return roster;
}

std::string TemplateShortcuts::encode(const Roster& roster) {
  JSONValue::Array entries;
  for (const Entry& entry : roster.shortcuts) {
    JSONValue::Object object{{"id", JSONValue::string(entry.id)},
                             {"name", JSONValue::string(entry.name)}};
    // A missing hotkey is left out rather than written as null; decodeHotkey() reads both as none.
    if (entry.hotkey) object.emplace("hotkey", hotkeyValue(*entry.hotkey));
    entries.push_back(JSONValue::object(std::move(object)));
  }
  JSONValue::Object top{{"shortcuts", JSONValue::array(std::move(entries))},
                        {"v", JSONValue::integer(roster.v)}};
  if (roster.start) top.emplace("start", hotkeyValue(*roster.start));
  std::string out;
  appendPretty(out, JSONValue::object(std::move(top)), 0);
  // write() compares these bytes with the file's, so any change of layout, even this last newline,
  // makes the next write replace an otherwise equal file.
  out.push_back('\n');
  return out;
}

// All or nothing: one malformed entry rejects the whole roster, so a caller never gets a partial
// list. Members it doesn't look for are ignored.
std::optional<TemplateShortcuts::Roster> TemplateShortcuts::decode(std::string_view bytes) {
  auto parsed = json::parseValue(bytes);
  if (!parsed) return std::nullopt;
  const auto* top = parsed->objectValue();
  if (!top) return std::nullopt;
  const JSONValue* version = member(*top, "v");
  const JSONValue* list = member(*top, "shortcuts");
  // Only version 1 is read; a missing or non-integer version fails as well.
  if (!version || !version->intValue() || *version->intValue() != 1) return std::nullopt;
  if (!list || !list->arrayValue()) return std::nullopt;
  Roster roster;
  if (!decodeHotkey(member(*top, "start"), roster.start)) return std::nullopt;
  for (const JSONValue& item : *list->arrayValue()) {
    const auto* object = item.objectValue();
    if (!object) return std::nullopt;
    const JSONValue* id = member(*object, "id");
    const JSONValue* name = member(*object, "name");
    if (!id || !id->stringValue() || !name || !name->stringValue()) return std::nullopt;
    Entry entry{*id->stringValue(), *name->stringValue(), std::nullopt};
    if (!decodeHotkey(member(*object, "hotkey"), entry.hotkey)) return std::nullopt;
    roster.shortcuts.push_back(std::move(entry));
  }
  return roster;
}

TemplateShortcuts::ReadOutcome TemplateShortcuts::readOutcome(platform::FileSystem& fs,
                                                              const std::string& path) {
  ReadOutcome outcome;
  auto bytes = TemplateStoreWriter::readBounded(fs, path);
  // A file that isn't there returns the outcome as constructed. From here on the result counts as
  // unreadable until decode() has succeeded, which covers failed reads and malformed content
  // alike.
  if (std::holds_alternative<TemplateStoreWriter::Missing>(bytes)) return outcome;
  outcome.kind = ReadOutcome::Kind::unreadable;
  if (auto* data = std::get_if<std::string>(&bytes)) {
    if (auto roster = decode(*data)) {
      outcome.kind = ReadOutcome::Kind::loaded;
      outcome.roster = std::move(*roster);
      // Moved last, because decode() reads through a view of this string.
      outcome.bytes = std::move(*data);
    }
  }
  return outcome;
}

// Gives nothing for a missing file and for an unreadable one alike; readOutcome() tells them
// apart.
std::optional<TemplateShortcuts::Roster> TemplateShortcuts::read(platform::FileSystem& fs,
                                                                 const std::string& path) {
  auto outcome = readOutcome(fs, path);
  if (outcome.kind != ReadOutcome::Kind::loaded) return std::nullopt;
  return std::move(outcome.roster);
}

// True means the file was replaced, false that it already held this roster with private
// permissions.
std::expected<bool, ConfigWriterError> TemplateShortcuts::write(const Roster& roster,
                                                                const std::string& path,
                                                                const std::string& homeRoot) {
  const std::string folder = platform::parentPath(path);
  auto approved = config_.approvedWritableParent(folder, homeRoot);
  if (!approved) return std::unexpected(approved.error());
  // The approved folder can differ from the requested one. With "/a/x.json" requested and "/b"
  // approved, the file becomes "/b/x.json", so the lock, the check and the commit all happen in
  // the approved folder.
  const std::string filePath =
      *approved == folder ? path : *approved + "/" + platform::baseName(path);
  // A roster under the lock's own name would replace the file that writers lock on.
  if (platform::baseName(filePath) == kLockName) {
    return std::unexpected(ConfigWriterError::ioFailure(filePath + " is reserved"));
  }
  auto lock = EnvLock::open(sys_.fs, *approved + "/" + std::string(kLockName));
  if (!lock) return std::unexpected(lock.error());
  if (auto held = lock->acquire(sys_.clock, kLockTimeout); !held) {
    return std::unexpected(held.error());
  }
  // Releases the lock on every return from here on, the failures included. It is declared after
  // `lock` and so destroyed before it.
  struct Unlock {
    EnvLock& lock;
    ~Unlock() { lock.release(); }
  } unlock{*lock};

  std::optional<std::string> existingBytes;
  std::optional<std::uint32_t> existingMode;
  // lstat() looks at the entry itself, so a symbolic link is refused instead of being followed to
  // its target.
  if (auto status = sys_.fs.lstat(filePath); status) {
    if (!status->isRegular()) {
      return std::unexpected(ConfigWriterError::symlinkedOrIrregularTarget(filePath));
    }
    existingMode = status->mode & 0777;
    auto bytes = TemplateStoreWriter::readBounded(
        sys_.fs, filePath, TemplateStoreWriter::Identity{status->device, status->inode});
    // Content that can't be read leaves existingBytes empty, which leads to a rewrite rather than
    // an error.
    if (auto* data = std::get_if<std::string>(&bytes)) existingBytes = std::move(*data);
  }
  const std::string payload = encode(roster);
  // Equal bytes are enough only if group and others have no access: mode 0600 gives 0 and the
  // write is skipped, while 0644 gives 044 and the file is committed again. existingMode is set
  // whenever existingBytes is, so reading it here is valid.
  if (existingBytes && *existingBytes == payload && (*existingMode & 077) == 0) return false;
  if (auto committed = config_.commitAtomically(payload, filePath, *approved, existingMode);
      !committed) {
    return std::unexpected(committed.error());
  }
  return true;
}

std::expected<void, ConfigWriterError> TemplateShortcuts::clear(const std::string& path,
                                                                const std::string& homeRoot) {
  const auto unlinkFile = [&](const std::string& file) -> std::expected<void, ConfigWriterError> {
    auto removed = sys_.fs.unlink(file);
    // A file that is already gone counts as removed, so clearing twice succeeds.
    if (removed || removed.error().isNotFound()) return {};
    const platform::Error& cause = removed.error();
    // Code 0 means there is no errno to print, so the cause itself is passed on.
    if (cause.code() == 0) {
      return std::unexpected(ConfigWriterError::ioFailure(fmt::format("unlink({})", file), cause));
    }
    return std::unexpected(ConfigWriterError::ioFailure(
        fmt::format("unlink({}) errno={} ({})", file, cause.code(), cause.reason())));
  };
  const std::string folder = platform::parentPath(path);
  // Without the folder no lock file can be opened in it. The unlink then normally ends as not
  // found, which counts as success.
  if (auto there = sys_.fs.stat(folder); !there && there.error().isNotFound()) {
    return unlinkFile(path);
  }
  auto approved = config_.approvedWritableParent(folder, homeRoot);
  if (!approved) return std::unexpected(approved.error());
  const std::string filePath =
      *approved == folder ? path : *approved + "/" + platform::baseName(path);
  auto lock = EnvLock::open(sys_.fs, *approved + "/" + std::string(kLockName));
  if (!lock) return std::unexpected(lock.error());
  if (auto held = lock->acquire(sys_.clock, kLockTimeout); !held) {
    return std::unexpected(held.error());
  }
  // Done while the lock is held, so the file can't vanish between another writer's comparison and
  // its commit. The result is kept so that the lock is released on failure too.
  auto removed = unlinkFile(filePath);
  lock->release();
  return removed;
}

}  // namespace klovi::app
