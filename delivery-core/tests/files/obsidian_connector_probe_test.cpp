/*
 * Checks how the connector judges, from the notes alone, whether an earlier delivery took place,
 * and how it turns a receipt into a link that opens the note. The tests put notes into a vault and
 * compare the probe's answer: delivered with a placement, not delivered, or indeterminate when the
 * notes prove neither. Expected placements name the path where the body was found, which may
 * differ from the one requested.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "klovi/delivery/files/obsidian_connector.h"
#include "support/outcome_matchers.h"
#include "support/vault_fixture.h"

namespace klovi::delivery {
namespace {

using testing::notePathHint;
using testing::placementAt;
using testing::request;
using Kind = DeliveryProbe::Kind;

class ObsidianProbeTest : public testing::VaultFixture {
 protected:
  // A rescue differs from a plain landing only by its fallback field, so a copy found in the inbox
  // has to be reported with it set.
  DeliveryPlacement inInbox(const std::string& name) {
    DeliveryPlacement placement = placementAt(inVault("inbox/" + name));
    placement.fallback = "inbox";
    return placement;
  }

  NoteArtifact block_ = testing::note("Rec", "BLOCK");
};

TEST_F(ObsidianProbeTest, CreateAndAppendAreJudgedByTheirNotes) {
  const DeliveryRequest planned =
      request(DeliveryOperation::create, notePathHint(inVault("n/A.md")));
  // Without a note path there is nowhere to look, so the answer stays open. With one, a missing
  // note is enough to say the body was not delivered.
  EXPECT_EQ(probe(request(DeliveryOperation::create), block_), DeliveryProbe::indeterminate());
  EXPECT_EQ(probe(planned, block_), DeliveryProbe::notDelivered());
  put("n/A.md", "user's own\n");
  // The user's note holds the planned name, so the body sits under the numbered name beside it,
  // and the probe must report that path.
  put("n/A-2.md", "BLOCK");
  EXPECT_EQ(probe(planned, block_), DeliveryProbe::delivered(placementAt(inVault("n/A-2.md"))));

  const DeliveryRequest toLog = request(DeliveryOperation::append, notePathHint(inVault("Log.md")));
  put("Log.md", "x\n\n- 09:05 call Bob\n");
  EXPECT_EQ(probe(toLog, testing::quickNote("- 09:05 call Bob")), DeliveryProbe::indeterminate())
      << "the appended entry would have carried its day";
  put("Log.md", "x\n\n- 2026-03-07 09:05 call Bob\n");
  EXPECT_EQ(probe(toLog, testing::quickNote("- 09:05 call Bob")),
            DeliveryProbe::delivered(placementAt(inVault("Log.md"))));

  // Nothing outside the vault counts, even a perfect copy.
  std::filesystem::create_directories(scratch_ / "outside");
  scratch_.write("outside/A.md", "BLOCK");
  EXPECT_EQ(
      probe(request(DeliveryOperation::create, notePathHint(root_ + "/outside/A.md")), block_),
      DeliveryProbe::indeterminate());
  // The body still sits in n/A-2.md, but a profile without a vault path gives the probe no vault
  // to judge by.
  EXPECT_EQ(connector_.probe(planned, block_, testing::profileWith(ConnectorType::obsidian, {}),
                             context_),
            DeliveryProbe::indeterminate());
}

TEST_F(ObsidianProbeTest, AnchoredReplaceFollowsTheMarkerAndTheInbox) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> notes;  // vault-relative path -> text
    DeliveryProbe answer;
  };
  // A marker still waiting in one note means nothing was delivered. With several holders, or with
  // the named note gone and no marker left, the inbox decides, and exactly one copy must match.
  // The match includes the closing line feed, so r2.md with a bare "BLOCK" is not counted. When
  // N.md exists and no note has the marker, delivery appends to N.md, so an inbox copy proves
  // nothing.
  const std::vector<Case> cases = {
      {"marker still waits", {{"N.md", "a <!-- m --> b"}}, DeliveryProbe::notDelivered()},
      {"body in the note",
       {{"N.md", "a BLOCK b"}},
       DeliveryProbe::delivered(placementAt(inVault("N.md")))},
      {"marker moved elsewhere",
       {{"N.md", "a"}, {"O.md", "<!-- m -->"}},
       DeliveryProbe::notDelivered()},
      {"ambiguous, rescued once",
       {{"N.md", "a"}, {"O.md", "<!-- m -->"}, {"P.md", "<!-- m -->"}, {"inbox/r1.md", "BLOCK\n"}},
       DeliveryProbe::delivered(inInbox("r1.md"))},
      {"ambiguous, no rescue",
       {{"N.md", "a"}, {"O.md", "<!-- m -->"}, {"P.md", "<!-- m -->"}},
       DeliveryProbe::indeterminate()},
      {"note without marker, none anywhere",
       {{"N.md", "a"}, {"inbox/r1.md", "BLOCK\n"}},
       DeliveryProbe::indeterminate()},
      {"note gone, marker in another", {{"O.md", "<!-- m -->"}}, DeliveryProbe::notDelivered()},
      {"note gone, rescued once",
       {{"inbox/r1.md", "BLOCK\n"}, {"inbox/r2.md", "BLOCK"}},
       DeliveryProbe::delivered(inInbox("r1.md"))},
      {"note gone, rescued twice",
       {{"inbox/r1.md", "BLOCK\n"}, {"inbox/r2.md", "BLOCK\n"}},
       DeliveryProbe::indeterminate()},
      {"note gone, nothing", {}, DeliveryProbe::indeterminate()},
  };
  for (const Case& c : cases) {
    // Each row needs an empty vault, because a marker or rescue left by the row before would
    // change the answer.
    std::filesystem::remove_all(vault_);
    std::filesystem::create_directories(vault_);
    for (const auto& [path, text] : c.notes) put(path, text);
    EXPECT_EQ(probe(anchored(inVault("N.md"), "m"), block_), c.answer) << c.name;
  }

  // A rescued copy behind a symbolic link is not the rescue.
  std::filesystem::remove_all(vault_);
  std::filesystem::create_directories(vault_ + "/inbox");
  scratch_.write("elsewhere.md", "BLOCK\n");
  // Name and text are those of a valid rescue, so only the link can rule it out.
  std::filesystem::create_symlink(root_ + "/elsewhere.md", vault_ + "/inbox/r1.md");
  EXPECT_EQ(probe(anchored(inVault("N.md"), "m"), block_), DeliveryProbe::indeterminate());
}

TEST_F(ObsidianProbeTest, OpenTargetIsAnObsidianLinkWithEverySeparatorEscaped) {
  DeliveryReceipt receipt;
  receipt.receiptId = "R9";
  receipt.externalRef = JSONValue::Object{{"path", JSONValue::string("/Users/a/My Vault/Note.md")}};
  EXPECT_EQ(connector_.openTarget(receipt, profile()),
            (OpenAction{"obsidian://open?path=%2FUsers%2Fa%2FMy%20Vault%2FNote.md",
                        "/Users/a/My Vault/Note.md"}));
  // The capital U with umlaut becomes its two UTF-8 bytes, C3 9C. A bare & would end the path
  // value early, so it is escaped as well.
  receipt.externalRef = JSONValue::Object{{"path", JSONValue::string("/v/\u00dcber & co?.md")}};
  EXPECT_EQ(connector_.openTarget(receipt, profile())->url,
            "obsidian://open?path=%2Fv%2F%C3%9Cber%20%26%20co%3F.md");

  receipt.externalRef.reset();
  EXPECT_EQ(connector_.openTarget(receipt, profile()).error(),
            DeliveryError(DeliveryErrorClass::notFound, "receipt R9 has no landing path", false));
}

}  // namespace
}  // namespace klovi::delivery
