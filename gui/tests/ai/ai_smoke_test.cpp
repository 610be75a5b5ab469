// The Providers and Transcription tabs as a person meets them on a real X
// server (Xvfb): the gallery shows each tab over a real home folder, the
// Providers tab running the real klovi-engine against loopback servers
// playing the providers, and drives it with key and mouse events (Tab
// walks, a masked key, a model menu filled from the server, two checks, a
// drag, a picked provider). Each state is grabbed; the grabs are kept in
// screenshots/ai/ in the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "screen_grabs.h"

namespace klovi::gui::ai {
namespace {

struct GalleryRun {
  klovi::testing::ProcessResult result;
  std::string root;
  QString shots;
  // What the grabs' names end in: "" at the screen's scale, "@2x" at twice it.
  QString suffix;
};

class AiSmokeTest : public ::testing::Test {
 protected:
  // The gallery's run of `tab`, at the screen's scale or (`twice`) at
  // twice it.
  GalleryRun show(const char* tab, bool twice = false) {
    GalleryRun out;
    out.suffix = twice ? QStringLiteral("@2x") : QString();
    out.root = dir_ / (tab + out.suffix.toStdString());
    QDir().mkpath(QString::fromStdString(out.root));
    out.shots = QString::fromStdString(dir_ / "shots");
    const gui::testing::RuntimeFolder runtime;
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", runtime.envEntry(),
        std::string("QT_SCALE_FACTOR=") + (twice ? "2" : "1"),
        // Read only by a sanitizer build: Qt's desktop integration keeps a
        // libdbus buffer for the life of the process, as in the kit's gallery.
        std::string("LSAN_OPTIONS=suppressions=") + KLOVI_GALLERY_LSAN_SUPPRESSIONS};
    out.result = klovi::testing::runProcess(
        {xvfb_.toStdString(), "-a", "-s",
         twice ? "-screen 0 3200x2400x24" : "-screen 0 1600x1200x24", KLOVI_AI_GALLERY, "--tab",
         tab, "--root", out.root, "--screenshots", out.shots.toStdString(), "--suffix",
         out.suffix.toStdString()},
        "", env);
    return out;
  }
  static void expectLines(const GalleryRun& run, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      EXPECT_NE(run.result.out.find(line), std::string::npos) << line << run.result.out;
    }
  }
  static void keep(const GalleryRun& run, const std::vector<const char*>& states) {
    const QString kept = QStringLiteral(KLOVI_SCREENSHOT_DIR "/ai");
    QDir().mkpath(kept);
    for (const char* state : states) {
      SCOPED_TRACE(state);
      const QString name = QString::fromLatin1(state) + run.suffix + ".png";
      const QImage image(QDir(run.shots).filePath(name));
      ASSERT_FALSE(image.isNull());
      EXPECT_GT(klovi::gui::testing::distinctColours(image), 20);
      EXPECT_TRUE(image.save(kept + "/smoke_" + name));
    }
  }

  void SetUp() override {
    xvfb_ = klovi::gui::testing::xvfbRun();
    if (xvfb_.isEmpty()) GTEST_SKIP() << "Xvfb is not installed (scripts/bootstrap installs it)";
  }

  QString xvfb_;
  klovi::testing::TempDir dir_;
};

