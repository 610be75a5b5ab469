/*
 * Builds the one-line JSON answers and writes them to a stream. writeEnvelope takes its text from
 * successEnvelope and, when that yields none, turns to writeFailureEnvelope, which writes through
 * writeObject. An answer is encoded and measured in full before the stream is touched, so a
 * refused one leaves no partial line ahead of the failure envelope.
 */
#include "envelope.h"

#include <string>
#include <utility>

#include "klovi/delivery/core/schema_codec.h"

namespace klovi::cli {

using delivery::JSONValue;

namespace {

void writeObject(std::ostream& out, const JSONValue::Object& object) {
  auto line = delivery::SchemaCodec::encodeLine(object);
  if (!line) {
    // Only a non-finite number fails to encode, and no answer holds one; an
    // answer that cannot be written must still be a failure envelope.
    out << R"({"error":{"class":"other","message":"answer cannot be encoded"},"ok":false,"v":1})"
        << '\n';
    return;
  }
  out << *line << '\n';
}

}  // namespace

std::optional<std::string> successEnvelope(JSONValue::Object data) {
  JSONValue::Object envelope;
  envelope.emplace("v", JSONValue::integer(1));
  envelope.emplace("ok", JSONValue::boolean(true));
  envelope.emplace("data", JSONValue::object(std::move(data)));
  auto line = delivery::SchemaCodec::encodeLine(envelope);
  // The + 1 counts the line feed the caller adds: a line of 65535 bytes fits, one of 65536 does
  // not.
  if (!line || line->size() + 1 > kMaxAnswerBytes) return std::nullopt;
  return std::move(*line);
}

bool writeEnvelope(std::ostream& out, JSONValue::Object data) {
  auto line = successEnvelope(std::move(data));
  if (!line) {
    writeFailureEnvelope(
        out, delivery::DeliveryError(delivery::DeliveryErrorClass::other,
                                     "the answer does not fit the 65536-byte answer limit"));
    // A failure envelope is already on the stream, so a caller that sees false must not write a
    // second one.
    return false;
  }
  out << *line << '\n';
  return true;
}

void writeFailureEnvelope(std::ostream& out, const delivery::DeliveryError& error) {
  JSONValue::Object wire;
  wire.emplace("class", JSONValue::string(std::string(rawValue(error.errorClass))));
  wire.emplace("message", JSONValue::string(error.message));
  JSONValue::Object envelope;
  envelope.emplace("v", JSONValue::integer(1));
  envelope.emplace("ok", JSONValue::boolean(false));
  envelope.emplace("error", JSONValue::object(std::move(wire)));
  writeObject(out, envelope);
}

}  // namespace klovi::cli
