#include "klovi/delivery/core/delivery_request.h"

#include "klovi/delivery/core/json.h"

namespace klovi::delivery {

std::expected<DeliveryRequest, DecodeFailure> DeliveryRequest::decode(const ObjectReader& reader) {
  DeliveryRequest request;
  auto operation = reader.enumeration<DeliveryOperation>("operation", parseDeliveryOperation);
  if (!operation) return std::unexpected(std::move(operation).error());
  request.operation = *operation;

  auto hint = reader.optionalRecord<TargetHint>("target_hint");
  if (!hint) return std::unexpected(std::move(hint).error());
  if (*hint) request.targetHint = std::move(**hint);

  auto force = reader.optionalBool("force");
  if (!force) return std::unexpected(std::move(force).error());
  request.force = force->value_or(false);

  auto payload = reader.optionalString("payload_markdown");
  if (!payload) return std::unexpected(std::move(payload).error());
  request.payloadMarkdown = std::move(*payload);
  return request;
}

void DeliveryRequest::encode(ObjectWriter& writer) const {
  // The payload and the digests stay out on purpose: a request is journalled
  // inside receipts, which must never carry a note body.
  writer.setString("operation", std::string(rawValue(operation)));
  writer.setRecord("target_hint", targetHint);
  writer.setBool("force", force);
}

}  // namespace klovi::delivery