TEST_F(AiSmokeTest, UnderXvfbTheProvidersTabIsDrivenByKeysAndPointerAndGrabbed) {
  const GalleryRun shown = show("providers");
  ASSERT_EQ(shown.result.status, 0) << shown.result.out << shown.result.err;
  expectLines(
      shown, {"rows: openai,anthropic,azure,ollama,local-mlx\n",
              "walk: Provider|About Providers|OpenAI|Show OpenAI settings|Anthropic|Show "
              "Anthropic settings|Azure OpenAI|Show Azure OpenAI settings|Ollama|Show Ollama "
              "settings|Show On this computer settings|About Provider\n",
              "focus: Show OpenAI settings\n", "openai menu: 5\n", "azure: Invalid API key (401)\n",
              "ollama: Connected\n", "rows: openai,azure,ollama,anthropic,local-mlx\n",
              "rows: openai,azure,anthropic,local-mlx,ollama (off)\n", "repo shown: 1\n",
              "walk: Provider|About Providers|Hide On this computer settings|About Model|On "
              "this computer Model|About Repo|On this computer Repo|About Provider\n",
              "saved: 8\n"});
  // The key typed into OpenAI's field went to the settings file, and no
  // line the gallery or the engine printed carries it.
  const std::string settings = klovi::testing::readFile(shown.root + "/home/.config/klovi/env");
  EXPECT_NE(settings.find("sk-gallery-key"), std::string::npos) << settings;
  EXPECT_NE(settings.find("LLM_PROVIDER=\"local-mlx\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("LLM_AUTO_ORDER=\"openai,azure,anthropic,local-mlx\""), std::string::npos)
      << settings;
  EXPECT_EQ(shown.result.out.find("sk-gallery-key"), std::string::npos);
  EXPECT_EQ(shown.result.err.find("sk-gallery-key"), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shown.root)) {
    if (!entry.is_regular_file() || entry.path().filename() == "env") continue;
    EXPECT_EQ(klovi::testing::readFile(entry.path().string()).find("sk-gallery-key"),
              std::string::npos)
        << entry.path();
  }
  keep(shown, {"providers_auto", "providers_keyboard_focus", "providers_openai_open",
               "providers_model_menu", "providers_checks", "providers_dragging",
               "providers_switched_off", "providers_pinned_custom"});
}

TEST_F(AiSmokeTest, UnderXvfbTheTranscriptionTabIsDrivenByKeysAndGrabbed) {
  const GalleryRun shown = show("transcription");
  ASSERT_EQ(shown.result.status, 0) << shown.result.out << shown.result.err;
  expectLines(shown, {"model: medium\n", "language: sv\n", "focus: Language\n", "model: Small\n",
                      "walk: Model|About Language|Language|About Model\n", "saved: 3\n"});
  const std::string settings = klovi::testing::readFile(shown.root + "/home/.config/klovi/env");
  EXPECT_NE(settings.find("SONDREL_MODEL=\"small\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("LANGUAGE=\"sv\""), std::string::npos) << settings;
  keep(shown, {"transcription", "transcription_keyboard_focus", "transcription_language_menu"});
}

// The Summarization tab with two user templates, at the screen's scale
// and at twice it: its walk reaches every control, the keyboard arms a
// delete (the focus moving onto "Delete?") and Escape disarms it, a start
// shortcut recorded from the keyboard goes to the roster, and summaries
// switched off go to the settings file.
TEST_F(AiSmokeTest, UnderXvfbTheSummarizationTabIsDrivenByKeysAndGrabbedAtOneAndTwiceTheScale) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice the scale" : "the screen's scale");
    const GalleryRun shown = show("summarization", twice);
    ASSERT_EQ(shown.result.status, 0) << shown.result.out << shown.result.err;
    expectLines(shown,
                {"yours: Weekly sync,Standup\n",
                 "walk: Enable summaries|Info|Decisions & action items|Info|About Note "
                 "templates|Default|Record "
                 "meeting minutes|Duplicate|Record one-on-one|Duplicate|Record sales "
                 "discovery|Duplicate|Record interview / user research|Duplicate|Record journal / "
                 "dictation|Duplicate|Record weekly sync|Duplicate|Edit|Delete Weekly sync|Record "
                 "standup|Duplicate|Edit|Delete Standup|New template|Template per "
                 "destination|Info\n",
                 "armed: weekly-sync focus: Delete Weekly sync Delete?\n", "armed: none\n",
                 "meeting minutes: Ctrl+Alt+M\n", "templates enabled: 0\n", "saved: 4\n"});
    const std::string settings = klovi::testing::readFile(shown.root + "/home/.config/klovi/env");
    EXPECT_NE(settings.find("SUMMARIZE_ENABLED=\"0\""), std::string::npos) << settings;
    EXPECT_NE(settings.find("STRUCTURED_NOTES_ENABLED=\"1\""), std::string::npos) << settings;
    const std::string roster =
        klovi::testing::readFile(shown.root + "/home/.config/klovi/template-shortcuts.json");
    EXPECT_NE(roster.find("builtin.meeting-minutes"), std::string::npos) << roster;
    keep(shown, {"summarization", "summarization_delete_armed", "summarization_shortcut",
                 "summarization_off"});
  }
}

}  // namespace
}  // namespace klovi::gui::ai
