/*
 * Checks the data a delivery connector receives and hands back, and the behaviour it inherits when
 * it overrides nothing optional. Requests and open actions go through SchemaCodec::encodeLine and
 * come back through decodeText, so the tests pin both the exact JSON text and what survives a
 * round trip. A connector with just its mandatory overrides then shows the base class defaults.
 * The last tests feed scripted or seeded random sources into DeliveryContext::token to fix how
 * 64-bit draws become characters.
 */
#include "klovi/delivery/core/destination_connector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>

#include "klovi/delivery/core/json.h"
#include "klovi/delivery/core/schema_codec.h"
#include "klovi/platform/random.h"
#include "klovi/platform/seeded_random.h"
#include "support/delivery_values.h"

namespace klovi::delivery {
namespace {

// Parses the text as one JSON value and reads a T from its root inside the visit callback, so the
// reader is used just while the decoder is visiting. A parse or field failure comes back as the
// DecodeFailure of the same expected.
template <typename T>
[[nodiscard]] std::expected<T, DecodeFailure> decodeText(std::string_view text) {
  LineDecoder decoder;
  return decoder.visit(text, [](const ValueReader& root) { return root.readRecord<T>(); });
}

TEST(DeliveryRequestJsonTest, EncodingLeavesThePayloadAndDigestsOut) {
  DeliveryRequest request;
  request.operation = DeliveryOperation::targetedUpdate;
  request.targetHint.notePath = "Meetings/a.md";
  request.targetHint.anchorMarker = "/audio/a.m4a";
  request.force = true;
  request.payloadMarkdown = "## Summary\nsecret body";
  request.knownBlockDigests = std::map<std::string, std::string>{{"b1", "d1"}};

  // The literal below also fixes the layout: keys are in sorted order at both levels and unset
  // members are left out.
  const auto line = SchemaCodec::encodeLine(request);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"force":true,"operation":"targeted_update","target_hint":)"
                   R"({"anchor_marker":"/audio/a.m4a","note_path":"Meetings/a.md"}})");

  const auto back = decodeText<DeliveryRequest>(*line);
  ASSERT_TRUE(back);
  // The two fields dropped by the encoder are reset here, so the comparison still proves that
  // every other field survives the round trip.
  DeliveryRequest expected = request;
  expected.payloadMarkdown.reset();
  expected.knownBlockDigests.reset();
  EXPECT_EQ(*back, expected);
}

