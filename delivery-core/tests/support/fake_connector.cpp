/*
 * Turns script words into steps and plays them back as delivery outcomes. Parsing splits a word at
 * its colons, picks the kind by the first part and gives no step for malformed input. A delivery
 * records its request and takes its step under one lock, then builds the outcome from its own
 * copy. A landing leaves a ref in the placement, and openTarget builds its URL from the ref that a
 * receipt holds.
 */
#include "fake_connector.h"

#include <fmt/format.h>

#include <charconv>

namespace klovi::delivery {

namespace {

// Splits at ":" into at most three parts; the third keeps any further ":".
std::vector<std::string_view> splitWord(std::string_view word) {
  std::vector<std::string_view> parts;
  // "failure:x:a:b" gives "failure", "x" and "a:b". A word without a colon gives one part, so the
  // result is never empty and the caller may read parts[0] unchecked. The parts are views into the
  // caller's text.
  while (parts.size() < 2) {
    const auto colon = word.find(':');
    if (colon == std::string_view::npos) break;
    parts.push_back(word.substr(0, colon));
    word.remove_prefix(colon + 1);
  }
  parts.push_back(word);
  return parts;
}

// A decimal 64-bit integer with an optional sign, nothing else.
std::optional<int64_t> parseSeconds(std::string_view text) {
  // from_chars accepts a minus but not a plus, so the plus is removed by hand. Without the second
  // check "+-5" would then pass as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text such as "5s", and the error code catches values that do
  // not fit in 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool operator==(const FakeConnector::Step& a, const FakeConnector::Step& b) {
  // Past this point the kinds are equal, so only the fields that mean something for that kind are
  // compared.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case FakeConnector::Step::Kind::failure:
      return a.errorClass_ == b.errorClass_ && a.message_ == b.message_;
    case FakeConnector::Step::Kind::stall:
      return a.seconds_ == b.seconds_;
    case FakeConnector::Step::Kind::delivered:
      return true;
  }
  return false;
}

std::optional<FakeConnector::Step> FakeConnector::Step::parse(std::string_view word) {
  const std::vector<std::string_view> parts = splitWord(word);
  // Tested before the size check because this word is complete without a colon; any further parts
  // are ignored.
  if (parts[0] == "delivered") return delivered();
  if (parts.size() < 2) return std::nullopt;
  if (parts[0] == "failure") {
    const std::optional<DeliveryErrorClass> errorClass = parseDeliveryErrorClass(parts[1]);
    if (!errorClass) return std::nullopt;
    // "failure:x:" has an empty third part and so gives an empty message; the default text is used
    // only when the second colon is missing.
    if (parts.size() == 3) return failure(*errorClass, std::string(parts[2]));
    return failure(*errorClass, fmt::format("scripted {} failure", parts[1]));
  }
  if (parts[0] == "stall") {
    const std::optional<int64_t> seconds = parseSeconds(parts[1]);
    if (!seconds) return std::nullopt;
    return stall(*seconds);
  }
  return std::nullopt;
}

FakeConnector::FakeConnector(std::vector<Step> script, CapabilitySet capabilities,
                             ProfileValidation validation)
    : script_(script.empty() ? std::vector<Step>{Step::delivered()} : std::move(script)),
      capabilities_(std::move(capabilities)),
      profileValidation_(std::move(validation)) {}

CapabilitySet FakeConnector::allOperations() {
  return {DeliveryCapability::create, DeliveryCapability::append,
          DeliveryCapability::anchoredReplace, DeliveryCapability::targetedUpdate};
}

ProfileValidation FakeConnector::validate(const DestinationProfile&) const {
  return profileValidation_;
}

DeliveryOutcome FakeConnector::deliver(const DeliveryRequest& request, const NoteArtifact& artifact,
                                       const DestinationProfile&, const DeliveryContext&) {
  // Step has no default constructor, so it starts as a placeholder that the locked block
  // overwrites.
  Step step = Step::delivered();
  {
    std::lock_guard<std::mutex> hold(mu_);
    receivedRequests_.push_back(request);
    // The cursor keeps counting past the end and only the index is capped: with two steps,
    // deliveries play 0, 1, 1 and so on.
    step = script_[std::min(cursor_, script_.size() - 1)];
    ++cursor_;
  }
  switch (step.kind()) {
    case Step::Kind::failure:
      return DeliveryOutcome::failed(DeliveryError(step.errorClass(), step.message()));
    case Step::Kind::stall:
      // Reports the overrun at once: a test double never waits.
      return DeliveryOutcome::failed(
          DeliveryError(DeliveryErrorClass::timeout,
                        fmt::format("connector deadline expired after {}s", step.seconds()), true));
    case Step::Kind::delivered:
      break;
  }
  DeliveryPlacement placement;
  placement.externalRef.emplace("ref", JSONValue::string("fake:" + artifact.artifactId));
  return DeliveryOutcome::delivered(std::move(placement));
}

std::expected<OpenAction, DeliveryError> FakeConnector::openTarget(
    const DeliveryReceipt& receipt, const DestinationProfile&) const {
  // A receipt without an externalRef, one without a ref key and one whose ref is not a string all
  // fall through to the same notFound error.
  if (receipt.externalRef) {
    const auto it = receipt.externalRef->find("ref");
    if (it != receipt.externalRef->end()) {
      if (const std::string* ref = it->second.stringValue()) {
        return OpenAction{"fake://open?ref=" + *ref, std::nullopt};
      }
    }
  }
  return std::unexpected(DeliveryError(
      DeliveryErrorClass::notFound, "receipt " + receipt.receiptId + " has no landing ref", false));
}

std::vector<DeliveryRequest> FakeConnector::receivedRequests() const {
  // The copy is made while the lock is held, so a caller never reads the vector while a delivery
  // is growing it.
  std::lock_guard<std::mutex> hold(mu_);
  return receivedRequests_;
}

std::size_t FakeConnector::cursor() const {
  std::lock_guard<std::mutex> hold(mu_);
  return cursor_;
}

}  // namespace klovi::delivery
