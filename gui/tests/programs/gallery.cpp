// The kit's controls side by side in one window, each under its name.
//
//   klovi-gui-gallery                    shows the window until it is closed
//   klovi-gui-gallery --screenshots DIR  shows it, drives it through its
//       states with real key and mouse events, writes one PNG per state to
//       DIR (named after the state) and prints what the field holds after
//       typing ("typed: <text>"); exits 0, or 1 when a PNG is not written.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

#include "klovi/gui/kit/field_behaviour.h"
#include "klovi/gui/kit/focus_resigner.h"
#include "klovi/gui/kit/info_hint.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/primary_button.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_metrics.h"
#include "klovi/gui/kit/settings_rail.h"
#include "klovi/gui/kit/settings_search_bar.h"
#include "klovi/gui/kit/shortcut_recorder_field.h"
#include "klovi/gui/kit/status_chip.h"
#include "klovi/gui/kit/switch_button.h"
#include "klovi/gui/kit/symbols.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/kit/warning_label.h"
#include "shot_program.h"

using namespace klovi::gui::kit;

namespace {

// Builds one window holding a set of the kit's controls, then either leaves it open for a person
// or drives it through a fixed series of states and grabs each. run() creates a Gallery, has
// build() fill it, and calls shoot() when a folder is given. The struct carries what the two
// share: the clock, focus channel and shortcut arming the controls are wired to, and pointers to
// the controls shoot() operates. Those pointers are null until build() has run, and shoot() uses
// them unchecked, so that order is fixed.
struct Gallery {
  // Declared first, so it is built before the presenter that takes it and destroyed after the
  // window whose controls were given it.
  EventLoopClock clock;
  // The content column's pending focus request, taken by its row.
  SettingsFocusChannel focus{[this](int nonce) {
    // Clears the request only if it is still the one that was taken. If a row reports nonce 1
    // after a request with nonce 2 has been set, the newer one stays pending.
    if (focus.target() && focus.target()->nonce == nonce) focus.setTarget(std::nullopt);
  }};
  // Root of the widget tree. The raw pointers below refer to controls inside it and are not
  // deleted by this struct.
  QWidget window;
  InfoHintPresenter presenter{clock};
  SettingsRail* rail = nullptr;
  QLineEdit* vault = nullptr;
  InfoHint* hint = nullptr;
  SettingsSearchBar* search = nullptr;
  klovi::platform::NoHotkeySuspension suspension;
  // One arming object is handed to both recorder fields, so they share its state.
  ShortcutArming arming;
  ShortcutRecorderField* hotkey = nullptr;
  ShortcutRecorderField* quickNote = nullptr;
};

// Fixed search entries, rebuilt on every call. The id of the launch entry is also the id of the
// anchored row in build() and of the focus request in shoot(), so keep the three alike.
std::vector<SearchResult> catalogue() {
  // The crumb is read as UTF-8 because "›" lies outside Latin-1; ids and labels are plain ASCII.
  // The last field joins label and crumb, as in "Launch at login, General".
  auto e = [](const char* id, const char* label, const char* crumb) {
    return SearchResult{
        QString::fromLatin1(id), QString::fromLatin1(label), QString::fromUtf8(crumb),
        QString::fromLatin1(label) + QStringLiteral(", ") + QString::fromUtf8(crumb)};
  };
  return {e("general.destination-folder", "Destination folder", "General › Destination"),
          e("general.launch-at-login", "Launch at login", "General"),
          e("general.meeting-detect", "Detect meetings", "General › Recording"),
          e("dictation.hotkey", "Dictation hotkey", "Dictation"),
          e("quicknotes.hotkey", "Quick note hotkey", "Quick Notes")};
}

// Fills the window and the control pointers of g. Callbacks made here capture g by reference, so
// the Gallery has to stay where it is for as long as the window can deliver events.
void build(Gallery& g) {
  g.window.setWindowTitle(QStringLiteral("Klovi kit gallery"));
  g.window.resize(860, 760);
  auto* outer = new QHBoxLayout(&g.window);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(16);

  // The callback puts the reported tag back into the rail as its selection. It reads g.rail when
  // it runs, not when it is created, so the assignment is complete by then.
  g.rail = new SettingsRail(
      g.clock, [&g](const QString& tag) { g.rail->setSelection(tag); }, &g.window);
  g.rail->setFixedWidth(200);
  auto* railColumn = new QVBoxLayout;
  railColumn->addWidget(g.rail);
  railColumn->addStretch(1);
  g.search = new SettingsSearchBar({{},
                                    {},
                                    [](const QString& q, int limit) {
                                      std::vector<SearchResult> out;
                                      for (const auto& r : catalogue()) {
                                        // Ignores case and outer spaces. "hot" finds "Dictation
                                        // hotkey" and "Quick note hotkey"; an empty query is
                                        // contained in every label and so matches all five
                                        // entries.
                                        if (r.label.contains(q.trimmed(), Qt::CaseInsensitive))
                                          out.push_back(r);
                                      }
                                      // Cuts the list after matching, keeping catalogue order:
                                      // five matches with a limit of 3 leave the first three.
                                      if (static_cast<int>(out.size()) > limit)
                                        out.resize(static_cast<size_t>(limit));
                                      return out;
                                    },
                                    [](const SearchResult&) {}},
                                   g.clock, &g.window);
  g.search->setFixedWidth(200);
  railColumn->addWidget(g.search);
  // The rows between them show four indicators: none, processing, success and failure. Their tags
  // are what shoot() looks rows up by.
  g.rail->setItems({
      {QStringLiteral("general"), QStringLiteral("General"), symbol(Symbol::General),
       RailIndicator::None, false, true},
      {QStringLiteral("recordings"), QStringLiteral("Recordings"), symbol(Symbol::Recordings),
       RailIndicator::Processing, true, false},
      {QStringLiteral("transcription"), QStringLiteral("Transcription"),
       symbol(Symbol::Transcription), RailIndicator::Success, false, false},
      {QStringLiteral("summaries"), QStringLiteral("Summaries"), symbol(Symbol::Summaries),
       RailIndicator::Failure, false, false},
      {QStringLiteral("dictation"), QStringLiteral("Dictation"), symbol(Symbol::Dictation),
       RailIndicator::None, false, false},
  });
  g.rail->setSelection(QStringLiteral("transcription"));
  outer->addLayout(railColumn);

  auto* column = new QVBoxLayout;
  column->setSpacing(14);
  outer->addLayout(column, 1);

  auto* destination = new SettingsSection(
      {QStringLiteral("Destination"), QStringLiteral("Where finished notes are delivered."),
       nullptr, &g.presenter},
      &g.window);
  g.vault = new QLineEdit(QStringLiteral("~/Notes"));
  g.vault->setAccessibleName(QStringLiteral("Vault folder"));
  g.vault->setFixedWidth(240);
  FieldBehaviour::attach(g.vault, {});
  auto* folderRow = new SettingsRow(
      {QStringLiteral("Vault folder"), QStringLiteral("The Obsidian vault that receives notes."),
       Qt::AlignVCenter, RowHeight::Single, 216, &g.presenter},
      g.vault);
  // Kept so that shoot() can click it for the last grab.
  g.hint = folderRow->info();
  destination->card()->addRow(folderRow);
  destination->card()->addRule();
  auto* launch = new SwitchButton(QStringLiteral("Launch at login"));
  launch->setChecked(true);
  // The anchor ties this row to an id on the focus channel. Setting a target with the same id is
  // how shoot() asks for the highlight.
  destination->card()->addRow(
      new SettingAnchor(QStringLiteral("general.launch-at-login"),
                        new SettingsRow({QStringLiteral("Start with the computer"), std::nullopt,
                                         Qt::AlignVCenter, RowHeight::Single, 216, nullptr},
                                        launch),
                        g.focus, g.clock));
  destination->card()->addRule();
  auto* small = new SwitchButton(QStringLiteral("Small, off"));
  small->setSwitchSize(SwitchButton::Size::Small);
  auto* disabled = new SwitchButton(QStringLiteral("Disabled"));
  disabled->setEnabled(false);
  auto* switches = new QWidget;
  auto* sl = new QHBoxLayout(switches);
  sl->setContentsMargins(0, 0, 0, 0);
  sl->addWidget(small);
  sl->addWidget(disabled);
  destination->card()->addRow(new SettingsRow({QStringLiteral("Switch sizes"), std::nullopt,
                                               Qt::AlignVCenter, RowHeight::Single, 216, nullptr},
                                              switches));
  column->addWidget(destination);

  auto* checks = new SettingsSection(
      {QStringLiteral("Checks"), std::nullopt,
       new StatusChip(QStringLiteral("Checking"), StatusTone::Busy, g.clock), &g.presenter},
      &g.window);
  // The three probe rows cover a satisfied outcome, one that needs work and one with no outcome
  // yet. Only the last is given the clock.
  checks->card()->addRow(new ProbeRow({QStringLiteral("Microphone"), StepOutcome::Satisfied,
                                       std::nullopt, QStringLiteral("Allowed")}));
  checks->card()->addRule();
  checks->card()->addRow(new ProbeRow({QStringLiteral("System audio"), StepOutcome::NeedsWork,
                                       QStringLiteral("Not yet allowed"), std::nullopt}));
  checks->card()->addRule();
  checks->card()->addRow(new ProbeRow(
      {QStringLiteral("Speech model"), std::nullopt, std::nullopt, QStringLiteral("Looking")},
      g.clock));
  column->addWidget(checks);

  auto* transcription = new SettingsSection(
      {QStringLiteral("Transcription"), std::nullopt, nullptr, &g.presenter}, &g.window);
  auto* model = new QComboBox;
  model->setAccessibleName(QStringLiteral("Speech model"));
  model->addItems({QStringLiteral("Large v3 turbo (recommended)"), QStringLiteral("Tiny")});
  // This picker is fitted with a width of 300, the language picker below with none, so both ways
  // of calling fitPicker are on view.
  SettingsMetrics::fitPicker(model, 300);
  transcription->card()->addRow(new SettingsRow(
      {QStringLiteral("Model"), std::nullopt, Qt::AlignVCenter, RowHeight::Single, 216, nullptr},
      model));
  transcription->card()->addRule();
  auto* language = new QComboBox;
  language->setAccessibleName(QStringLiteral("Language"));
  language->addItems({QStringLiteral("Automatic"), QStringLiteral("English")});
  SettingsMetrics::fitPicker(language, std::nullopt);
  transcription->card()->addRow(new SettingsRow(
      {QStringLiteral("Language"), std::nullopt, Qt::AlignVCenter, RowHeight::Single, 216, nullptr},
      language));
  column->addWidget(transcription);

  auto* shortcuts = new SettingsSection(
      {QStringLiteral("Shortcuts"), std::nullopt, nullptr, &g.presenter}, &g.window);
  // The callback accepts any shortcut but stores nothing, unlike the quick note field below.
  // shoot() only arms this field and then sends Escape.
  g.hotkey = new ShortcutRecorderField(
      {Hotkey{49, kControlMask | kOptionMask}, [](std::optional<Hotkey>) { return true; },
       QStringLiteral("Record a shortcut"), QStringLiteral("Change the shortcut"),
       QStringLiteral("Dictation hotkey"), 150},
      g.suspension, g.arming, g.clock);
  shortcuts->card()->addRow(new SettingsRow({QStringLiteral("Dictation hotkey"), std::nullopt,
                                             Qt::AlignVCenter, RowHeight::Single, 216, nullptr},
                                            g.hotkey));
  shortcuts->card()->addRule();
  shortcuts->card()->addRow(new SettingsRow(
      {QStringLiteral("Quick note hotkey"), std::nullopt, Qt::AlignVCenter, RowHeight::Single, 216,
       nullptr},
      g.quickNote = new ShortcutRecorderField(
          {std::nullopt,
           [&g](std::optional<Hotkey> h) {
             // Stores the recorded shortcut in the field itself. g.quickNote is assigned in the
             // same expression that creates the field, so it is set before any key can arrive.
             g.quickNote->setBinding(h);
             return true;
           },
           QStringLiteral("Record a shortcut"), QStringLiteral("Change the shortcut"),
           QStringLiteral("Quick note hotkey"), 150},
          g.suspension, g.arming, g.clock)));
  column->addWidget(shortcuts);

  auto* chips = new QWidget(&g.window);
  auto* cl = new QHBoxLayout(chips);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->addWidget(new StatusChip(QStringLiteral("Connected"), StatusTone::Ok));
  cl->addWidget(new StatusChip(QStringLiteral("Token expires soon"), StatusTone::Warning));
  cl->addWidget(new StatusChip(QStringLiteral("Plain text"), StatusTone::Neutral));
  cl->addStretch(1);
  column->addWidget(chips);
  column->addWidget(new WarningLabel(
      QStringLiteral("The Notes folder could not be read. Check the folder's permissions.")));
  auto* primary = new PrimaryButton(QStringLiteral("Continue"));
  primary->setAccessibleName(QStringLiteral("Continue"));
  column->addWidget(primary, 0, Qt::AlignRight);
  column->addStretch(1);
}

// Writes DIR/<state>.png, so "gallery" becomes gallery.png. A null image counts as a failure just
// like a failed write; either is reported on stderr and returned as false, leaving the caller to
// go on.
bool save(const QImage& image, const QString& dir, const char* state) {
  const QString path = QDir(dir).filePath(QString::fromLatin1(state) + QStringLiteral(".png"));
  if (image.isNull() || !image.save(path)) {
    std::fprintf(stderr, "gallery: could not write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// The window as it is on the screen, with any popup of it on top (a popup
// is a window of its own, which the window's grab() leaves out). Only the
// window's rectangle: the screen around it is no part of the state.
QImage onScreen(const Gallery& g) {
  const QRect frame = g.window.frameGeometry();
  // Window id 0 asks for the screen's own contents instead of one window's, which is how a popup
  // gets into the picture.
  return g.window.screen()
      ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
      .toImage();
}

// Runs the states in order on one window, so each step starts from what the one before left
// behind: moving or dropping a step can change later pictures.
int shoot(Gallery& g, const QString& dir) {
  // The result is not checked here; a folder that cannot be made shows up as failed saves.
  QDir().mkpath(dir);
  g.window.move(0, 0);
  g.window.show();
  g.window.activateWindow();
  // Without exposure there is nothing to grab, so this ends the run. Activation below is only
  // waited for, and its failure does not stop the run.
  if (!QTest::qWaitForWindowExposed(&g.window)) return 1;
  (void)QTest::qWaitForWindowActive(&g.window);
  QTest::qWait(100);
  bool ok = save(g.window.grab().toImage(), dir, "gallery");

  // Type into the field: a click into it, select all, new text.
  QTest::mouseClick(g.vault, Qt::LeftButton);
  // Selects the old "~/Notes" so that the typed text replaces it instead of being added to it.
  QTest::keyClick(g.vault, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(g.vault, QStringLiteral("~/Documents/Vault"));
  QTest::qWait(50);
  // save() stands left of && so that it runs even after an earlier failure; with the operands
  // swapped, one failed PNG would suppress all later ones.
  ok = save(g.window.grab().toImage(), dir, "field_typing") && ok;
  std::printf("typed: %s\n", qPrintable(g.vault->text()));

  // Return commits and leaves the field.
  QTest::keyClick(g.vault, Qt::Key_Return);
  // Tab into the rail's first row: keyboard focus draws the ring.
  g.rail->row(QStringLiteral("general"))->setFocus(Qt::TabFocusReason);
  QTest::qWait(50);
  ok = save(g.window.grab().toImage(), dir, "rail_keyboard_focus") && ok;

  // A click on a row selects it; no ring.
  QTest::mouseClick(g.rail->row(QStringLiteral("summaries")), Qt::LeftButton);
  QTest::qWait(50);
  ok = save(g.window.grab().toImage(), dir, "rail_clicked") && ok;

  // The dictation hotkey armed, waiting for keys.
  QTest::mouseClick(g.hotkey, Qt::LeftButton);
  QTest::qWait(50);
  ok = save(g.window.grab().toImage(), dir, "shortcut_armed") && ok;
  // Sent before the other recorder is clicked, since both work on the same arming object.
  QTest::keyClick(g.hotkey, Qt::Key_Escape);

  // A shortcut just recorded: the caps of the new value, the mark
  // springing in.
  QTest::mouseClick(g.quickNote, Qt::LeftButton);
  // Ctrl+Alt+N goes through the field's callback, which stores it as the new binding.
  QTest::keyClick(g.quickNote, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
  QTest::qWait(200);
  ok = save(g.window.grab().toImage(), dir, "shortcut_confirmed") && ok;
  // Gives the confirmation time to play out before the next state is grabbed.
  QTest::qWait(900);

  // A focus request lights its row, the light reaching past the row.
  g.focus.setTarget(SettingsFocusTarget{QStringLiteral("general.launch-at-login"), 1});
  // A short wait, to catch the light while it is on; the longer one after the grab lets it fade
  // before the search.
  QTest::qWait(80);
  ok = save(g.window.grab().toImage(), dir, "setting_highlight") && ok;
  QTest::qWait(1600);

  // A search with results above the field.
  g.search->requestFocus();
  QTest::keyClicks(g.search->field(), QStringLiteral("hot"));
  QTest::keyClick(g.search->field(), Qt::Key_Down);
  QTest::qWait(50);
  ok = save(g.window.grab().toImage(), dir, "search_results") && ok;
  QTest::keyClick(g.search->field(), Qt::Key_Escape);

  // An info hint open.
  QTest::mouseClick(g.hint, Qt::LeftButton);
  QTest::qWait(150);
  // Uses the screen grab because the open hint is a popup, which the window's own grab() would
  // miss.
  ok = save(onScreen(g), dir, "info_hint_open") && ok;
  std::fflush(stdout);
  return ok ? 0 : 1;
}

// The Gallery is declared after the QApplication and so destroyed before it, as Qt requires of
// widgets.
int run(int argc, char** argv) {
  QApplication app(argc, argv);
  FocusResigner::install(&app);
  Gallery g;
  build(g);
  const QStringList args = app.arguments();
  const qsizetype at = args.indexOf(QStringLiteral("--screenshots"));
  // indexOf gives -1 when the option is absent. With "--screenshots out" the option is at 1 of 3
  // arguments, so "out" at 2 is used; with no folder after it, the window is simply shown.
  if (at >= 0 && at + 1 < args.size()) return shoot(g, args[at + 1]);
  g.window.show();
  return app.exec();
}

// Pairs the program's name with run(); this static object is constructed at start-up, and nothing
// else here calls run().
const klovi::gui::shots::ShotProgram program{"klovi-gui-gallery", run};

}  // namespace
