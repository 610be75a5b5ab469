// Helpers shared by the two connectors that write plain files (a Markdown
// folder, an Obsidian vault): keeping every path they touch inside the
// destination's root, reading string keys of a profile's configuration, and
// the percent-encoding of their open links.
//
// Threading: stateless; any thread. The confinement tests read the file
// system they are given at the moment of the call.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/core/delivery_outcome.h"
#include "klovi/delivery/core/json.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::delivery::internal {

// The string value of `key` in `config`; null when the key is missing or
// holds another JSON type. Points into `config`.
const std::string* configString(const JSONValue::Object& config, std::string_view key);

// The first of `keys` that `config` holds as anything but a string or null,
// for the refusal "config.<key> must be a string": such a value is a typo
// in the document, not a missing setting.
std::optional<std::string_view> nonStringKey(const JSONValue::Object& config,
                                             std::initializer_list<std::string_view> keys);

// Whether an optional text is there and not empty.
inline bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// A placement whose external reference is {"path": path}.
DeliveryPlacement placementAt(const std::string& path);

// Whether `path`, resolved with resolveDestinationPath (symbolic links
// followed as far as the path exists), lies strictly inside `root`. `root`
// must itself be resolved. A path that escapes through "..", through a
// symbolic link or by being absolute elsewhere gives false.
bool resolvesInside(platform::FileSystem& fs, platform::Environment& env, std::string_view path,
                    std::string_view root);

// The same for a folder, which may also be `root` itself.
bool resolvesWithin(platform::FileSystem& fs, platform::Environment& env, std::string_view folder,
                    std::string_view root);

// The config error every refusal of an escaping path carries:
// "<path> lies outside <where>" (class config, not retryable).
DeliveryError outsideRootError(std::string_view path, std::string_view where);

// `text` with every byte that is not in `keep` written as "%" and two
// upper-case hexadecimal digits. None when `text` is not valid UTF-8.
std::optional<std::string> percentEncode(std::string_view text, std::string_view keep);

// The part of a file name before its last "." and the part after it (empty
// when the name has no "."), for numbering siblings "<stem>-<n>.<ext>".
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts splitName(std::string_view name);

// "<stem>-<n>.<ext>", or "<stem>-<n>" without an extension.
std::string numberedName(const NameParts& parts, size_t n);

}  // namespace klovi::delivery::internal
