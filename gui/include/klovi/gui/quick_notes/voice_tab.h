// gui::quick_notes::VoiceTab: the home window's Quick notes tab over the
// settings being edited (the window's one auto-save controller, which
// writes every change to the settings file). Four sections 22 apart:
//   - the switch "Enable quick notes" (quicknotes.enable) with the note that
//     the hotkey is not listening in this run and the relaunch line, and
//     "Open quick notes" (quicknotes.open), which opens the in-app inbox;
//   - where quick notes go, by the quick-note route of destinations.json as
//     read each time the tab is shown: nothing before the first read; a
//     warning when it cannot be read; for a vault, a notes folder or no
//     route the placement picker (quicknotes.mode) with the pinned note
//     (quicknotes.note) or the folder (quicknotes.dir) and the file the
//     next capture lands in; for Apple Notes or Notion a card that says
//     where each capture lands;
//   - "Hotkey": the saved hotkey as stored (quicknotes.hotkey; it is not
//     changed here) with its parse, held-elsewhere and registration
//     lines, and the activation picker (quicknotes.activation);
//   - "Speech to text": the engine picker (quicknotes.engine; a stored
//     system-recogniser choice shows the engine that runs in its place and
//     stays stored until the user picks one) and the clean-up switch
//     (quicknotes.cleanup).
// Every text comes from VoiceSettingsPolicy, the quick-note resolvers and
// QuickNoteDestinationTexts. The tab writes no file itself.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/app/destinations/quick_note_routing.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/time_zone.h"
#include "klovi/voice/dictation/desktop_hotkey_clash.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace klovi::gui::kit {
class InfoHint;
class SettingsSection;
class SwitchButton;
}  // namespace klovi::gui::kit

namespace klovi::gui::quick_notes {

class VoiceTab : public QWidget {
 public:
  static constexpr int kLabelWidth = 216;
  static constexpr int kNoteFieldWidth = 320;
  static constexpr int kFolderFieldWidth = 240;

  // The quick-note runtime as mounted in this run.
  struct Live {
    std::string hotkeyRaw;  // the hotkey it resolved and tried to register
    bool hotkeyRegistered = false;
  };

  // Where quick notes go, as last read.
  struct Routing {
    klovi::app::QuickNoteRouting::Resolution resolution;
    // What the file settings call the place a vault or folder profile
    // keeps its notes: "vault", "notes folder" or "destination".
    std::string noun = "destination";
  };

  struct Hooks {
    // Whether this run started the quick-note runtime.
    std::function<bool()> runtimeEnabled;
    // The runtime's hotkey; none while no runtime is mounted.
    std::function<std::optional<Live>()> live;
    // Whether the application's services are built (else the inbox cannot
    // open and the route is unreadable), and the inbox's opening.
    std::function<bool()> servicesReady;
    std::function<void()> openInbox;
    // Reads destinations.json afresh; called each time the tab is shown.
    std::function<Routing()> routing;
    // Whether another application on the desktop holds a combination;
    // empty: nobody else holds any.
    voice::DesktopHotkeyClash::HeldElsewhere hotkeyHeldElsewhere;
    // Whether this run's klovi-engine can be started, asked at each
    // refresh: a stored system-recogniser choice (which this system lacks)
    // runs on it then, else on the in-process engine, and the engine menu
    // shows that one. None: taken as there.
    std::function<bool()> engineProgramAvailable;
    // Now, for the next capture's file and the periodic notes' titles.
    // Required.
    std::function<std::chrono::system_clock::time_point()> now;
  };

  struct Parts {
    klovi::app::SettingsAutoSaveController& settings;
    kit::UiClock& clock;
    kit::InfoHintPresenter& hints;
    kit::SettingsFocusChannel& focus;
    const platform::TimeZone& zone;
    Hooks hooks;
  };

  // Everything in `parts` must outlive the tab. Requires: hooks.now.
  explicit VoiceTab(Parts parts, QWidget* parent = nullptr);
  ~VoiceTab() override;

  // The route as last read; none before the tab was first shown.
  const std::optional<Routing>& routing() const { return routing_; }
  // Shows the settings and the runtime as they are now.
  void refresh();

  // As tall as the wrapped lines need at the tab's width, so that the page
  // that holds the tab gives them their room.
  QSize sizeHint() const override;
  // The narrowest width, as tall as the wrapped lines need there: their
  // whole text at any width the tab is given at least that height.
  QSize minimumSizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Lines;

  QWidget* buildEnableSection();
  QWidget* buildDestinationSection();
  QWidget* buildHotkeySection();
  QWidget* buildSpeechSection();
  QWidget* anchored(const char* id, QWidget* row);
  void edit(const std::function<void(klovi::app::KloviSettings&)>& change);
  void refreshDestination();
  void refreshRouting();

  Parts parts_;
  std::optional<Routing> routing_;
  std::unique_ptr<Lines> lines_;

  kit::SwitchButton* enable_ = nullptr;
  QWidget* disabledNote_ = nullptr;
  QPushButton* open_ = nullptr;
  kit::InfoHint* openInfo_ = nullptr;

  QWidget* destination_ = nullptr;
  kit::SettingsSection* unreadable_ = nullptr;
  kit::SettingsSection* files_ = nullptr;
  kit::SettingsSection* card_ = nullptr;
  QComboBox* mode_ = nullptr;
  QWidget* noteRule_ = nullptr;
  QWidget* noteRow_ = nullptr;
  QLabel* noteLabel_ = nullptr;
  kit::InfoHint* noteInfo_ = nullptr;
  QLineEdit* note_ = nullptr;
  QWidget* folderRule_ = nullptr;
  QWidget* folderRow_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QLabel* cardTitle_ = nullptr;
  kit::InfoHint* cardInfo_ = nullptr;
  QLabel* cardDetail_ = nullptr;

  QLabel* hotkey_ = nullptr;
  kit::InfoHint* hotkeyInfo_ = nullptr;
  QComboBox* activation_ = nullptr;
  kit::InfoHint* activationInfo_ = nullptr;
  QComboBox* engine_ = nullptr;
  kit::InfoHint* engineInfo_ = nullptr;
  kit::SwitchButton* cleanup_ = nullptr;
  kit::InfoHint* cleanupInfo_ = nullptr;
};

}  // namespace klovi::gui::quick_notes
