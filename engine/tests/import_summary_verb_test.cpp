// The summary step of `klovi-engine import apply`, run as a real child
// process: a loopback server plays an OpenAI-compatible local model server
// and a small generated GGUF model plays the on-device model. The tests
// read the summarizing breadcrumb, the note with its summary or failure
// block, the summary-failure sidecar in the state folder, the usage line,
// the artifact's structured facts and the recovery breadcrumb.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gguf_model_writer.h"
#include "import_sandbox.h"
#include "klovi/json/writer.h"
#include "klovi/testing/loopback_server.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::engine {
namespace {

namespace fs = std::filesystem;
using json::JSONValue;
using klovi::testing::LoopbackServer;
using testing::ImportSandbox;
using testing::ProcessResult;
using testing::readFile;

// The hash serves twice in installOnDeviceModel: as the name of the snapshot folder and as the
// content of refs/main. Both uses must agree, because the hub cache finds the files of a branch by
// reading its commit from refs.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
// Two cues, and the tests lean on their exact words: the engine must report 2 segments, the
// delivered note must end in "Thursday.", and the request to the model server must carry the first
// sentence.
const std::string kCaptions =
    "1\n00:00:01,000 --> 00:00:05,000\nAna: We will ship the new release on Friday after the "
    "review.\n\n2\n00:00:09,000 --> 00:00:12,000\nBob: Anna will write the migration guide by "
    "Thursday.\n";
// The quotes repeat the two caption sentences word for word, without the speaker names. Changing
// kCaptions means changing them here too.
const std::string kDecisions =
    R"({"decisions":[{"statement":"Ship the release on Friday","confidence":"high",)"
    R"("evidence":[{"quote":"We will ship the new release on Friday after the review."}]}],)"
    R"("action_items":[{"task":"Write the migration guide","owner":"Anna","due_text":"by )"
    R"(Thursday","evidence":[{"quote":"Anna will write the migration guide by Thursday."}]}]})";

// Wraps `content` as the assistant message of a chat completion. appendString supplies the
// quotation marks around the content as well as the escapes, which is why the raw strings on both
// sides have none. That lets kDecisions, itself JSON, travel as a plain string value.
std::string chatAnswer(const std::string& content) {
  std::string escaped;
  json::appendString(escaped, content, json::WritePolicy::canonical());
  return R"({"choices":[{"message":{"role":"assistant","content":)" + escaped +
         R"(},"finish_reason":"stop"}]})";
}

// Counts the places where `piece` starts in `text`. The search goes on one character after the
// last hit, so overlapping hits count separately: "aa" is found twice in "aaa".
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t found = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++found;
  }
  return found;
}

