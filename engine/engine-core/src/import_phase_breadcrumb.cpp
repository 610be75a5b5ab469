#include "klovi/engine/import_phase_breadcrumb.h"

#include <string>

namespace klovi::engine::ImportPhaseBreadcrumb {

std::string_view rawValue(Phase) { return "summarizing"; }

std::optional<Phase> phase(std::string_view raw) {
  if (raw == "summarizing") return Phase::summarizing;
  return std::nullopt;
}

void emit(std::ostream& out) {
  // One write, so the line reaches a pipe whole even beside other writers.
  const std::string line = std::string(summarizingLine) + "\n";
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

}  // namespace klovi::engine::ImportPhaseBreadcrumb
