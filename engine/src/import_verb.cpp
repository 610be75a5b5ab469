// `import`: the subcommand dispatch, `import detect`, and what the apply
// and audio-apply flows share (the manifest, its paths, the result line,
// the "[import] " lines).
#include <fmt/format.h>

#include <string>
#include <vector>

#include "import_verbs.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/engine/import_parsers.h"
#include "klovi/json/writer.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/file_util.h"
#include "klovi/platform/unicode.h"

namespace klovi::engine::internal {
namespace {

constexpr std::string_view kImportUsage =
    "usage: klovi-engine import <apply <manifest.json> | audio-apply <manifest.json> | "
    "detect <file>>";
constexpr std::string_view kDetectUsage = "usage: klovi-engine import detect <input_file>";

}  // namespace

void logImportLine(std::ostream& err, std::string_view message) {
  // The line is formatted whole before the write, and the flush makes it visible at once, even
  // when the next step blocks for a long time.
  const std::string line = fmt::format("[import] {}\n", message);
  err.write(line.data(), static_cast<std::streamsize>(line.size()));
  err.flush();
}

void printJSON(std::ostream& out, const json::JSONValue::Object& members) {
  // The text is built completely before anything is written, so a value that cannot be written
  // leaves no partial line on the result stream.
  auto text = json::write(members, json::WritePolicy::canonical());
  if (!text) return;
  text->push_back('\n');
  out.write(text->data(), static_cast<std::streamsize>(text->size()));
  out.flush();
}

bool manifestFlag(const json::JSONValue* value) {
  if (value == nullptr) return false;
  switch (value->kind()) {
    case json::JSONValue::Kind::null:
      return false;
    case json::JSONValue::Kind::boolean:
      // The kind is known from the case, so the optional holds a value here and in the cases
      // below.
      return *value->boolValue();
    case json::JSONValue::Kind::integer:
    case json::JSONValue::Kind::number:
      // 0 and 0.0 are false, while -1 and 0.5 are true.
      return *value->numericValue() != 0;
    case json::JSONValue::Kind::string: {
      const std::string& text = *value->stringValue();
      // "FALSE" and "False" are off, but "no" and " 0" are on, since the text is not trimmed and
      // no other words are recognised.
      return !text.empty() && text != "0" && platform::unicode::lowercase(text) != "false";
    }
    default:
      // Lists and objects count as on even when they are empty.
      return true;
  }
}

const json::JSONValue* Manifest::value(std::string_view key) const {
  auto found = object.find(key);
  // The pointer leads into `object`, so it is valid only while the manifest lives and that member
  // stays in place.
  return found == object.end() ? nullptr : &found->second;
}

const std::string* Manifest::text(std::string_view key) const {
  const json::JSONValue* found = value(key);
  // A missing member and one of another type both give null, so callers cannot tell them apart
  // here.
  return found == nullptr ? nullptr : found->stringValue();
}

std::string manifestPath(std::string_view written, EngineServices& services) {
  return delivery::resolveDestinationPath(written, services.fs, services.env);
}

std::string notesFolder(EngineServices& services) {
  // A variable set to an empty string is resolved as it is and does not fall back to ~/Notes.
  // JoinRun::recordingsFolder differs: it treats empty as unset.
  if (std::optional<std::string> notes = services.env.get("KLOVI_NOTES_DIR")) {
    return delivery::resolveDestinationPath(*notes, services.fs, services.env);
  }
  return delivery::resolveDestinationPath("~/Notes", services.fs, services.env);
}

int runImportDetect(const Operands& operands, EngineServices& services, EngineIo& io) {
  // Only the first operand is used; further ones are ignored.
  if (operands.empty()) return fail(io.err, kDetectUsage, 1);
  const std::string input =
      delivery::resolveDestinationPath(operands[0], services.fs, services.env);
  auto status = services.fs.stat(input);
  // A folder is reported in the same way as a missing path, with status 2.
  if (!status || status->isDirectory()) {
    logImportLine(io.err, "input not found: " + input);
    return 2;
  }
  // Read without blocking, regular files only: a FIFO would otherwise hold
  // the verb until a writer came, and any object that is not a file has no
  // format to tell.
  auto bytes = platform::readFile(services.fs, input);
  // Reached when the path exists but is not a regular file or its bytes cannot be read.
  if (!bytes) {
    logImportLine(io.err, "input cannot be read: " + input);
    return 2;
  }
  // Detection reads text in any encoding: ill-formed sequences replaced.
  const std::string text = ImportParsers::normalizedText(platform::unicode::repairedUtf8(*bytes));
  // The result carries the resolved path, not the operand as typed, and the detection receives
  // that path along with the text.
  printJSON(io.out, {{"format", json::JSONValue::string(ImportParsers::detectFormat(text, input))},
                     {"input", json::JSONValue::string(input)}});
  return 0;
}

int runImport(const Operands& operands, EngineServices& services, EngineIo& io) {
  if (operands.empty()) return fail(io.err, kImportUsage, 1);
  const std::string& sub = operands[0];
  // The subcommand word is dropped, so each handler finds its manifest or file at operands[0].
  const Operands rest(operands.begin() + 1, operands.end());
  if (sub == "apply") {
    // `true` asks for the usage line, and the empty braces pass no observer, since nothing here
    // needs the result beyond the exit status.
    return runImportApply(rest, true, delivery::ArtifactKind::importText, {}, services, io);
  }
  if (sub == "audio-apply") return runImportAudioApply(rest, services, io);
  if (sub == "detect") return runImportDetect(rest, services, io);
  return fail(io.err, "unknown import subcommand: " + sub, 1);
}

}  // namespace klovi::engine::internal
