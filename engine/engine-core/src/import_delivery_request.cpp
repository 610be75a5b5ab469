// The delivery request of an import's destination object and the log lines
// of a landed note.
#include <fmt/format.h>

#include "klovi/delivery/core/destination_paths.h"
#include "klovi/engine/import_delivery.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_util.h"

namespace klovi::engine {
namespace {

using delivery::DeliveryErrorClass;
using delivery::DeliveryOperation;
using Kind = ImportDelivery::PlacementRemark::Kind;

// Callers test for null alone: an absent key gives null, and otherwise the result of stringValue()
// is passed on as it is.
const std::string* stringAt(const json::JSONValue::Object& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.stringValue();
}

ImportDelivery::Failure configFailure(std::string message) {
  return ImportDelivery::Failure{std::move(message), DeliveryErrorClass::config};
}

// "<folder>/<name without extension>-from-import-<seconds>.md".
std::string fallbackNotePath(const std::string& notePath, ImportDelivery::TimePoint now) {
  std::string stem = platform::baseName(notePath);
  // Only the last extension is cut, and a leading dot is kept as part of the name. At second
  // 1700000000, "notes/a.b.md" becomes "notes/a.b-from-import-1700000000.md", and ".draft" keeps
  // its whole name as the stem.
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot != 0) {
    stem.resize(dot);
  }
  return platform::joinPath(platform::parentPath(notePath),
                            fmt::format("{}-from-import-{}.md", stem, platform::unixSeconds(now)));
}

}  // namespace

// Maps the destination's type to an operation and a target hint, plus a remark that
// placementLogLines() later turns into text. The disk is consulted for a marker's note, so the
// result can change between check() and deliver().
std::expected<std::pair<delivery::DeliveryRequest, ImportDelivery::PlacementRemark>,
              ImportDelivery::Failure>
ImportDelivery::request(const json::JSONValue::Object& destination, TimePoint now,
                        platform::FileSystem& fs, platform::Environment& env) {
  // A missing type becomes an empty string, which matches no branch and ends in the unknown type
  // failure at the bottom.
  const std::string* typeValue = stringAt(destination, "type");
  const std::string type = typeValue ? *typeValue : std::string();
  delivery::DeliveryRequest request;
  if (type == "new") {
    const std::string* path = stringAt(destination, "path");
    if (path == nullptr) return std::unexpected(configFailure("new destination missing path"));
    request.operation = DeliveryOperation::create;
    request.targetHint.notePath = delivery::resolveDestinationPath(*path, fs, env);
    return std::pair{request, PlacementRemark{Kind::newNote, {}}};
  }
  if (type == "marker") {
    const std::string* notePath = stringAt(destination, "note_path");
    if (notePath == nullptr) {
      return std::unexpected(configFailure("marker destination missing note_path"));
    }
    const std::string resolved = delivery::resolveDestinationPath(*notePath, fs, env);
    auto status = fs.stat(resolved);
    // With no file to change, the import becomes a new note in the same folder, under a name
    // holding the time. This is decided before the marker id is read, so a missing id makes no
    // difference here.
    if (!status || status->isDirectory()) {
      request.operation = DeliveryOperation::create;
      request.targetHint.notePath = fallbackNotePath(resolved, now);
      return std::pair{request, PlacementRemark{Kind::markerNoteMissing, resolved}};
    }
    const std::string* marker = stringAt(destination, "marker_id");
    request.targetHint.notePath = resolved;
    // An absent and an empty marker id are treated alike: with nothing to look for, the text is
    // appended to the note.
    if (marker != nullptr && !marker->empty()) {
      request.operation = DeliveryOperation::anchoredReplace;
      request.targetHint.anchorMarker = *marker;
      return std::pair{request, PlacementRemark{Kind::markerReplace, {}}};
    }
    request.operation = DeliveryOperation::append;
    return std::pair{request, PlacementRemark{Kind::markerAppend, {}}};
  }
  if (type == "inbox") {
    request.operation = DeliveryOperation::create;
    // Only the folder is named here; the note path stays unset and the file name is left to the
    // delivery.
    request.targetHint.folder = "inbox";
    return std::pair{request, PlacementRemark{Kind::inbox, {}}};
  }
  return std::unexpected(configFailure("unknown destination type: " + type));
}

// The remark tells what was planned and the receipt what was done, so both are needed where a
// delivery can turn out differently from its request.
std::vector<std::string> ImportDelivery::placementLogLines(const PlacementRemark& remark,
                                                           const delivery::DeliveryReceipt& receipt,
                                                           const std::string& path) {
  switch (remark.kind) {
    case Kind::newNote: {
      std::vector<std::string> lines;
      // A requested path in the receipt means the note went elsewhere. With "in/plan.md" requested
      // and "in/plan 2.md" written, the first line is "target plan.md exists; writing to plan 2.md
      // instead".
      if (receipt.externalRef) {
        auto requested = receipt.externalRef->find("requested_path");
        if (requested != receipt.externalRef->end() && requested->second.stringValue()) {
          lines.push_back(fmt::format("target {} exists; writing to {} instead",
                                      platform::baseName(*requested->second.stringValue()),
                                      platform::baseName(path)));
        }
      }
      lines.push_back("wrote new note: " + path);
      return lines;
    }
    case Kind::markerReplace:
      // A replace can be degraded to an append during delivery, which only the receipt shows; the
      // line then reads like that of a planned append.
      if (receipt.degraded == "appended") return {"marker not found, appended to " + path};
      return {"replaced marker in " + path};
    case Kind::markerAppend:
      return {"marker not found, appended to " + path};
    case Kind::inbox:
      return {"wrote inbox note: " + path};
    case Kind::markerNoteMissing:
      // The remark holds the resolved path of the note that was not found, not the path of the new
      // one.
      return {"marker dest note missing: " + remark.note + "; falling back to new note"};
    case Kind::markerNotReplaceable:
      // The receipt's operation picks the wording, because the fitted request may have ended as an
      // append or as a new note.
      return {"the destination cannot replace a marker; " +
                  (receipt.operation == DeliveryOperation::append ? "appended to " + path
                                                                  : "wrote new note: " + path),
              "no marker was replaced in " + remark.note};
  }
  return {};
}

}  // namespace klovi::engine
