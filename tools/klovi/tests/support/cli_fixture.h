// KloviTest: a gtest fixture over a Sandbox with the helper verbs the
// program's tests share: write a destinations document, store an artifact,
// count ledger lines, read the answers through the application's own
// rules (app-core's DeliveryAnswers), as its delivery client reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/delivery/delivery_answers.h"
#include "klovi/delivery/core/schema_codec.h"
#include "support/sandbox.h"

namespace klovi::cli::testing {

using app::DeliveryAnswers;
using app::DeliveryPorcelain;
using app::OutboxListing;

// One of DeliveryAnswers' readers of a --json answer (destinations,
// openAction, outboxListing).
template <typename Record>
using AnswerReader = std::expected<Record, app::DeliveryClientError> (*)(std::int32_t,
                                                                         std::string_view,
                                                                         std::string_view);

// An answer is one canonical line: what it parses to encodes back to
// exactly its bytes.
inline void expectCanonicalLine(const std::string& out) {
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.back(), '\n');
  auto value = delivery::SchemaCodec::parseValue(std::string_view(out).substr(0, out.size() - 1));
  ASSERT_TRUE(value.has_value()) << out.substr(0, 200);
  auto again = delivery::SchemaCodec::encodeLine(*value);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again + "\n", out);
}

class KloviTest : public ::testing::Test {
 protected:
  // A markdown_folder profile entry (JSON text) delivering into `folder`.
  static std::string folderProfile(const std::string& id, const std::string& folder,
                                   const std::string& extraConfig = "") {
    return R"({"profile_id":")" + id + R"(","connector":"markdown_folder","display_name":")" + id +
           R"(","config":{"folder_path":")" + folder + "\"" + extraConfig + "}}";
  }

  // Writes destinations.json with `profiles` (JSON texts) and `defaults`.
  void writeDestinations(
      const std::vector<std::string>& profiles,
      const std::string& defaults = R"({"meeting":"notes","quick-note":"notes"})") {
    std::string list;
    for (const std::string& profile : profiles) list += (list.empty() ? "" : ",") + profile;
    sandbox_.write("destinations.json",
                   R"({"v":1,"profiles":[)" + list + R"(],"defaults":)" + defaults + "}");
  }

  // The usual setup: a "notes" folder profile as the default of every kind.
  void useNotesFolder() {
    sandbox_.makeDirectory("notes");
    writeDestinations({folderProfile("notes", sandbox_.path("notes"))});
  }

  void createArtifact(const std::string& id, const std::string& markdown,
                      const std::string& kind = "meeting", const std::string& title = "Standup") {
    Answer run = sandbox_.klovi({"artifact", "create", "--id=" + id, "--kind=" + kind, "--markdown",
                                 "-", "--title=" + title, "--id-only"},
                                markdown);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out, id + "\n");
  }

  // `klovi deliver` as the application calls it.
  Answer deliver(const std::string& artifactId, const std::string& operation,
                 const std::string& to = "", const std::string& targetNote = "") {
    std::vector<std::string> args{"deliver", artifactId, "--operation=" + operation,
                                  "--target-note=" + targetNote, "--porcelain"};
    if (!to.empty()) args.push_back("--to=" + to);
    return sandbox_.klovi(args);
  }

  std::vector<std::string> ledgerLines() const {
    std::string text = Sandbox::read(sandbox_.receiptsPath());
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  // The outbox as the client reads it; fails the test when refused.
  OutboxListing failedListing() {
    Answer run = sandbox_.klovi({"deliveries", "list", "--failed", "--json"});
    expectCanonicalLine(run.out);
    auto listing = DeliveryAnswers::outboxListing(run.status, run.out);
    EXPECT_TRUE(listing.has_value()) << run.out << run.err;
    return listing ? *listing : OutboxListing{};
  }

  Sandbox sandbox_;
};

// A ledger line's text member; "<absent>" when it has none.
inline std::string text(const delivery::JSONValue::Object& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->second.stringValue()) return "<absent>";
  return *it->second.stringValue();
}

}  // namespace klovi::cli::testing
