/*
 * Renders a delivery outcome as text, either a TAB-separated line for scripts or a sentence for
 * people. Both porcelain writers end in writeLine, so deliveries and refusals share one order of
 * six columns: status, operation, path, deduped, error class, fallback. A column without a value
 * stays empty but keeps its TAB.
 */
#include "porcelain.h"

#include <string>

namespace klovi::cli {

std::string porcelainField(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    // One space per character replaced, so CR LF becomes two spaces; a TAB or line break left in a
    // path would shift the columns or split the record.
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return clean;
}

namespace {

void writeLine(std::ostream& out, std::string_view status, std::string_view operation,
               std::string_view path, bool deduped, std::string_view errorClass,
               std::string_view fallback) {
  out << porcelainField(status) << '\t' << porcelainField(operation) << '\t' << porcelainField(path)
      << '\t' << (deduped ? "true" : "false") << '\t' << porcelainField(errorClass) << '\t'
      << porcelainField(fallback) << '\n';
}

}  // namespace

void writePorcelain(std::ostream& out, std::string_view operation,
                    const delivery::RouterResult& result) {
  std::string path;
  std::string fallback;
  if (result.receipt) {
    path = result.receipt->externalPath().value_or("");
    fallback = result.receipt->fallback.value_or("");
    // The receipt's operation wins over the caller's, which stands only when there is no receipt.
    operation = rawValue(result.receipt->operation);
  }
  std::string errorClass;
  // A successful result leaves this column empty even if it carries an error.
  if (!result.ok && result.error) errorClass = rawValue(result.error->errorClass);
  writeLine(out, result.ok ? "delivered" : "failed", operation, path, result.deduped, errorClass,
            fallback);
}

void writeRefusedPorcelain(std::ostream& out, std::string_view operation,
                           const delivery::DeliveryError& error) {
  writeLine(out, "failed", operation, "", false, rawValue(error.errorClass), "");
}

void writeHumanOutcome(std::ostream& out, const delivery::RouterResult& result) {
  // Without a receipt there are no ids to name, so nothing is written, not even a line feed.
  if (!result.receipt) return;
  const delivery::DeliveryReceipt& receipt = *result.receipt;
  out << (result.ok ? (result.deduped ? "already delivered" : "delivered") : "failed") << ' '
      << receipt.artifactId << " to " << receipt.profileId << " (" << rawValue(receipt.operation)
      << "), receipt " << receipt.receiptId;
  if (auto path = receipt.externalPath()) out << ": " << *path;
  out << '\n';
}

}  // namespace klovi::cli