// Each test gets a new fixture, and so its own folders, its own server and a request counter at
// zero. A test first sets up the server, the model or box_.settings and then calls apply(),
// because the child's environment is built from the settings at that moment.
class ImportSummaryVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox switches the summary off by default. Erasing the entry leaves the variable out
    // of the child's environment altogether, so these tests run with the engine's own default.
    box_.settings.erase("SUMMARIZE_ENABLED");
    box_.write("in/weekly.srt", kCaptions);
  }

  // The local model server answers the chat requests with `answers` in
  // turn, the last one again and again.
  void serve(std::vector<std::pair<int, std::string>> answers) {
    // The handler keeps a copy of `answers`, since the parameter is gone by the time a request
    // comes in. With two answers, requests one, two and three get the indexes 0, 1 and 1. The list
    // must hold at least one answer, because size() - 1 would wrap round on an empty one.
    server_.server().Post(
        "/v1/chat/completions", [this, answers](const httplib::Request&, httplib::Response& res) {
          const auto& [status, body] = answers[std::min(next_++, answers.size() - 1)];
          res.status = status;
          res.set_content(body, "application/json");
        });
    server_.start();
    box_.settings["OLLAMA_ENDPOINT"] = server_.url("");
  }

  // A small on-device model, complete in the hub cache, that says " a"
  // until its budget is spent.
  void installOnDeviceModel() {
    // The path follows the layout of the Hugging Face hub cache, where the model test/tiny-model
    // lies in models--test--tiny-model. It sits below the folder that the child gets as HOME, so
    // the cache of the real user plays no part.
    const std::string repo = box_.path("home/.cache/huggingface/hub/models--test--tiny-model");
    fs::create_directories(repo + "/snapshots/" + kCommit);
    fs::create_directories(repo + "/refs");
    box_.write("home/.cache/huggingface/hub/models--test--tiny-model/refs/main",
               std::string(kCommit) + "\n");
    summarize::testing::GgufModelSpec spec;
    spec.behaviour = summarize::testing::GgufModelSpec::Behaviour::kNeverStops;
    // The writer answers an empty string on success. ASSERT_EQ only leaves this helper, not the
    // calling test, so after a failure LLM_MODEL_OVERRIDE stays unset and the test runs on to its
    // own checks.
    ASSERT_EQ(summarize::testing::writeGgufModel(
                  repo + "/snapshots/" + kCommit + "/model-Q4_0.gguf", spec),
              "");
    box_.settings["LLM_MODEL_OVERRIDE"] = "test/tiny-model";
  }

  // Imports in/weekly.srt in the sandbox root, from which the relative input path is resolved.
  // `destination` is put into the manifest as it stands, so it must be a complete JSON object,
  // while `marker` is the bare text and gets its quotation marks here. A second call overwrites
  // m.json.
  ProcessResult apply(const std::string& destination = R"({"type":"inbox"})",
                      const std::string& marker = "IMPORT_1741064767_9") {
    const std::string manifest =
        box_.write("m.json", R"({"input_path":"in/weekly.srt","run_marker":")" + marker +
                                 R"(","destination":)" + destination + "}");
    return box_.import({"apply", manifest});
  }

  // Answers the ledger line only when there is exactly one. Otherwise the text says how many there
  // are, for instance "<2 lines>", so a search in it fails and the failure message shows the
  // reason. A test that runs the engine twice has to remove the ledger in between.
  std::string usageLine() {
    const auto lines = ImportSandbox::lines(box_.state() + "/usage.jsonl");
    return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
  }

  // The artifact file is named after the manifest's run marker, so `id` must be the marker that
  // was given to apply().
  std::string artifact(const std::string& id = "IMPORT_1741064767_9") {
    return readFile(box_.state() + "/delivery/artifacts/" + id + ".json");
  }

  ::klovi::testing::TempDir dir_;
  // Must stay below dir_: members are initialized in the order of their declaration, and the
  // sandbox creates its folders under dir_.path() at once.
  ImportSandbox box_{dir_.path()};
  LoopbackServer server_;
  // Requests answered so far; the handler in serve() uses it to choose the next answer.
  std::size_t next_ = 0;
};

TEST_F(ImportSummaryVerbTest, SummaryStandsAboveTheTranscriptFold) {
  serve({{200, chatAnswer("## Summary\n\nWe ship on Friday.")}});
  ProcessResult run = apply();
  ASSERT_EQ(run.status, 0) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  EXPECT_EQ(result.at("had_summary"), JSONValue::boolean(true));
  EXPECT_EQ(result.at("summary_status"), JSONValue::string("ok"));

  // The breadcrumb comes once, whole, after parsing and before the
  // summarizer's own lines.
  EXPECT_EQ(count(run.err, "klovi-import-phase: summarizing\n"), 1u) << run.err;
  // If the "parsed" line were missing, find would give npos, the largest value there is, and the
  // first comparison below would fail as it should.
  const std::size_t breadcrumb = run.err.find("klovi-import-phase: summarizing\n");
  EXPECT_LT(run.err.find("[import] parsed 2 segments (srt)\n"), breadcrumb);
  EXPECT_LT(breadcrumb, run.err.find("[import] summarize provider=ollama\n")) << run.err;

  const std::string note = readFile(ImportSandbox::text(result, "written"));
  const std::size_t summary = note.find("## Summary\n\nWe ship on Friday.");
  const std::size_t fold = note.find(
      "\n\n---\n\n<details>\n<summary>\xF0\x9F\x93\x9C Full transcript</summary>\n\n"
      "## \xF0\x9F\x8E\x99\xEF\xB8\x8F Transcript\n");
  ASSERT_NE(summary, std::string::npos) << note;
  ASSERT_NE(fold, std::string::npos) << note;
  EXPECT_LT(summary, fold);
  // The last caption words stand directly before the closing tag, which shows that the fold takes
  // in the transcript to its end.
  EXPECT_TRUE(note.ends_with("Thursday.\n\n\n\n</details>\n")) << note;

  // An ASSERT, because the next line reads the first request and there must be one.
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_NE(server_.requests()[0].body.find("ship the new release on Friday"), std::string::npos);
  const std::string usage = usageLine();
  EXPECT_NE(usage.find(R"("summary":"ok")"), std::string::npos) << usage;
  EXPECT_NE(usage.find(R"("summary_provider":"ollama","summary_model":"qwen3:8b")"),
            std::string::npos)
      << usage;
  EXPECT_NE(artifact().find(R"("summary_status":"ok")"), std::string::npos);
  // files() answers an empty list for a folder that does not exist, so this holds whether or not
  // the engine creates import-failures.
  EXPECT_TRUE(ImportSandbox::files(box_.state() + "/import-failures").empty());
}

