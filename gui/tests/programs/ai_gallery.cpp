// The AI settings tabs over a real home folder, for the eye:
//   klovi-gui-ai-gallery --tab providers|transcription|summarization --root DIR
//       --screenshots OUT [--suffix TEXT]
// writes a settings file (and for the Summarization tab a template store)
// in DIR/home, shows the tab as the home window's
// content column holds it (its width, its margins, its auto-save) and
// drives it with real key and mouse events. The Providers tab runs the real
// klovi-engine against loopback servers that play the providers (the
// gui tests' provider servers): the model menus fill from them and the
// checks answer. Each state is written to OUT/<state><suffix>.png; what
// the screen shows is printed ("rows: ...", "ollama: Connected", ...),
// then "saved: N". Exits 0 when every grab was written.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "find_accessible.h"
#include "gallery_shots.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/app/settings/settings_scheduler.h"
#include "klovi/app/settings/structured_notes_access_policy.h"
#include "klovi/app/templates/destination_overrides_model.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/gui/ai/providers_tab.h"
#include "klovi/gui/ai/providers_tab_model.h"
#include "klovi/gui/ai/summarization_tab.h"
#include "klovi/gui/ai/transcription_tab.h"
#include "klovi/gui/kit/focus_resigner.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/reading_order.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/offline_http_client.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/file_contents.h"
#include "provider_servers.h"
#include "shot_program.h"

using namespace klovi;
using klovi::gui::testing::findByAccessibleName;

namespace {

// Upper bound, in milliseconds, for one wait on a condition. If a list or a check never arrives,
// the tab gives up after a minute and returns 1 instead of hanging.
constexpr int kGuardMs = 60000;

// The home window's content column: Tab follows the reading order.
class Column : public QWidget {
 protected:
  // Qt calls this for Tab and for Shift+Tab, with `next` false for the latter. printWalk and the
  // other Tab presses in these tabs depend on it for the order of their stops.
  bool focusNextPrevChild(bool next) override {
    return gui::kit::focusNextInReadingOrder(this, next);
  }
};

// `dir`, `saved` and `ok` come from the base, and run reads them for its usage check and its exit
// code. The struct has to stay an aggregate, because run fills the base with nested braces; a
// constructor of its own would break that.
struct Shots : gui::shots::ShotFolder {
  // Grabs the widget's own rendering, so a menu floating over it isn't in the picture; screen is
  // for that. The height is fitted afresh for each shot because rows open and close between them.
  void window(QWidget& w, const char* name) {
    // Wrapped lines need the height their width gives them.
    const int height = w.hasHeightForWidth() ? w.heightForWidth(w.width()) : -1;
    // A widget without height-for-width brings -1 here and so falls back to its size hint. With a
    // hint of 400 and a wrapped height of 460 the window becomes 460 high; with -1 it stays at
    // 400.
    w.resize(w.width(), std::max(w.sizeHint().height(), height));
    // The wait runs the event loop, so the resize, the new layout and the repaint happen before
    // the grab.
    QTest::qWait(150);
    save(w.grab().toImage(), name);
  }
  // The window and a menu open over it, as another client sees them.
  void screen(QWidget& w, const QRect& area, const char* name) {
    // Gives a popup that was just opened time to be mapped and painted. `area` is in global
    // coordinates, as the callers build it from frameGeometry.
    QTest::qWait(250);
    saveScreen(w, area, name);
  }
};

// Events are processed between the polls, which is what lets timers, replies and queued signals
// change the condition at all. False means that the time ran out.
bool waitFor(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, kGuardMs);
}

