// The template preview: the real klovi-engine summarizing the sample
// against a loopback model server; the scripted engine stalling, failing,
// flooding progress and sleeping through a cancel; and runs that end after
// the draft changed or without their engine reaped.
#include "klovi/app/templates/template_preview_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "engine_fixture.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/app/templates/progress_coalescer.h"
#include "klovi/app/templates/template_preview_progress.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/testing/file_contents.h"
#include "llm_server.h"
#include "signal_waiter.h"

namespace klovi::app {
namespace {

namespace fs = std::filesystem;
using State = TemplatePreviewModel::State;
using Availability = TemplatePreviewModel::Availability;

// Only what a test names stops a run; quick() stops an engine silent for
// 0.3 s, for the engine that prints once and then never again.
PreviewLimits roomy() { return PreviewLimits(600, 600, 0.2, 8192, 262144, 1048576, 2000); }
PreviewLimits quick() { return PreviewLimits(0.3, 600, 0.2, 8192, 262144, 1048576, 2000); }

// A new template made from the built-in minutes: no id of its own yet.
TemplateDraft minutes() {
  // duplicating leaves the id unset, so a run of this draft sends the stand-by id "preview" to the
  // engine.
  return TemplateDraft::duplicating(templates::BuiltinTemplates::meetingMinutes());
}

// Turns lines of KEY=VALUE into an environment. Lines without an equals sign are skipped, and a
// repeated key keeps its last value.
EngineEnv settingsOf(const std::string& lines) {
  EngineEnv env;
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    // On a last line without a line feed, end is npos and the length is huge; substr cuts it to
    // what is left of the text.
    const std::string line = lines.substr(start, end - start);
    if (const auto eq = line.find('='); eq != std::string::npos) {
      // The first equals sign splits the line, so a value may contain more of them: A=b=c gives A
      // the value b=c.
      env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Needed before the next step: npos + 1 wraps round to 0, and the loop would start again at
    // the first line without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return env;
}

TEST(TemplatePreviewProgressTest, EngineLinesBecomeTheUsersWords) {
  // nullopt marks a line with nothing to show the user. A provider's name ends at the first space,
  // so "provider= x" names none. In the long case the prefix takes 20 of the 240 characters and
  // leaves 220 for the name; one ellipsis marks the cut, the other belongs to the sentence. In the
  // last case the leading spaces use up all 240, so cutting has to come before trimming.
  const struct {
    std::string line;
    std::optional<std::string> shown;
  } cases[] = {
      {"[summarize] downloading model foo (12%)",
       "Downloading the on-device model. The first download is several GB and can take a few "
       "minutes."},
      {"  [summarize] another on-device summary is already loading the model",
       "Waiting for another Klovi summary to finish with the model\u2026"},
      {"[summarize] model ready in 3.1s", "Model ready. Writing the summary\u2026"},
      {"summarize: provider=ollama (requested=auto)", "Summarizing with ollama\u2026"},
      {"\tsummarize: provider=", "Summarizing\u2026"},
      {"summarize: provider= x", "Summarizing\u2026"},
      {"summarize: template t fell back to the standard prompt (reason=x)",
       "The summary didn't match the template. Using the standard summary instead\u2026"},
      {"summarize: templated output failed validation: a heading is missing",
       "Checking the output against the template\u2026"},
      {"loading weights", std::nullopt},
      {" \t ", std::nullopt},
      // Cut to 240 scalars before it is read: the provider name ends at the cut.
      {"summarize: provider=" + std::string(300, 'p'),
       "Summarizing with " + std::string(220, 'p') + "\u2026\u2026"},
      {std::string(240, ' ') + "[summarize] model ready", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplatePreviewProgress::describe(c.line), c.shown) << c.line;
  }
}

TEST(ProgressCoalescerTest, OnlyTheNewestLineWaitsAndOneHandOverIsPending) {
  ProgressCoalescer coalescer;
  int handOvers = 0;
  // offer answers true when the caller has to schedule a hand-over. The first line gets true; the
  // nine after it replace the waiting line and get false.
  for (int i = 1; i <= 10; ++i) handOvers += coalescer.offer("line " + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(handOvers, 1);
  EXPECT_EQ(coalescer.take(), "line 10");
  // take empties the slot, so a hand-over that finds nothing new gets nullopt instead of the same
  // line again.
  EXPECT_EQ(coalescer.take(), std::nullopt);
  // With the earlier hand-over served, the next line has to ask for a new one, or it would wait
  // for a take that nobody scheduled.
  EXPECT_TRUE(coalescer.offer("line 11"));
  EXPECT_EQ(coalescer.take(), "line 11");
}

TEST(TemplatePreviewMessageTest, EveryFailureHasItsSentence) {
  using Kind = PreviewError::Kind;
  // For a failed engine the trimmed detail wins over the exit code: code 2 is not mentioned beside
  // "bad key", while a detail of blanks falls back to "(exit 7)". The timeout member matters for
  // timedOut; in the engineFailed cases it just fills the place before the exit code.
  const struct {
    PreviewError error;
    std::string text;
  } cases[] = {
      {{Kind::setupFailed, "No engine binary is configured."}, "No engine binary is configured."},
      {{Kind::timedOut, {}, PreviewTimeout::inactivity},
       "The preview stopped responding and was cancelled. If a model was downloading, try again. "
       "Klovi resumes where it left off."},
      {{Kind::timedOut, {}, PreviewTimeout::ceiling},
       "The preview ran too long and was cancelled."},
      {{Kind::engineFailed, "  bad key\n", PreviewTimeout::inactivity, 2},
       "The Klovi engine couldn't produce a preview: bad key"},
      {{Kind::engineFailed, " \n", PreviewTimeout::inactivity, 7},
       "The Klovi engine couldn't produce a preview (exit 7)."},
      {{Kind::emptyOutput, {}},
       "The provider returned nothing. Check the provider settings above, then try again."},
      {{Kind::outputTooLarge, {}},
       "The provider returned more text than a summary should ever be, so Klovi stopped reading "
       "it."},
      {{Kind::outputIncomplete, {}},
       "The Klovi engine finished but its output never completed, so the preview may have been "
       "cut short. Try again."},
      {{Kind::notReaped, {}}, std::string(TemplatePreviewModel::kNotReapedMessage)},
  };
  for (const auto& c : cases) EXPECT_EQ(TemplatePreviewModel::message(c.error), c.text);

  // A draft that edits a built-in, one without an id and one with an empty id all go out as
  // "preview". An id of the user's own is sent unchanged.
  TemplateDraft draft = TemplateDraft::editing(templates::BuiltinTemplates::meetingMinutes());
  EXPECT_EQ(TemplatePreviewModel::previewTemplateId(draft), "preview");
  draft.templateId.reset();
  EXPECT_EQ(TemplatePreviewModel::previewTemplateId(draft), "preview");
  draft.templateId = "";
  EXPECT_EQ(TemplatePreviewModel::previewTemplateId(draft), "preview");
  draft.templateId = "mine";
  EXPECT_EQ(TemplatePreviewModel::previewTemplateId(draft), "mine");
}

// Gives each test a model whose runs go either through the engine client or through a function the
// test supplies. The runner works off the main thread, so runs_ and sentIds_ are read after
// settle() has returned or where no run was started. The states the model signals are collected in
// states_ in the order they come.
class TemplatePreviewModelTest : public testing::EngineFixture {
 protected:
  std::string stateDir() const { return (dir_ / "state").string(); }

  // A model over `engine` whose runs are the engine client's; each run
  // counts and then opens `ran_`, before its outcome reaches the model.
  std::unique_ptr<TemplatePreviewModel> model(const std::string& engine,
                                              const PreviewLimits& limits = roomy()) {
    // Shared with the runner below, which outlives this function and keeps the client alive for as
    // long as the model holds it.
    auto client = std::make_shared<EngineClient>(engine, seams());
    auto m = std::make_unique<TemplatePreviewModel>(
        engine, stateDir(), limits, seams(),
        [this, client](const templates::NoteTemplate& t, const std::string& transcript,
                       const EngineEnv& env, const PreviewLimits& l,
                       std::function<void(const std::string&)> onProgress, std::stop_token stop) {
          ++runs_;
          // Notes the id the model chose for the template, which a draft without an id cannot show
          // by itself.
          sentIds_.push_back(t.id);
          auto result = client->previewSummary(t, transcript, env, l, std::move(onProgress), stop);
          ran_.set_value();
          return result;
        });
    watch(*m);
    return m;
  }
  // A model whose one run is `runner`.
  std::unique_ptr<TemplatePreviewModel> scripted(TemplatePreviewModel::Runner runner) {
    // The engine path is empty because the runner takes the engine's place. The state folder is
    // still the test's own, so no other pipeline status can refuse the run.
    auto m =
        std::make_unique<TemplatePreviewModel>("", stateDir(), roomy(), seams(), std::move(runner));
    watch(*m);
    return m;
  }
  void watch(TemplatePreviewModel& m) {
    // The model sends the signal itself, so the connection ends with it and the reference to m
    // holds whenever the function is called. A state signalled twice would be listed twice, which
    // is why comparing states_ also catches surplus signals.
    QObject::connect(&m, &TemplatePreviewModel::stateChanged,
                     [this, &m] { states_.push_back(m.state()); });
  }
  // A run's outcome reaches the model through the main thread. Waiting on ran_ alone is not
  // enough; the events have to be processed here before isRunning() turns false.
  bool settle(TemplatePreviewModel& m) {
    return app::testing::runUntil([&] { return !m.isRunning(); });
  }

  int runs_ = 0;
  std::vector<std::string> sentIds_;
  // A promise can be set once, and a second set_value throws, so a test may start one run at most
  // on a model from model().
  std::promise<void> ran_;
  std::vector<State> states_;
};

TEST_F(TemplatePreviewModelTest, TheRealEngineSummarizesTheSampleWithTheLoopbackModel) {
  // Declared before the model and so destroyed after it: the server is still there for as long as
  // the model exists.
  bundle::testing::LlmServer server(bundle::testing::LlmServer::Options::answering());
  auto m = model(KLOVI_ENGINE_BINARY, TemplatePreviewModel::defaultLimits());
  m->run(minutes(), settingsOf(server.settings()));
  // run() sets this state before it returns. No event has been processed yet, so the engine's own
  // progress cannot have replaced it.
  EXPECT_EQ(m->state(), State::running("Starting the Klovi engine\u2026"));
  EXPECT_EQ(m->availability().kind, Availability::Kind::previewRunning);
  ASSERT_TRUE(settle(*m));
  ASSERT_EQ(m->state().kind, State::Kind::ready) << m->state().text;
  EXPECT_NE(m->state().text.find("Friday"), std::string::npos) << m->state().text;
  // Without a request to the loopback server the text above could not have come from its model.
  EXPECT_GE(server.requestCount(), 1u);
  EXPECT_EQ(sentIds_, std::vector<std::string>{"preview"});
  EXPECT_TRUE(m->availability().isAvailable());
}

TEST_F(TemplatePreviewModelTest, ADraftWithProblemsStartsNothing) {
  auto m = model(KLOVI_FAKE_ENGINE);
  TemplateDraft draft = minutes();
  // A single space counts as no name once it is trimmed.
  draft.name = " ";
  m->run(draft, {});
  // A draft with problems is not a failed run: the state stays idle and the reasons are found in
  // problems().
  EXPECT_EQ(m->state(), State::idle());
  ASSERT_EQ(m->problems().size(), 1u);
  EXPECT_EQ(m->problems()[0].message, "Give the template a name.");
  EXPECT_FALSE(m->isRunning());
  EXPECT_EQ(runs_, 0);
}

TEST_F(TemplatePreviewModelTest, ABusyPipelineRefusesTheRun) {
  fs::create_directories(stateDir());
  // The status carries this test's own process id, so the pipeline it describes belongs to a
  // process that is alive.
  klovi::testing::writeFile(stateDir() + "/pipeline-status",
                            "pid=" + std::to_string(::getpid()) + "\nphase=transcribing\n");
  auto m = model(KLOVI_FAKE_ENGINE);
  m->run(minutes(), {});
  EXPECT_EQ(m->state(),
            State::failed("A recording is being processed. You can preview once it finishes."));
  // The refusal's sentence is the same for every phase here, while availability carries the phase
  // itself as its detail.
  EXPECT_EQ(m->availability(), (Availability{Availability::Kind::pipelineBusy, "transcribing"}));
  EXPECT_EQ(runs_, 0);

  fs::remove(stateDir() + "/pipeline-status");
  // Watching was not started in this test, so the model is asked to look at the status file again.
  m->refreshAvailability();
  EXPECT_TRUE(m->availability().isAvailable());
}

TEST_F(TemplatePreviewModelTest, WatchingFollowsThePipelineUntilStopped) {
  fs::create_directories(stateDir());
  const std::string status = stateDir() + "/pipeline-status";
  klovi::testing::writeFile(status, "pid=" + std::to_string(::getpid()) + "\nphase=summarizing\n");
  auto m = model(KLOVI_FAKE_ENGINE);
  m->startWatching();
  // startWatching reads the status at once; no event has been processed between the call and this
  // check.
  EXPECT_EQ(m->pipelinePhase(), "summarizing");
  fs::remove(status);
  // The removal is noticed through the event loop, so the phase clears some time later and has to
  // be waited for.
  ASSERT_TRUE(app::testing::runUntil([&] { return !m->pipelinePhase(); }));

  m->stopWatching();
  klovi::testing::writeFile(status, "pid=" + std::to_string(::getpid()) + "\nphase=formatting\n");
  // Gives a notice that might still arrive the chance to do so. Without this the next check would
  // pass even if the model were still watching.
  app::testing::drainEvents();
  EXPECT_EQ(m->pipelinePhase(), std::nullopt);
  m->startWatching();
  // Starting again reads the file afresh and picks up the change made while nobody watched.
  EXPECT_EQ(m->pipelinePhase(), "formatting");
  m->teardown();
}

TEST_F(TemplatePreviewModelTest, AStalledEngineEndsAsInactive) {
  auto m = model(KLOVI_FAKE_ENGINE, quick());
  // The engine prints one line, then falls silent and ignores the request to end. After 0.3 s of
  // silence the run is stopped, and it settles although the engine does not cooperate.
  m->run(minutes(), {{"FAKE_ENGINE_SCRIPT",
                      "err:summarize: provider=slow (requested=slow)\nignoreterm\nsleep"}});
  ASSERT_TRUE(settle(*m));
  EXPECT_EQ(m->state(),
            State::failed("The preview stopped responding and was cancelled. If a model was "
                          "downloading, try again. Klovi resumes where it left off."));
}

TEST_F(TemplatePreviewModelTest, AFailingEngineSaysWhy) {
  auto m = model(KLOVI_FAKE_ENGINE);
  // The engine's error line becomes the detail of the message, its "summarize:" prefix included.
  // Since there is a detail, exit code 3 is not mentioned.
  m->run(minutes(), {{"FAKE_ENGINE_SCRIPT", "err:summarize: no provider is configured\nexit:3"}});
  ASSERT_TRUE(settle(*m));
  EXPECT_EQ(m->state(), State::failed("The Klovi engine couldn't produce a preview: summarize: no "
                                      "provider is configured"));
}

TEST_F(TemplatePreviewModelTest, ProgressStillPendingWhenTheRunEndsIsDropped) {
  std::string script;
  for (int i = 1; i <= 10; ++i) {
    script += "err:summarize: provider=p" + std::to_string(i) + " (requested=auto)\n";
  }
  script += "out:## Summary\nexit:0";
  auto m = model(KLOVI_FAKE_ENGINE);
  auto ran = ran_.get_future();
  m->run(minutes(), {{"FAKE_ENGINE_SCRIPT", script}});
  // The engine has ended before the main thread takes the hand-over its
  // lines scheduled; the summary is the last word.
  ran.wait();
  ASSERT_TRUE(settle(*m));
  // The list has two entries, so none of the ten progress lines was shown, neither before the
  // summary nor after it.
  EXPECT_EQ(states_, (std::vector<State>{State::running("Starting the Klovi engine\u2026"),
                                         State::ready("## Summary")}));
}

TEST_F(TemplatePreviewModelTest, ABurstOfProgressIsShownOnceAsItsNewestLine) {
  // Keeps the run going until its progress has been shown. If the runner returned at once, the
  // pending line would be dropped as in the test before.
  std::latch shown(1);
  auto m = scripted([&](const templates::NoteTemplate&, const std::string&, const EngineEnv&,
                        const PreviewLimits&, std::function<void(const std::string&)> onProgress,
                        std::stop_token) -> std::expected<std::string, PreviewError> {
    // The main thread sits in ran.wait() during this loop and can take nothing, so ten lines pile
    // up behind one hand-over and p10 is the one left.
    for (int i = 1; i <= 10; ++i) {
      onProgress("summarize: provider=p" + std::to_string(i) + " (requested=auto)");
    }
    // Opened after the last line, so the main thread cannot take an earlier one.
    ran_.set_value();
    shown.wait();
    return "## Summary";
  });
  QObject::connect(m.get(), &TemplatePreviewModel::stateChanged, [&] {
    // The latch starts at one and must not be counted below zero, so this relies on a single
    // Summarizing state, which is what the test expects.
    if (m->state().text.starts_with("Summarizing")) shown.count_down();
  });
  auto ran = ran_.get_future();
  m->run(minutes(), {});
  ran.wait();
  ASSERT_TRUE(settle(*m));
  EXPECT_EQ(states_, (std::vector<State>{State::running("Starting the Klovi engine\u2026"),
                                         State::running("Summarizing with p10\u2026"),
                                         State::ready("## Summary")}));
}

TEST_F(TemplatePreviewModelTest, CancelStopsAnEngineThatSleeps) {
  const std::string started = (dir_ / "started").string();
  auto m = model(KLOVI_FAKE_ENGINE);
  // The order of the script matters: the mark is made after the engine has begun to ignore
  // requests to end, so a cancel that waits for the file meets an engine that will not go by
  // itself.
  m->run(minutes(), {{"FAKE_ENGINE_SCRIPT", "ignoreterm\nmark:" + started + "\nsleep"}});
  while (!fs::exists(started)) std::this_thread::yield();
  m->cancel();
  ASSERT_TRUE(settle(*m));
  // A cancel the user asked for has a state of its own and is not shown as a failure. It stays
  // until reset() returns the model to idle.
  EXPECT_EQ(m->state(), State::cancelled());
  m->reset();
  EXPECT_EQ(m->state(), State::idle());
}

TEST_F(TemplatePreviewModelTest, AnEditDuringARunDropsItsSummary) {
  std::latch release(1);
  // This runner does not look at its stop token and returns a summary anyway, so it is up to the
  // model to drop the result.
  auto m = scripted([&](const templates::NoteTemplate&, const std::string&, const EngineEnv&,
                        const PreviewLimits&, std::function<void(const std::string&)>,
                        std::stop_token) -> std::expected<std::string, PreviewError> {
    release.wait();
    return "## Summary";
  });
  m->run(minutes(), {});
  m->invalidate();
  // The run is still going after the edit. The model tells the user so and stays in the running
  // state until the runner returns.
  EXPECT_EQ(m->state(), State::running("Template changed. Stopping this preview\u2026"));
  release.count_down();
  ASSERT_TRUE(settle(*m));
  // The summary belonged to the draft as it was before the edit, so the run ends in idle and not
  // in ready.
  EXPECT_EQ(m->state(), State::idle());

  // Edited while idle: back to idle, the problems cleared.
  TemplateDraft bad = minutes();
  // With no sections left the run is refused and leaves a problem behind for invalidate() to
  // clear.
  bad.sections.clear();
  m->run(bad, {});
  EXPECT_FALSE(m->problems().empty());
  m->invalidate();
  EXPECT_TRUE(m->problems().empty());
}

TEST_F(TemplatePreviewModelTest, AnEngineThatCannotBeReapedPausesPreviewsForGood) {
  int calls = 0;
  std::latch release(1);
  auto m = scripted([&](const templates::NoteTemplate&, const std::string&, const EngineEnv&,
                        const PreviewLimits&, std::function<void(const std::string&)>,
                        std::stop_token) -> std::expected<std::string, PreviewError> {
    ++calls;
    // Holds the failure back until the edit below has been made; otherwise the run could end
    // before it.
    release.wait();
    return std::unexpected(PreviewError{PreviewError::Kind::notReaped, {}});
  });
  m->run(minutes(), {});
  // Edited meanwhile: a failure still shows.
  m->invalidate();
  release.count_down();
  ASSERT_TRUE(settle(*m));
  // Unlike a summary, this failure is kept after an edit, because it says something about the
  // engine and not about the draft.
  EXPECT_EQ(m->state(), State::failed(std::string(TemplatePreviewModel::kNotReapedMessage)));
  EXPECT_EQ(m->availability().kind, Availability::Kind::orphanedEngine);

  const std::string paused =
      "A previous preview's engine wouldn't stop, and may still be using the on-device model. "
      "Previews are paused so Klovi doesn't start another one. Summaries may be slow until that "
      "process exits.";
  m->run(minutes(), {});
  // The second run is refused before the runner is reached. The latch is already open, so a call
  // would not hang but would raise calls to 2.
  EXPECT_EQ(m->state(), State::failed(paused));
  EXPECT_EQ(*m->availability().explanation(), paused);
  EXPECT_EQ(calls, 1);
}

TEST_F(TemplatePreviewModelTest, ProgressOfAnEarlierRunNeverReachesALaterOne) {
  std::latch shown(1);
  int calls = 0;
  auto m = scripted([&](const templates::NoteTemplate&, const std::string&, const EngineEnv&,
                        const PreviewLimits&, std::function<void(const std::string&)> onProgress,
                        std::stop_token) -> std::expected<std::string, PreviewError> {
    // The count tells the two runs apart, as one runner serves both.
    if (++calls == 1) {
      // Handed over only after this run has ended and the next has begun.
      onProgress("summarize: provider=stale (requested=auto)");
      return "first";
    }
    onProgress("summarize: provider=fresh (requested=auto)");
    // Waits until the fresh line has been shown, so the summary cannot overtake it and leave it
    // out of the list.
    shown.wait();
    return "second";
  });
  QObject::connect(m.get(), &TemplatePreviewModel::stateChanged, [&] {
    if (m->state().text.starts_with("Summarizing with fresh")) shown.count_down();
  });
  m->run(minutes(), {});
  ASSERT_TRUE(settle(*m));
  EXPECT_EQ(m->state(), State::ready("first"));
  // Drops the first run's states, so what is compared below belongs to the second run alone.
  states_.clear();
  m->run(minutes(), {});
  ASSERT_TRUE(settle(*m));
  // The earlier run's hand-over came first and was not shown.
  EXPECT_EQ(states_, (std::vector<State>{State::running("Starting the Klovi engine\u2026"),
                                         State::running("Summarizing with fresh\u2026"),
                                         State::ready("second")}));
}

}  // namespace
}  // namespace klovi::app
