/*
 * Loads a template store from a path and saves one back, turning file system and codec failures
 * into one error type that carries the path. A read goes from size-limited bytes to a decoded
 * store. A write checks the path, encodes, decodes the result again to compare it with the input
 * and checks the size. Only then does it touch the file, so a refusal leaves the old document in
 * place.
 */
#include "template_store_file.h"

#include <cerrno>

#include "klovi/platform/file_util.h"
#include "klovi/templates/template_limits.h"
#include "klovi/templates/template_store_codec.h"

namespace klovi::templates {

namespace {

using Kind = TemplateStoreFileError::Kind;

TemplateStoreFileError fromPlatform(const platform::Error& error, const std::string& path) {
  switch (error.kind()) {
    case platform::ErrorKind::notFound:
      return {Kind::notFound, path, error.message()};
    case platform::ErrorKind::notRegular:
      return {Kind::notRegular, path, error.message()};
    // The message is rebuilt from the store's cap, in the same words write() uses for an oversized
    // document.
    case platform::ErrorKind::tooLarge:
      return {Kind::tooLarge, path,
              "larger than " + std::to_string(TemplateLimits::maxStoreBytes) + " bytes"};
    default:
      // Opening without following links reports a symbolic link as ELOOP.
      if (error.code() == ELOOP) return {Kind::notRegular, path, "is a symbolic link"};
      return {Kind::io, path, error.toString()};
  }
}

TemplateStoreFileError fromSchema(const delivery::SchemaError& error, const std::string& path) {
  // Only an unsupported version keeps its own kind. Other schema errors become malformed and
  // differ just in their message.
  const Kind kind = error.kind() == delivery::SchemaError::Kind::unsupportedVersion
                        ? Kind::unsupportedVersion
                        : Kind::malformed;
  return {kind, path, error.description()};
}

}  // namespace

std::string TemplateStoreFileError::description() const { return path + ": " + message; }

std::expected<TemplateStore, TemplateStoreFileError> TemplateStoreFile::read(
    platform::FileSystem& fs, const std::string& path) {
  auto bytes =
      platform::readFile(fs, path, static_cast<std::size_t>(TemplateLimits::maxStoreBytes));
  if (!bytes) return std::unexpected(fromPlatform(bytes.error(), path));
  auto store = TemplateStoreCodec::decode(*bytes);
  if (!store) return std::unexpected(fromSchema(store.error(), path));
  // Dereferencing gives an lvalue, so without the move the whole store would be copied.
  return std::move(*store);
}

std::expected<void, TemplateStoreFileError> TemplateStoreFile::write(platform::FileSystem& fs,
                                                                     const std::string& path,
                                                                     const TemplateStore& store) {
  // lstat looks at a link itself, not at its target, so a symbolic link is refused here. A missing
  // path is fine because the write creates the file; another stat failure ends the write.
  if (auto status = fs.lstat(path)) {
    if (!status->isRegular())
      return std::unexpected(
          TemplateStoreFileError{Kind::notRegular, path, "is not a regular file"});
  } else if (!status.error().isNotFound()) {
    return std::unexpected(fromPlatform(status.error(), path));
  }
  auto encoded = TemplateStoreCodec::encode(store);
  if (!encoded)
    return std::unexpected(
        TemplateStoreFileError{Kind::refused, path, encoded.error().description()});
  // Never replace the user's file with bytes that would read back as
  // something else (a version this build cannot read, text that does not
  // survive the codec): the next reader would lose or refuse the store.
  auto reread = TemplateStoreCodec::decode(*encoded);
  if (!reread || !(*reread == store)) {
    return std::unexpected(TemplateStoreFileError{
        Kind::refused, path,
        reread ? "the encoded store does not read back equal" : reread.error().description()});
  }
  std::string document = std::move(*encoded);
  document += '\n';
  // Checked after the line feed is added, because read() applies the same cap to the whole file.
  // JSON of exactly maxStoreBytes is therefore one byte too long.
  if (document.size() > static_cast<std::size_t>(TemplateLimits::maxStoreBytes)) {
    return std::unexpected(TemplateStoreFileError{
        Kind::tooLarge, path,
        "larger than " + std::to_string(TemplateLimits::maxStoreBytes) + " bytes"});
  }
  auto written = platform::writeFileAtomically(fs, path, document);
  if (!written) return std::unexpected(fromPlatform(written.error(), path));
  return {};
}

}  // namespace klovi::templates
