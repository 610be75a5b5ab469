// The rules by which the application's delivery client reads the answers of
// `klovi` (porcelain line, JSON envelope of version 1, data records and the
// listing rules), applied by the tests to the program's real output.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "klovi/delivery/core/json.h"

namespace klovi::cli::testing {

struct Porcelain {
  static constexpr int minimumFields = 5;

  std::string status;
  std::string operation;
  std::string path;
  std::string rawDeduped;
  std::string errorClass;
  std::string fallback;
  int fieldCount = 0;

  bool deduped() const { return rawDeduped == "true"; }
  bool isWellFormed() const {
    return fieldCount >= minimumFields && (rawDeduped == "true" || rawDeduped == "false");
  }
  static Porcelain parse(std::string_view text);
};

// A refusal of the client: class, exit code and message.
struct ClientFailure {
  std::string errorClass;
  int exitCode = 0;
  std::string message;
};

// The class the client gives a failing exit status that names none.
std::string exitStatusClass(int exitStatus);

enum class DataRecord { deliveryOpen, failedDeliveries, destinations };

// The envelope rule: the data record (checked against its key table) when
// the run succeeded, else the client's failure.
[[nodiscard]] std::expected<delivery::JSONValue::Object, ClientFailure> envelopeRule(
    int exitStatus, std::string_view stdoutText, DataRecord record);

// The outbox listing rule followed by the outbox profile rule: the set of
// profile ids owed delivery.
[[nodiscard]] std::expected<std::set<std::string>, ClientFailure> outboxProfileIds(
    const delivery::JSONValue::Object& data);

}  // namespace klovi::cli::testing