TEST(DeliveryRequestJsonTest, DecodesWithDefaultsAndRefusesWhatItCannotRead) {
  // With the operation given as create, all other members fall back to their defaults. Equality
  // with a fresh DeliveryRequest also pins create as the default operation of the struct.
  const auto minimal = decodeText<DeliveryRequest>(R"({"operation":"create"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, DeliveryRequest{});

  // Decoding is wider than encoding: a payload is accepted here although encodeLine never writes
  // one, and the unknown key "extra" is ignored.
  const auto withPayload = decodeText<DeliveryRequest>(
      R"({"operation":"targeted_update","payload_markdown":"body","extra":1,"force":false})");
  ASSERT_TRUE(withPayload);
  EXPECT_EQ(withPayload->payloadMarkdown, "body");
  // An explicit null reads the same as a missing hint, whereas the array in the table below is a
  // type mismatch.
  EXPECT_EQ(decodeText<DeliveryRequest>(R"({"operation":"append","target_hint":null})")->targetHint,
            TargetHint{});

  // Pairs a refused document with its failure kind. An absent operation is keyNotFound, a string
  // that is no known operation is dataCorrupted, and a value of the wrong JSON type is
  // typeMismatch. Spelling is exact, so neither "Create" nor the C++ enumerator name
  // "anchoredReplace" is read.
  struct Bad {
    const char* json;
    DecodeFailure::Kind kind;
  };
  for (const Bad& bad : std::vector<Bad>{
           {R"({"force":true})", DecodeFailure::Kind::keyNotFound},
           {R"({"operation":"Create"})", DecodeFailure::Kind::dataCorrupted},
           {R"({"operation":"anchoredReplace"})", DecodeFailure::Kind::dataCorrupted},
           {R"({"operation":"create","force":"yes"})", DecodeFailure::Kind::typeMismatch},
           {R"({"operation":"create","target_hint":[]})", DecodeFailure::Kind::typeMismatch},
       }) {
    const auto decoded = decodeText<DeliveryRequest>(bad.json);
    ASSERT_FALSE(decoded) << bad.json;
    EXPECT_EQ(decoded.error().kind, bad.kind) << bad.json;
  }
}

TEST(OpenActionJsonTest, WritesRevealPathOnlyWhenSet) {
  EXPECT_EQ(*SchemaCodec::encodeLine(OpenAction{"obsidian://open?path=a", std::nullopt}),
            R"({"url":"obsidian://open?path=a"})");
  const OpenAction both{"file:///n/a.md", "/n/a.md"};
  const auto line = SchemaCodec::encodeLine(both);
  EXPECT_EQ(*line, R"({"reveal_path":"/n/a.md","url":"file:///n/a.md"})");
  EXPECT_EQ(*decodeText<OpenAction>(*line), both);
  // The url is the required member; a reveal path alone does not make an action.
  EXPECT_FALSE(decodeText<OpenAction>(R"({"reveal_path":"/x"})"));
}

// A connector that answers only the six required operations.
class MinimalConnector final : public DestinationConnector {
 public:
  ConnectorType type() const override { return ConnectorType::markdownFolder; }
  int64_t connectorVersion() const override { return 3; }
  CapabilitySet capabilities() const override { return {DeliveryCapability::create}; }
  ProfileValidation validate(const DestinationProfile&) const override {
    return ProfileValidation::valid();
  }
  DeliveryOutcome deliver(const DeliveryRequest&, const NoteArtifact&, const DestinationProfile&,
                          const DeliveryContext&) override {
    return DeliveryOutcome::delivered({});
  }
  [[nodiscard]] std::expected<OpenAction, DeliveryError> openTarget(
      const DeliveryReceipt&, const DestinationProfile&) const override {
    return OpenAction{"x://", std::nullopt};
  }
};

TEST(DestinationConnectorTest, UnansweredOperationsTakeTheContractDefaults) {
  MinimalConnector connector;
  const auto artifact = testing::makeArtifact("a");
  const auto profile = testing::makeProfile("p", ConnectorType::markdownFolder);
  const DeliveryContext context{{}, platform::TimeZone::utc(), [] { return std::string("t"); }};
  EXPECT_EQ(connector.probe({}, artifact, profile, context), DeliveryProbe::indeterminate());
  EXPECT_EQ(connector.plannedCreatePath({}, artifact, profile, context), std::nullopt);
  EXPECT_TRUE(connector.probeIsAuthoritative());
  // Persisted or compared claims depend on this literal, so a change of the default shows up here
  // first.
  EXPECT_EQ(connector.claimKey(), "path");
  EXPECT_EQ(connector.failureFallback(DeliveryError(DeliveryErrorClass::permission, "x")),
            std::nullopt);
  EXPECT_FALSE(connector.probeEvidenceIdentifiesArtifact());
  EXPECT_EQ(connector.retryHandoff(), std::nullopt);
  // The callback would return true if asked, so the flag staying false shows that the default
  // never consults it.
  bool asked = false;
  connector.releaseLandedChains({}, [&](std::string_view, std::string_view) {
    asked = true;
    return true;
  });
  EXPECT_FALSE(asked);
  // The non-virtual-looking names report what the overrides type() and connectorVersion() answer,
  // here markdownFolder and 3.
  EXPECT_EQ(connector.connectorType(), ConnectorType::markdownFolder);
  EXPECT_EQ(connector.version(), 3);
}

// Hands out the given 64-bit values as Random::next64 reads them back:
// each fill of 8 bytes is one word in the machine's byte order.
class ScriptedRandom final : public platform::Random {
 public:
  explicit ScriptedRandom(std::vector<std::uint64_t> values) : values_(std::move(values)) {}
  void fill(std::span<std::uint8_t> out) override {
    // The copy below writes 8 bytes, so a request of another size stops here before memory is
    // touched. ASSERT_EQ returns from fill alone; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(out.size(), 8u);
    // Once the script runs out, a draw that is always accepted, so a wrong
    // mapping shows up as a wrong token instead of an endless loop.
    const std::uint64_t v = next_ < values_.size() ? values_[next_++] : ~0ULL;
    std::memcpy(out.data(), &v, sizeof v);
  }

 private:
  std::vector<std::uint64_t> values_;
  std::size_t next_ = 0;
};

TEST(DeliveryContextTest, TokenMapsDrawsWithoutBiasAndRejectsTheLowSliver) {
  // 2^64 mod 62 = 16: a draw whose product's low half is below 16 would
  // favour the low indices and is drawn again. 0 and 2^63 (product 31 * 2^64)
  // are such draws; 1 is the first index-0 draw, 2^63 + 1 maps to index 31.
  const std::uint64_t half = 1ULL << 63;
  // Nine draws yield six characters: 0 is rejected, 1 gives index 0 (A), 2^63 is rejected, 2^63 +
  // 1 gives 31 (f), the largest value gives 61 (9), two more give f, 0 is rejected, and the last
  // gives f. The alphabet order is therefore A-Z, a-z, 0-9.
  ScriptedRandom random({0, 1, half, half + 1, ~0ULL, half + 1, half + 1, 0, half + 1});
  EXPECT_EQ(DeliveryContext::token(random), "Af9fff");
}

TEST(DeliveryContextTest, TokensAreSixAsciiLettersOrDigitsAndVary) {
  std::set<std::string> seen;
  // A fixed seed keeps the run repeatable, so the uniqueness check below cannot fail by chance on
  // some runs.
  platform::SeededRandom random(20240305);
  for (int i = 0; i < 50; ++i) {
    const std::string token = DeliveryContext::token(random);
    ASSERT_EQ(token.size(), 6u);
    for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << token;
    seen.insert(token);
  }
  // 50 draws from 62^6 values: a repeat means the draws are not independent.
  EXPECT_EQ(seen.size(), 50u);

  // Two generators with equal seeds must give equal tokens, which shows that the token depends on
  // the passed source and not on a clock or hidden state.
  platform::SeededRandom a(7);
  platform::SeededRandom b(7);
  EXPECT_EQ(DeliveryContext::token(a), DeliveryContext::token(b));
}

}  // namespace
}  // namespace klovi::delivery