TEST_F(ImportSummaryVerbTest, FailedSummaryLeavesTheSidecarAndStillDeliversTheNote) {
  // The only answer is repeated for further requests, so asking again cannot turn the failure into
  // a success. Status 429 is what must come out as the error class rate_limit below.
  serve({{429, R"({"error":{"message":"slow down"}})"}});
  // A marker destination needs a note that already holds its marker comment; the transcript then
  // goes into this note instead of a new one.
  box_.write("Vault/Meetings/Weekly.md", "# Weekly\n\n<!-- m-1 -->\n");
  ProcessResult run = apply(R"({"type":"marker","note_path":")" + box_.vault() +
                            R"(/Meetings/Weekly.md","marker_id":"m-1"})");
  // A failed summary does not fail the import: the status is 0, and the failure shows only in the
  // result line, the note, the sidecar, the ledger and the artifact.
  ASSERT_EQ(run.status, 0) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  EXPECT_EQ(result.at("had_summary"), JSONValue::boolean(false));
  EXPECT_EQ(result.at("summary_status"), JSONValue::string("failed"));
  const std::string notePath = box_.vault() + "/Meetings/Weekly.md";
  EXPECT_EQ(ImportSandbox::text(result, "written"), notePath);

  const std::string note = readFile(notePath);
  EXPECT_NE(note.find("## Summary\n\n> \xE2\x9A\xA0\xEF\xB8\x8F **Summarization failed**: provider "
                      "`ollama`, error class `rate_limit`\n>\n> _"),
            std::string::npos)
      << note;
  // The advice names the retry into this note, never a second import.
  EXPECT_NE(note.find(">\n> The transcript below is complete. Only the summary is missing. Check "
                      "the\n> provider's API key, network or quota, then retry it in the Klovi "
                      "app:\n"),
            std::string::npos)
      << note;
  EXPECT_NE(note.find("`klovi-retry-summary --run` on its sidecar in\n> the state folder's "
                      "`import-failures`. The summary lands in this note.\n\n---\n\n<details>"),
            std::string::npos)
      << note;
  EXPECT_EQ(note.find("import the same file again"), std::string::npos) << note;

  // The sidecar is named after the destination's marker and points at the
  // note.
  const std::string sidecar = box_.state() + "/import-failures/m-1.summary.failed";
  EXPECT_NE(run.err.find("[import] wrote summary-failure sidecar: " + sidecar + "\n"),
            std::string::npos)
      << run.err;
  const std::string written = readFile(sidecar);
  // The sidecar is written with spaces around its colons, unlike the compact usage line and
  // artifact, so the pieces searched for here must keep them. The audio file is null, as this
  // import starts from captions.
  for (std::string_view member : {R"("error_class" : "rate_limit")", R"("provider" : "ollama")",
                                  R"("marker_id" : "m-1")", R"("audio_file" : null)"}) {
    EXPECT_NE(written.find(member), std::string::npos) << member << "\n" << written;
  }
  std::string escapedNote;  // the sidecar escapes slashes
  // The path /a/b becomes \/a\/b, the form in which it stands in the sidecar.
  for (char c : notePath) escapedNote += c == '/' ? std::string("\\/") : std::string(1, c);
  EXPECT_NE(written.find("\"target_file\" : \"" + escapedNote + "\""), std::string::npos)
      << written;

  const std::string usage = usageLine();
  EXPECT_NE(usage.find(R"("summary":"failed")"), std::string::npos) << usage;
  EXPECT_NE(usage.find(R"("error_class":"rate_limit")"), std::string::npos) << usage;
  // The ledger, like the sidecar, goes by the destination's marker m-1. The artifact read in the
  // next line is still filed under the run marker IMPORT_1741064767_9.
  EXPECT_NE(usage.find(R"("marker":"m-1")"), std::string::npos) << usage;
  EXPECT_NE(artifact().find(R"("summary_error_class":"rate_limit")"), std::string::npos);
}