// A control that is missing or hidden is reported on stderr and skipped, and the exit code isn't
// touched here. The click goes to the centre of the widget in the widget's own coordinates.
void click(QWidget* widget) {
  if (widget == nullptr || !widget->isVisible()) {
    std::fprintf(stderr, "nothing to click: %s\n",
                 widget ? qPrintable(widget->accessibleName()) : "no such control");
    return;
  }
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Rows are found by object name, so "azure" looks for "providerRow.azure". The result is null when
// the column holds no such row.
QWidget* rowOf(QWidget& root, const char* provider) {
  return root.findChild<QWidget*>(QStringLiteral("providerRow.") + QString::fromLatin1(provider));
}

// The status a provider's check row shows, or "" for none.
std::string status(QWidget& root, const char* provider) {
  // A missing row and a missing status slot both come out as "", the same as a check that hasn't
  // answered, so callers can poll this without testing for the row first.
  QWidget* row = rowOf(root, provider);
  auto* slot = row == nullptr ? nullptr : row->findChild<QWidget*>(QStringLiteral("checkStatus"));
  if (slot == nullptr) return "";
  for (QObject* child : slot->children()) {
    auto* shown = qobject_cast<QWidget*>(child);
    // Visibility is measured up to `root`, so a child counts when neither it nor a parent below
    // the root is hidden. The first such child decides the result.
    if (shown == nullptr || !shown->isVisibleTo(&root)) continue;
    const std::string name = shown->accessibleName().toStdString();
    // A running check reads as no status, so a wait for a non-empty string ends at an outcome and
    // not at the spinner's "Checking".
    return name == "Checking" ? "" : name;
  }
  return "";
}

// Returns the first push button in the row that isn't hidden, or null if all are. The row itself
// must exist, so the provider has to be one the tab lists.
QPushButton* testButton(QWidget& root, const char* provider) {
  for (auto* button : rowOf(root, provider)->findChildren<QPushButton*>()) {
    if (button->isVisibleTo(&root)) return button;
  }
  return nullptr;
}

// The names Tab stops at, once round the column from `first`.
void printWalk(QWidget* first) {
  std::string names;
  // The tab reason marks this as keyboard focus, so the walk starts in the state a real Tab press
  // would leave.
  first->setFocus(Qt::TabFocusReason);
  QWidget* at = first;
  // The walk normally ends when it is back at `first`. The limit of 80 stops covers a loop that
  // never includes `first`, and a null focus widget ends the walk too.
  for (int i = 0; i < 80 && at != nullptr; ++i) {
    names += (names.empty() ? "" : "|") + at->accessibleName().toStdString();
    // The key goes to the widget that has the focus now, not to `first`, so each press moves on by
    // one stop.
    QTest::keyClick(at, Qt::Key_Tab);
    at = QApplication::focusWidget();
    // Leaving before the next round keeps the starting name from being printed twice: stops A, B
    // and C print as "A|B|C".
    if (at == first) break;
  }
  std::printf("walk: %s\n", names.c_str());
}

// Steps through the tab in one fixed sequence, where each state builds on the one before: rows
// opened for a shot are closed again so that the drag starts from a closed list. Returns 1 as soon
// as the window isn't exposed or a wait runs out, otherwise 0.
int providers(QWidget& column, QVBoxLayout& layout, Shots& shots, const std::string& home,
              klovi::app::SettingsAutoSaveController& autoSave, platform::Services& sys,
              library::RefusalLog& refusals, gui::kit::UiClock& clock,
              gui::kit::InfoHintPresenter& hints, gui::kit::SettingsFocusChannel& focus,
              const gui::ai::testing::ProviderServers& servers) {
  // The state folder is the one run also sets as KLOVI_STATE_DIR, so the two must change together.
  // The engine binary comes from the servers object.
  gui::ai::ProvidersTabModel model(
      gui::ai::ProvidersTabModel::Params{.settings = &autoSave,
                                         .sys = &sys,
                                         .refusals = &refusals,
                                         .stateDir = home + "/.local/state/klovi",
                                         .engineBin = servers.engineBin()});
  // The column is the tab's parent, yet `gone` below deletes the tab on return. That is no double
  // delete, since a QObject being destroyed takes itself off its parent's list of children.
  auto* tab = new gui::ai::ProvidersTab(
      gui::ai::ProvidersTab::Parts{model, clock, hints, focus, false}, &column);
  // The tab goes before the model it shows, whichever way this ends.
  const std::unique_ptr<QWidget> gone(tab);
  layout.addWidget(tab);
  column.show();
  column.activateWindow();
  // A window that isn't exposed can't be photographed, so that ends the tab. Failing to become
  // active is tolerated, and the result of the next wait is dropped.
  if (!QTest::qWaitForWindowExposed(&column)) return 1;
  (void)QTest::qWaitForWindowActive(&column);

  std::string rows;
  // The separator is added once there is text before it, giving "a,b,c" without a leading comma.
  // The ids are taken from the model, so the same loop after the drag shows the order the model
  // took on.
  for (const auto& row : model.rows()) rows += (rows.empty() ? "" : ",") + row.id;
  std::printf("rows: %s\n", rows.c_str());
  shots.window(column, "providers_auto");

  // Keyboard: Tab from the Provider menu onto the first row's disclosure.
  auto* picker = findByAccessibleName(&column, QStringLiteral("Provider"));
  printWalk(picker);
  // The walk has moved the focus about, so it is put back on the picker before the Tabs are
  // counted.
  picker->setFocus(Qt::TabFocusReason);
  // The focus widget is asked for again at each press; three presses therefore go three stops
  // forward from the picker.
  for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  std::printf("focus: %s\n", qPrintable(QApplication::focusWidget()->accessibleName()));
  shots.window(column, "providers_keyboard_focus");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // opens OpenAI's row

  // OpenAI's key typed (masked) and committed: its menu fills from OpenAI.
  auto* key =
      static_cast<QLineEdit*>(findByAccessibleName(&column, QStringLiteral("OpenAI API key")));
  key->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(key, QStringLiteral("sk-gallery-key"));
  QTest::keyClick(key, Qt::Key_Return);
  auto* menu =
      static_cast<QComboBox*>(findByAccessibleName(&column, QStringLiteral("OpenAI Model")));
  // The list is waited for only if the servers can play the cloud provider. Otherwise the first
  // operand is false, the wait is skipped and the menu is shown with whatever it holds.
  if (servers.cloudAvailable() &&
      !waitFor([&] { return menu->findText(QStringLiteral("gpt-7-nova")) >= 0; })) {
    std::fprintf(stderr, "OpenAI's list never came\n");
    return 1;
  }
  std::printf("openai menu: %d\n", menu->count());
  shots.window(column, "providers_openai_open");
  menu->showPopup();
  // The list view sits inside a top-level popup window of its own. The frame of that window is
  // needed to make the captured area cover both the column and the menu.
  QWidget* popup = menu->view()->window();
  shots.screen(column, column.frameGeometry().united(popup->frameGeometry()),
               "providers_model_menu");
  // Escape closes the menu without choosing, so the model setting stays as it was.
  QTest::keyClick(menu->view(), Qt::Key_Escape);
  // An open row's disclosure button goes by its "Hide" name and a closed one's by "Show", so the
  // lookup also depends on the row's state.
  click(findByAccessibleName(&column, QStringLiteral("Hide OpenAI settings")));

  // The checks: the local server answers, Azure refuses its key.
  click(findByAccessibleName(&column, QStringLiteral("Show Azure OpenAI settings")));
  click(findByAccessibleName(&column, QStringLiteral("Show Ollama settings")));
  // Both checks are started before either is waited for, so a single wait covers the two of them.
  click(testButton(column, "azure"));
  click(testButton(column, "ollama"));
  // Waits for an outcome in both rows and for the model to stop refreshing. If Ollama has answered
  // while Azure is still "Checking", status gives "" for Azure and the wait goes on.
  if (!waitFor([&] {
        return !status(column, "azure").empty() && !status(column, "ollama").empty() &&
               !model.refreshing();
      })) {
    std::fprintf(stderr, "the checks never ended\n");
    return 1;
  }
  std::printf("azure: %s\nollama: %s\n", status(column, "azure").c_str(),
              status(column, "ollama").c_str());
  shots.window(column, "providers_checks");
  click(findByAccessibleName(&column, QStringLiteral("Hide Azure OpenAI settings")));
  click(findByAccessibleName(&column, QStringLiteral("Hide Ollama settings")));

  // A drag: Anthropic's handle taken down by one and a half rows.
  QWidget* handle = column.findChild<QWidget*>(QStringLiteral("dragHandle.anthropic"));
  // The handle's centre is turned into column coordinates once, before the press. The later points
  // are offsets from that fixed origin, so they hold even if the row moves under the pointer.
  const QPoint start = handle->mapTo(&column, handle->rect().center());
  QTest::mousePress(&column, Qt::LeftButton, {}, start);
  // Both offsets count from `start`, not from each other: the pointer is 30 pixels down, then 68.
  // The drag thus passes through a point on its way instead of jumping to the end.
  QTest::mouseMove(&column, start + QPoint(0, 30));
  QTest::mouseMove(&column, start + QPoint(0, 68));
  // The shot has to come before the release, while the row is still being carried. The release
  // then uses the last move's point, so the row drops where the picture shows it.
  shots.window(column, "providers_dragging");
  QTest::mouseRelease(&column, Qt::LeftButton, {}, start + QPoint(0, 68));
  rows.clear();
  for (const auto& row : model.rows()) rows += (rows.empty() ? "" : ",") + row.id;
  std::printf("rows: %s\n", rows.c_str());

  // By keyboard: Ollama's switch turned off with Space moves its row down.
  QWidget* ollama = findByAccessibleName(&column, QStringLiteral("Ollama"));
  ollama->setFocus(Qt::TabFocusReason);
  QTest::keyClick(ollama, Qt::Key_Space);
  rows.clear();
  for (const auto& row : model.rows()) {
    // A provider that is switched off gets a mark after its id, so Ollama prints as "ollama (off)"
    // in its new place.
    rows += (rows.empty() ? "" : ",") + row.id + (model.isEnabled(row.id) ? "" : " (off)");
  }
  std::printf("rows: %s\n", rows.c_str());
  // The row with the focused switch has just moved, so this shows whether the focus survived the
  // move. With no focus widget at all "none" is printed.
  std::printf("focus: %s\n", QApplication::focusWidget() == nullptr
                                 ? "none"
                                 : qPrintable(QApplication::focusWidget()->accessibleName()));
  shots.window(column, "providers_switched_off");

  // One provider picked: the on-device one, with a repository still to type.
  auto* choice = static_cast<QComboBox*>(picker);
  // findText matches the whole title and gives -1 when it isn't there, which would leave the menu
  // with no current entry.
  choice->setCurrentIndex(choice->findText(QStringLiteral("On this computer")));
  // Qt emits `activated` for a user's choice and not for setCurrentIndex, so the signal is sent by
  // hand to make the change count as one.
  emit choice->activated(choice->currentIndex());
  auto* local = static_cast<QComboBox*>(
      findByAccessibleName(&column, QStringLiteral("On this computer Model")));
  // The title ends in the single ellipsis character; three dots wouldn't match it.
  local->setCurrentIndex(local->findText(QStringLiteral("Custom\u2026")));
  emit local->activated(local->currentIndex());
  std::printf("repo shown: %d\n",
              findByAccessibleName(&column, QStringLiteral("On this computer Repo"))->isVisible());
  shots.window(column, "providers_pinned_custom");
  // A second walk from the same picker, now with one provider pinned, to be compared with the one
  // printed at the start.
  printWalk(picker);
  return 0;
}

// The simplest of the three tabs: it waits for no server, so a window that isn't exposed is its
// one way to return 1.
int transcription(QWidget& column, QVBoxLayout& layout, Shots& shots,
                  klovi::app::SettingsAutoSaveController& autoSave, gui::kit::UiClock& clock,
                  gui::kit::InfoHintPresenter& hints, gui::kit::SettingsFocusChannel& focus) {
  // Left to the column to delete. That works because the objects handed in here are declared in
  // run before the column and so outlive it.
  auto* tab = new gui::ai::TranscriptionTab(
      gui::ai::TranscriptionTab::Parts{autoSave, clock, hints, focus}, &column);
  layout.addWidget(tab);
  column.show();
  column.activateWindow();
  if (!QTest::qWaitForWindowExposed(&column)) return 1;
  (void)QTest::qWaitForWindowActive(&column);
  auto* model = static_cast<QComboBox*>(findByAccessibleName(&column, QStringLiteral("Model")));
  auto* language =
      static_cast<QComboBox*>(findByAccessibleName(&column, QStringLiteral("Language")));
  // These are the menu titles for the SONDREL_MODEL and LANGUAGE values run wrote, so they show
  // that the settings file was read.
  std::printf("model: %s\nlanguage: %s\n", qPrintable(model->currentText()),
              qPrintable(language->currentText()));
  shots.window(column, "transcription");
  // By keyboard: Tab to the language menu, then open it.
  model->setFocus(Qt::TabFocusReason);
  QTest::keyClick(model, Qt::Key_Tab);
  // The second Tab goes to the stop the first one reached. The name printed next tells whether two
  // presses were enough to get to the language menu.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  std::printf("focus: %s\n", qPrintable(QApplication::focusWidget()->accessibleName()));
  shots.window(column, "transcription_keyboard_focus");
  language->showPopup();
  QWidget* popup = language->view()->window();
  shots.screen(column, column.frameGeometry().united(popup->frameGeometry()),
               "transcription_language_menu");
  // Closes the list without a choice, so the language from the settings file is kept.
  QTest::keyClick(language->view(), Qt::Key_Escape);
  model->setCurrentIndex(model->findText(QStringLiteral("Small")));
  // setCurrentIndex doesn't emit this signal, so it is sent by hand, as a person's choice would.
  emit model->activated(model->currentIndex());
  std::printf("model: %s\n", qPrintable(model->currentText()));
  printWalk(model);
  return 0;
}

// The custom templates shown here come from the templates.json that run writes for this tab alone.
// Returns 1 if the window isn't exposed or the shortcut recorder isn't found.
int summarization(QWidget& column, QVBoxLayout& layout, Shots& shots, const std::string& home,
                  klovi::app::SettingsAutoSaveController& autoSave, platform::Services& sys,
                  library::RefusalLog& refusals, gui::kit::UiClock& clock,
                  gui::kit::InfoHintPresenter& hints, gui::kit::SettingsFocusChannel& focus) {
  const klovi::app::AppEnvironment env("", home + "/.local/state/klovi", home);
  const std::map<std::string, std::string> processEnv{{"HOME", home}};
  klovi::app::TemplatesModel templates(env, processEnv, sys, refusals);
  // Built on the templates model, so it must be declared after it and go before it.
  klovi::app::DestinationOverridesModel overrides(templates, env, processEnv, sys, refusals);
  platform::NoHotkeySuspension suspension;
  gui::kit::ShortcutArming arming;
  // The memory size is fixed at 8589934592 bytes, which is 8 x 1024 x 1024 x 1024 or 8 GiB, so
  // what the tab shows doesn't depend on the machine it runs on.
  auto* tab = new gui::ai::SummarizationTab(
      gui::ai::SummarizationTab::Parts{
          .settings = autoSave,
          .physicalMemory = [] { return std::uint64_t{8589934592ULL}; },
          .templates = gui::ai::NoteTemplatesSection::Parts{.model = templates,
                                                            .overrides = overrides,
                                                            .suspension = suspension,
                                                            .arming = arming,
                                                            .clock = clock,
                                                            .hints = hints,
                                                            .focus = focus}},
      &column);
  // Declared after the models, the suspension and the arming object, so the tab is deleted before
  // the things it was given. The column is then left without this child.
  const std::unique_ptr<QWidget> gone(tab);
  layout.addWidget(tab);
  column.show();
  column.activateWindow();
  if (!QTest::qWaitForWindowExposed(&column)) return 1;
  (void)QTest::qWaitForWindowActive(&column);
  std::string rows;
  for (const auto& mine : templates.customTemplates()) {
    rows += (rows.empty() ? "" : ",") + mine.name;
  }
  std::printf("yours: %s\n", rows.c_str());
  shots.window(column, "summarization");

  // By keyboard: from the Yours list's first trash button, Space arms the
  // delete and the focus stays on its "Delete?"; Escape disarms.
  QWidget* trash = findByAccessibleName(&column, QStringLiteral("Delete Weekly sync"));
  printWalk(findByAccessibleName(&column, QStringLiteral("Enable summaries")));
  trash->setFocus(Qt::TabFocusReason);
  QTest::keyClick(trash, Qt::Key_Space);
  // Read once after the key press, since arming changes the button and the point is to see whether
  // the focus is still on it.
  QWidget* focused = QApplication::focusWidget();
  // The cast takes the focused widget to be a button, whose text is printed next to its accessible
  // name. An empty optional prints as "none".
  std::printf("armed: %s focus: %s\n", tab->templates().armedDelete().value_or("none").c_str(),
              focused ? qPrintable(focused->accessibleName() + " " +
                                   static_cast<QAbstractButton*>(focused)->text())
                      : "none");
  // Taken while the delete is armed; the Escape below ends that state.
  shots.window(column, "summarization_delete_armed");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  std::printf("armed: %s\n", tab->templates().armedDelete().value_or("none").c_str());

  // A start shortcut recorded from the keyboard: Space arms the field.
  QWidget* field = findByAccessibleName(&column, QStringLiteral("Record meeting minutes"));
  // The templates file holds no meeting minutes entry, so this recorder depends on the app's own
  // templates being listed. Without it there is nothing to record into and the tab ends.
  if (field == nullptr) {
    std::fprintf(stderr, "no recorder for Meeting minutes\n");
    return 1;
  }
  field->setFocus(Qt::TabFocusReason);
  QTest::keyClick(field, Qt::Key_Space);
  // Ctrl+Alt+M is taken as the shortcut because the field was armed by the Space before it.
  QTest::keyClick(field, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
  // The entry is looked up only once it is known to be there, so a shortcut that wasn't recorded
  // prints "none".
  std::printf("meeting minutes: %s\n",
              templates.hotkeys().contains("builtin.meeting-minutes")
                  ? templates.hotkeys().at("builtin.meeting-minutes").display().c_str()
                  : "none");
  shots.window(column, "summarization_shortcut");
  // The field's confirmation swallows keys until it has faded.
  QTest::qWait(1200);

  // Summaries off: the rest is disabled.
  QWidget* enable = findByAccessibleName(&column, QStringLiteral("Enable summaries"));
  enable->setFocus(Qt::TabFocusReason);
  QTest::keyClick(enable, Qt::Key_Space);
  // isEnabled is also false when a parent is disabled, so 0 is printed however the section gets
  // switched off.
  std::printf("templates enabled: %d\n", tab->templates().isEnabled());
  shots.window(column, "summarization_off");
  return 0;
}

// Exits with 2 for bad arguments, 1 when a tab or a grab failed and 0 otherwise. The order
// matters: servers first, since their endpoints go into the settings, then the files, then the
// models that read them, and the column last.
int run(int argc, char** argv) {
  QApplication app(argc, argv);
  gui::kit::FocusResigner::install(&app);
  const QStringList args = app.arguments();
  // Returns the argument after the flag, so "--tab providers" gives "providers". A flag that is
  // absent, or is the last argument, gives an empty string.
  const auto value = [&](const char* flag) {
    const qsizetype at = args.indexOf(QString::fromLatin1(flag));
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
  };
  const QString which = value("--tab");
  const QString root = value("--root");
  Shots shots{{value("--screenshots"), value("--suffix")}};
  // Checked before a folder is made or a server started, so a usage error leaves nothing behind on
  // disk.
  if ((which != QStringLiteral("providers") && which != QStringLiteral("transcription") &&
       which != QStringLiteral("summarization")) ||
      root.isEmpty() || shots.dir.isEmpty()) {
    std::fprintf(stderr,
                 "usage: klovi-gui-ai-gallery --tab providers|transcription|summarization "
                 "--root DIR --screenshots OUT [--suffix TEXT]\n");
    return 2;
  }
  QDir().mkpath(shots.dir);
  const std::string home = root.toStdString() + "/home";
  std::filesystem::create_directories(home + "/.config/klovi");
  std::filesystem::create_directories(home + "/.local/state/klovi");
  const std::string envPath = home + "/.config/klovi/env";

  gui::ai::testing::ProviderServers servers;
  // The Azure key is a bad one on purpose, to bring about the refusal the Providers tab shows. Any
  // tab other than providers starts with the transcription settings.
  std::string settings =
      which == QStringLiteral("providers")
          ? "OLLAMA_ENDPOINT=" + servers.ollamaEndpoint() +
                "\nAZURE_OPENAI_ENDPOINT=" + servers.azureEndpoint() +
                "\nAZURE_OPENAI_API_KEY=sk-bad-azure\nAZURE_OPENAI_DEPLOYMENT=notes\n"
          : "SONDREL_MODEL=medium\nLANGUAGE=sv\n";
  // Replaces the transcription settings chosen above as a whole, so those two keys don't reach the
  // file for this tab.
  if (which == QStringLiteral("summarization")) {
    settings = "SUMMARIZE_ENABLED=1\nSTRUCTURED_NOTES_ENABLED=1\n";
    // The adjacent raw strings join into one line of JSON. It has two templates, the first of them
    // the default, and one required section among the six.
    klovi::testing::writeFile(
        home + "/.config/klovi/templates.json",
        R"({"default_template_id":"weekly-sync","templates":[)"
        R"({"id":"weekly-sync","name":"Weekly sync","sections":[{"heading":"Updates",)"
        R"("required":true},{"heading":"Decisions","required":false},{"heading":"Risks",)"
        R"("required":false},{"heading":"Next steps","required":false}],)"
        R"("style":{"banned_phrases":[],"terminology":[],"verbosity":"standard"}},)"
        R"({"id":"standup","name":"Standup","sections":[{"heading":"Yesterday",)"
        R"("required":false},{"heading":"Today","required":false}],)"
        R"("style":{"banned_phrases":[],"terminology":[],"verbosity":"brief"}}],"v":1})"
        "\n");
  }
  klovi::testing::writeFile(envPath, settings);

  // A closed set of variables, so the user's own HOME and keys don't leak into the screens.
  // HF_ENDPOINT points at loopback, which keeps lookups through it on this machine.
  platform::FixedEnvironment env({{"HOME", home},
                                  {"PATH", "/usr/bin:/bin"},
                                  {"KLOVI_STATE_DIR", home + "/.local/state/klovi"},
                                  {"HF_ENDPOINT", "http://127.0.0.1:1"}},
                                 home);
  // Added before the settings model and the tabs are built, so they start with the servers'
  // variables in place.
  for (const auto& [name, value] : servers.environment()) env.set(name, value);
  platform::OfflineHttpClient http;
  // A fixed seed makes the random sequence the same each time, which keeps the pictures
  // comparable.
  platform::SeededRandom random{7};
  platform::Services sys{platform::FileSystem::posix(), env, platform::Clock::real(), http, random};
  library::RefusalLog refusals = library::RefusalLog::writingTo(stderr);
  klovi::app::SettingsModel settingsModel(sys, refusals);
  klovi::app::SettingsAutoSaveController autoSave(settingsModel,
                                                  klovi::app::SettingsScheduler::mainQueue(), {});
  // Must follow the writing of the file and come before a tab is built: the loaded values are what
  // the tab shows, and the same path is given for saving.
  autoSave.configure(settingsModel.load(envPath), envPath);
  gui::kit::EventLoopClock clock;
  gui::kit::InfoHintPresenter hints(clock);
  gui::kit::SettingsFocusChannel focus([](int) {});

  // Declared after the controller, the clock, the hints and the focus channel, so it is destroyed
  // first, together with any tab it still owns.
  Column column;
  column.setWindowTitle(QStringLiteral("Klovi"));
  // The width is fixed and the height left free, which lets Shots::window fit the height to the
  // content.
  column.setFixedWidth(gui::kit::SettingsMetrics::contentColumnWidth());
  column.move(0, 0);
  auto* layout = new QVBoxLayout(&column);
  layout->setContentsMargins(24, 20, 24, 24);
  const int status = which == QStringLiteral("providers")
                         ? providers(column, *layout, shots, home, autoSave, sys, refusals, clock,
                                     hints, focus, servers)
                     : which == QStringLiteral("summarization")
                         ? summarization(column, *layout, shots, home, autoSave, sys, refusals,
                                         clock, hints, focus)
                         : transcription(column, *layout, shots, autoSave, clock, hints, focus);
  // Edits are saved on a schedule, so one may still be waiting when the tab returns. This writes
  // it out before the exit, also after a tab that failed.
  autoSave.flushPendingSave();
  std::printf("saved: %d\n", shots.saved);
  std::fflush(stdout);
  // A tab that finished still exits with 1 if one of its pictures wasn't written.
  return status == 0 && shots.ok ? 0 : 1;
}

const klovi::gui::shots::ShotProgram program{"klovi-gui-ai-gallery", run};

}  // namespace
