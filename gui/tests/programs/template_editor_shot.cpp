// The template editor sheet over a real home folder, for the eye:
//   klovi-gui-template-editor-shot --root DIR --screenshots OUT
// stores a template in DIR/home's templates.json, opens the editor on it
// over a window and drives it with real key and mouse events: a Tab walk
// ("walk: ..."), a Save with the name cleared ("problem: ..."), a preview
// run by the real klovi-engine against a loopback model server ("preview:
// ready"), and a Save that stores the template ("saved: NAME"). The sheet
// is grabbed with its problems (OUT/template_editor_problems.png) and with
// the preview's result (OUT/template_editor_preview.png). Exits 0 when
// every step happened and every grab was written.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <string>

#include "find_accessible.h"
#include "klovi/app/templates/template_preview_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/ai/template_editor_sheet.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/random.h"
#include "klovi/platform/seeded_random.h"
#include "llm_server.h"
#include "shot_program.h"

using namespace klovi;
using klovi::gui::testing::findByAccessibleName;

namespace {

// Upper bound, in milliseconds, on the waits for the preview and for the sheet to close. Both
// return as soon as their condition holds, so a passing run doesn't take this long.
constexpr int kGuardMs = 60000;

// The window the sheet opens over. Qt asks focusNextPrevChild for the next stop on Tab (next is
// true) and Shift+Tab (false), so focus here follows reading order instead of Qt's own tab chain.
class Opener : public QWidget {
 protected:
  bool focusNextPrevChild(bool next) override {
    return gui::kit::focusNextInReadingOrder(this, next);
  }
};

// The element after the first `name`, or an empty string when `name` is absent or comes last: with
// "--root DIR --screenshots", the lookup of --screenshots gives "", which run() answers with the
// usage text and 2.
QString argument(const QStringList& args, const QString& name) {
  const auto at = args.indexOf(name);
  return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

// The wait runs the event loop so pending layout and paint finish first. QWidget::grab renders the
// sheet itself rather than the screen, so windows over it don't show in the PNG.
bool grab(QWidget* sheet, const QString& dir, const char* name) {
  QTest::qWait(150);
  const QString path = dir + "/" + QString::fromLatin1(name) + ".png";
  if (!sheet->grab().save(path)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// A null widget is reported but doesn't end the run; the failure surfaces in the check that
// follows the click, such as the missing problem text or the preview that never gets ready.
void click(QWidget* widget) {
  if (widget == nullptr) {
    std::fprintf(stderr, "nothing to click\n");
    return;
  }
  // In view first, as a person scrolls to it.
  for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
    // Only the nearest enclosing scroll area is moved; a widget outside one is clicked where it
    // stands.
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
      scroll->ensureWidgetVisible(widget, 0, 0);
      break;
    }
  }
  QTest::qWait(50);
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const std::string root = argument(args, QStringLiteral("--root")).toStdString();
  const QString shots = argument(args, QStringLiteral("--screenshots"));
  if (root.empty() || shots.isEmpty()) {
    std::fprintf(stderr, "usage: klovi-gui-template-editor-shot --root DIR --screenshots OUT\n");
    return 2;
  }
  const std::string home = root + "/home";
  const std::string folder = home + "/.config/klovi";
  const std::string state = home + "/.local/state/klovi";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(state);
  std::filesystem::create_directories(home + "/tmp");
  std::filesystem::create_directories(shots.toStdString());

  // HOME, TMPDIR and the state folder all lie under the given root, so what reads them from here
  // stays out of the user's own home.
  platform::FixedEnvironment env({{"HOME", home},
                                  {"PATH", "/usr/bin:/bin"},
                                  {"TMPDIR", home + "/tmp"},
                                  {"KLOVI_STATE_DIR", state},
                                  {"HF_ENDPOINT", "http://127.0.0.1:1"}},
                                 home);
  platform::OfflineHttpClient http;
  platform::SeededRandom random(20261230);
  platform::Services sys{platform::FileSystem::posix(), env, platform::Clock::real(), http, random};
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  app::TemplatesModel model(
      app::TemplatesModel::Paths{folder + "/templates.json", folder + "/destinations.json", home,
                                 folder + "/template-shortcuts.json"},
      sys, refusals);
  app::TemplatePreviewModel preview(
      KLOVI_ENGINE_BINARY, state, app::TemplatePreviewModel::defaultLimits(),
      app::EngineSeams{env, platform::Clock::real(), platform::FileSystem::posix(),
                       platform::Random::secure(), [](const std::string&) {}});
  bundle::testing::LlmServer llm(bundle::testing::LlmServer::Options::answering());
  app::EngineEnv previewEnv = {{"LLM_PROVIDER", "ollama"}, {"OLLAMA_MODEL", "qwen3:8b"}};
  {
    // settings() is text with a KEY=value line for the endpoint; 16 is the length of
    // "OLLAMA_ENDPOINT=". With the key at 10 and the newline at 50, the value is the 24 characters
    // from 26. Without a closing newline, substr stops at the end of the text.
    const std::string lines = llm.settings();
    const auto at = lines.find("OLLAMA_ENDPOINT=");
    const auto end = lines.find('\n', at);
    previewEnv["OLLAMA_ENDPOINT"] = lines.substr(at + 16, end - at - 16);
  }

  app::TemplateDraft draft;
  draft.name = "Weekly sync";
  draft.sections.emplace_back("Summary", "What the team agreed on");
  draft.sections.emplace_back("Decisions", std::nullopt, false, templates::TemplateFill::decisions);
  draft.sections.emplace_back("Next steps", "Who does what, by when", true,
                              templates::TemplateFill::actionItems);
  draft.style.tone = "direct and friendly";
  draft.style.terminology = {"Klovi", "OKR"};
  // The session, the save target and the final lookup all use this id, so nothing further can run
  // unless the template is stored.
  auto id = model.create(draft);
  if (!id) {
    std::fprintf(stderr, "could not store the template: %s\n", id.error().userText().c_str());
    return 1;
  }

  gui::kit::EventLoopClock clock;
  gui::kit::InfoHintPresenter hints(clock);
  // Declared after the model, the preview, its environment and the hints, which the sheet over it
  // uses, so it is destroyed before them.
  Opener opener;
  opener.resize(700, 720);
  opener.show();
  if (!QTest::qWaitForWindowExposed(&opener)) return 1;

  bool ok = true;
  // Has to be 0 at the end, so a sheet closed by cancelling doesn't count as saved.
  int cancels = 0;
  // A QPointer turns null when the sheet is deleted, which the wait after the last Save relies on.
  QPointer<gui::ai::TemplateEditorSheet> sheet = gui::ai::TemplateEditorSheet::present(
      gui::ai::TemplateEditorSheet::Session::editing(*model.templateById(*id)),
      gui::ai::TemplateEditorSheet::Parts{
          .save = gui::ai::TemplateEditorSheet::saveInto(model, *id),
          .cancel = [&cancels] { ++cancels; },
          .preview = preview,
          .previewEnv = [&previewEnv] { return previewEnv; },
          .hints = hints},
      &opener);
  if (!QTest::qWaitForWindowExposed(sheet.data())) return 1;
  QTest::qWait(100);

  auto* name = qobject_cast<QLineEdit*>(findByAccessibleName(sheet, QStringLiteral("Name")));
  if (name == nullptr) return 1;
  // The names Tab stops at, once round the sheet from the name.
  {
    // Each Tab goes to the widget that has focus. The walk ends back at the name, when focus is
    // lost, or after 60 stops, so a loop that misses the name can't hang it. Stops Name, A, B,
    // Name print "Name|A|B".
    std::string names;
    name->setFocus(Qt::TabFocusReason);
    QWidget* at = name;
    for (int i = 0; i < 60 && at != nullptr; ++i) {
      names += (names.empty() ? "" : "|") + at->accessibleName().toStdString();
      QTest::keyClick(at, Qt::Key_Tab);
      at = QApplication::focusWidget();
      if (at == name) break;
    }
    std::printf("walk: %s\n", names.c_str());
  }

  name->setFocus(Qt::MouseFocusReason);
  // Cleared through key events, so the field sees the edit as typed by a person.
  QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(name, Qt::Key_Delete);
  click(findByAccessibleName(sheet, QStringLiteral("Save")));
  const bool problem =
      findByAccessibleName(sheet, QStringLiteral("Give the template a name.")) != nullptr;
  std::printf("problem: %s\n", problem ? "Give the template a name." : "none");
  ok = problem && ok;
  auto* scroll = sheet->findChild<QScrollArea*>();
  // Clicking Save may have scrolled the sheet down.
  if (scroll != nullptr) scroll->verticalScrollBar()->setValue(0);
  // The grab stands left of && so the PNG is still written after an earlier failure.
  ok = grab(sheet, shots, "template_editor_problems") && ok;

  name->setFocus(Qt::MouseFocusReason);
  // The field was left empty above, so this gives back exactly the stored name.
  QTest::keyClicks(name, QStringLiteral("Weekly sync"));
  for (auto* button : sheet->findChildren<QAbstractButton*>()) {
    if (button->text() == QStringLiteral("Preview")) click(button);
  }
  // Only ready ends the wait early; anything else runs to kGuardMs and then prints the state's own
  // text.
  const bool ran = QTest::qWaitFor(
      [&] { return preview.state().kind == app::TemplatePreviewModel::State::Kind::ready; },
      kGuardMs);
  std::printf("preview: %s\n", ran ? "ready" : preview.state().text.c_str());
  ok = ran && ok;
  // The result box, the sheet's last part, in view.
  QTest::qWait(100);
  // The maximum is read after the wait, since the result box changes the scroll range once it is
  // laid out.
  if (scroll != nullptr)
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  ok = grab(sheet, shots, "template_editor_preview") && ok;

  click(findByAccessibleName(sheet, QStringLiteral("Save")));
  // isNull() comes first, so a sheet already deleted is not dereferenced.
  const bool closed =
      QTest::qWaitFor([&] { return sheet.isNull() || !sheet->isVisible(); }, kGuardMs);
  // Looked up again by id, so the name printed is the one the model holds after Save.
  const auto* saved = model.templateById(*id);
  std::printf("saved: %s\n", closed && saved ? saved->name.c_str() : "nothing");
  ok = closed && saved && cancels == 0 && ok;
  // Flushed before the locals are destroyed, so the lines are out even if teardown ends the
  // process.
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// Constructed during static initialisation, so the name is registered before main looks it up. The
// registry keeps a string_view, which a literal outlives.
const klovi::gui::shots::ShotProgram program{"klovi-gui-template-editor-shot", run};

}  // namespace