TEST_F(ImportSummaryVerbTest, QueuedImportWithAFailedSummaryNamesNoTarget) {
  serve({{401, R"({"error":{"message":"bad key"}})"}});
  // The profile "notes" belongs to the Apple Notes connector, for which the engine only queues the
  // delivery. No note path is known at that point, so the sidecar has a null target and goes by
  // the run marker.
  box_.useDestinations("notes");
  ProcessResult run = apply();
  ASSERT_EQ(run.status, 0) << run.err;
  const JSONValue::Object result = ImportSandbox::result(run);
  EXPECT_EQ(result.at("queued"), JSONValue::boolean(true));
  EXPECT_EQ(result.at("summary_status"), JSONValue::string("failed"));
  const std::string sidecar =
      readFile(box_.state() + "/import-failures/IMPORT_1741064767_9.summary.failed");
  EXPECT_NE(sidecar.find(R"("error_class" : "auth")"), std::string::npos) << sidecar;
  EXPECT_NE(sidecar.find(R"("target_file" : null)"), std::string::npos) << sidecar;
  EXPECT_NE(sidecar.find(R"("marker_id" : "IMPORT_1741064767_9")"), std::string::npos);
  const std::string usage = usageLine();
  EXPECT_NE(usage.find(R"("status":"queued","summary":"failed")"), std::string::npos) << usage;
  EXPECT_TRUE(ImportSandbox::files(box_.vault()).empty());
}

TEST_F(ImportSummaryVerbTest, OnDeviceModelWritesTheSummaryAfterTheServerFails) {
  // A 500 falls into the error class "other", which the fallback line below names in brackets.
  serve({{500, R"({"error":"overloaded"})"}});
  installOnDeviceModel();
  ProcessResult run = apply();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ImportSandbox::result(run).at("summary_status"), JSONValue::string("ok"));
  EXPECT_NE(run.err.find("[import] summarize: provider ollama failed (other); falling back to "
                         "local-mlx\n"),
            std::string::npos)
      << run.err;
  const std::string usage = usageLine();
  // The ledger keeps both sides of the fallback: the provider that failed, and the one that wrote
  // the summary together with its model.
  EXPECT_NE(usage.find(R"("summary_fallback_from":"ollama")"), std::string::npos) << usage;
  EXPECT_NE(usage.find(R"("summary_provider":"local-mlx","summary_model":"test/tiny-model")"),
            std::string::npos)
      << usage;
  const std::string note = readFile(ImportSandbox::text(ImportSandbox::result(run), "written"));
  // The generated model can only repeat " a", so this run of letters in the note must come from it
  // and not from the server.
  EXPECT_NE(note.find(" a a a"), std::string::npos);
  EXPECT_TRUE(ImportSandbox::files(box_.state() + "/import-failures").empty());
}

TEST_F(ImportSummaryVerbTest, DecisionsAndActionItemsGoIntoTheArtifact) {
  // The order matters: the engine asks for the summary first and for the decisions second, and the
  // server hands out its answers in that order.
  serve({{200, chatAnswer("## Summary\n\nThe release ships on Friday.")},
         {200, chatAnswer(kDecisions)}});
  box_.settings["STRUCTURED_NOTES_ENABLED"] = "1";
  box_.settings["KLOVI_SUMMARY_RECOVERY_FILE"] = box_.path("recovery.md");
  ProcessResult run = apply();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_TRUE(readFile(box_.path("recovery.md")).starts_with("## Summary\n\nThe release ships"));
  const std::string stored = artifact();
  EXPECT_NE(stored.find(R"("structured":{"insights":{)"), std::string::npos) << stored;
  EXPECT_NE(stored.find("Ship the release on Friday"), std::string::npos);
  EXPECT_NE(stored.find("Write the migration guide"), std::string::npos);
  const std::string usage = usageLine();
  EXPECT_NE(usage.find(R"("structured":{"status":"ok")"), std::string::npos) << usage;
}

TEST_F(ImportSummaryVerbTest, SkippedAndTemplatedSummariesInTheArtifact) {
  serve({{200, chatAnswer("## Summary\n\nWe ship on Friday.")}});
  box_.settings["STRUCTURED_NOTES_ENABLED"] = "1";
  box_.settings["SUMMARIZE_ENABLED"] = "0";
  ProcessResult skipped = apply(R"({"type":"inbox"})", "IMPORT_1_1");
  ASSERT_EQ(skipped.status, 0) << skipped.err;
  // A summary that is switched off leaves no breadcrumb at all, and the server is never asked,
  // although it is running and would answer.
  EXPECT_EQ(skipped.err.find("klovi-import-phase:"), std::string::npos);
  EXPECT_NE(usageLine().find(R"("structured":{"status":"skipped","reason":"summarize-disabled")"),
            std::string::npos)
      << usageLine();
  EXPECT_EQ(server_.requestCount(), 0u);

  // " 0" is no switch: the summary runs, with the template the run names.
  fs::remove(box_.state() + "/usage.jsonl");
  box_.settings["SUMMARIZE_ENABLED"] = " 0";
  // environment() drops empty values other than KLOVI_NOTES_DIR, so this removes the variable from
  // the child's environment instead of passing it empty.
  box_.settings["STRUCTURED_NOTES_ENABLED"] = "";
  box_.settings["KLOVI_TEMPLATE_ID"] = "builtin.meeting-minutes";
  ProcessResult templated = apply(R"({"type":"inbox"})", "IMPORT_1_2");
  ASSERT_EQ(templated.status, 0) << templated.err;
  EXPECT_EQ(count(templated.err, "klovi-import-phase: summarizing\n"), 1u);
  const std::string stored = artifact("IMPORT_1_2");
  // The template is recorded under "structured" in the artifact even though structured notes are
  // off, whereas the usage line checked below has no such member.
  EXPECT_NE(stored.find(R"("structured":{"schema":1,"template":{"applied":)"), std::string::npos)
      << stored;
  EXPECT_NE(stored.find(R"("id":"builtin.meeting-minutes","name":"Meeting minutes")"),
            std::string::npos)
      << stored;
  EXPECT_EQ(usageLine().find("\"structured\""), std::string::npos) << usageLine();
}

// SRT captions of long cues, at least `bytes` long.
std::string captionsOf(std::size_t bytes) {
  // Each cue takes 934 characters plus its number twice, so 944 for a cue with a five-digit
  // number. For 36,000,000 bytes that makes about 38,000 cues, and the 1000 bytes of slack in
  // reserve cover the overshoot of the last one.
  const std::string words(900, 'w');
  std::string captions;
  captions.reserve(bytes + 1000);
  for (int cue = 1; captions.size() < bytes; ++cue) {
    captions += std::to_string(cue) + "\n00:00:01,000 --> 00:59:59,000\n" + words + " " +
                std::to_string(cue) + "\n\n";
  }
  return captions;
}

TEST_F(ImportSummaryVerbTest, RunsThatCannotLandAskNoProviderForASummary) {
  // The server is up and would give a good summary, so a request count of zero in the loop shows
  // that the engine refused before it asked.
  serve({{200, chatAnswer("## Summary\n\nWe ship on Friday.")}});
  const std::string outside = box_.write("elsewhere/Weekly.md", "# Weekly\n\n<!-- m-1 -->\n");
  // The note would hold about 36 MB of transcript twice: over 64 MiB.
  box_.write("in/long.srt", captionsOf(36'000'000));
  const std::string input = R"("input_path":"in/weekly.srt","run_marker":"IMPORT_1741064767_9")";
  const struct {
    const char* name;
    std::string manifest;
    std::string notes;  // KLOVI_NOTES_DIR; empty: the sandbox's vault
    int status;
    std::string line;  // the last line on standard error, after "[import] "
  } cases[] = {
      {"misspelled destination", "{" + input + R"(,"destination":{"type":"inbx"}})", "", 3,
       "write failed: unknown destination type: inbx"},
      {"new note outside the vault",
       "{" + input + R"(,"destination":{"type":"new","path":")" + box_.path("elsewhere/New.md") +
           R"("}})",
       "", 3, "write failed: " + box_.path("elsewhere/New.md") + " lies outside the vault"},
      {"marked note outside the vault",
       "{" + input + R"(,"destination":{"type":"marker","note_path":")" + outside +
           R"(","marker_id":"m-1"}})",
       "", 3, "write failed: " + outside + " lies outside the vault"},
      {"vault gone", "{" + input + R"(,"destination":{"type":"inbox"}})", box_.path("no-vault"), 3,
       "write failed: profile obsidian-default: vault_path is not an existing directory: " +
           box_.path("no-vault")},
      {"no destination", "{" + input + "}", "", 1, "manifest has no destination"},
      {"transcript over the limit",
       R"({"input_path":"in/long.srt","destination":{"type":"inbox"}})", "", 2,
       "transcript too large: "},
  };
  std::string lastErr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, so that the missing vault of one case does not carry over to the
    // next.
    box_.settings["KLOVI_NOTES_DIR"] = c.notes.empty() ? box_.vault() : c.notes;
    ProcessResult run = box_.import({"apply", box_.write("m.json", c.manifest)});
    EXPECT_EQ(run.status, c.status) << run.err.substr(0, 2000);
    // The marker searched for is 10 characters long, line feed included, so last + 10 is where the
    // message of the last line begins.
    const std::size_t last = run.err.rfind("\n[import] ");
    ASSERT_NE(last, std::string::npos) << run.err.substr(0, 2000);
    EXPECT_TRUE(run.err.substr(last + 10).starts_with(c.line)) << run.err.substr(last);
    EXPECT_EQ(count(run.err, "klovi-import-phase: summarizing"), 0u);
    EXPECT_EQ(server_.requestCount(), 0u);
    // Status 3 is a delivery that failed and still prints a result line. Its error text lacks the
    // words "write failed: ", which are added below for the comparison. With the statuses 1 and 2
    // standard output stays empty.
    if (c.status == 3) {
      // A note that cannot land still gets its result line, saying why.
      const JSONValue::Object line = ImportSandbox::result(run);
      EXPECT_EQ(line.at("written"), JSONValue::null()) << run.out;
      EXPECT_TRUE(("write failed: " + ImportSandbox::text(line, "error")).starts_with(c.line))
          << run.out;
    } else {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(ImportSandbox::files(box_.vault()).empty());
    EXPECT_TRUE(ImportSandbox::files(box_.state()).empty());
    lastErr = run.err;
  }
  // The refusal of the long transcript (the last case) says where the limit
  // lies in transcript, which is what the user can shorten.
  EXPECT_TRUE(
      lastErr.ends_with(" bytes, over the 64 MiB limit of a stored note, which holds "
                        "the transcript twice (the limit is reached at about 32 MiB "
                        "of transcript)\n"))
      << lastErr.substr(lastErr.rfind("[import]"));
  EXPECT_EQ(readFile(outside), "# Weekly\n\n<!-- m-1 -->\n");

  box_.settings["KLOVI_NOTES_DIR"] = box_.vault();
  // The same sandbox and server now complete a normal import with a single request, so the
  // refusals left nothing behind that blocks a later run.
  ProcessResult good = apply();
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(ImportSandbox::result(good).at("summary_status"), JSONValue::string("ok"));
  EXPECT_EQ(server_.requestCount(), 1u);
}

}  // namespace
}  // namespace klovi::engine
