// gui::quick_notes::DictationMount: klovi-app's dictation runtime: the session
// machine over the dictation dependency set (the text inserted into the
// front application through the live X11 operations, a paste's clipboard
// put back 0.3 s later), the heads-up display, and the dictation hotkey
// (KLOVI_DICTATION_HOTKEY, alt+shift+space by default) registered on X11
// unless it is the quick-note hotkey's combination, enrolled in the
// process's hotkey suspension (see CaptureMount). Mounting asks the
// controller to keep a recorder armed and a warm engine ready; teardown()
// abandons the armed recorder and withdraws both requests, once.
//
// Threading: main thread only (the QApplication's).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "klovi/gui/quick_notes/capture_mount.h"
#include "klovi/gui/quick_notes/runtime_parts.h"
#include "klovi/voice/dictation/dictation_inserter.h"

namespace klovi::gui::quick_notes {

class DictationMount : public CaptureMount {
  Q_OBJECT

 public:
  static constexpr double kPasteRestoreDelay = 0.3;

  // `inserter`: what dictated text goes through (the application's is
  // the one its settings' test insertion uses too). Lines logged start
  // "[dictation-hud] ".
  // Requires: the parts named required in RuntimeParts; `inserter`.
  DictationMount(RuntimeParts parts, std::shared_ptr<klovi::voice::DictationInserting> inserter,
                 QObject* parent = nullptr);
  // Tears down.
  ~DictationMount() override;

  // The note shown when the hotkey is the quick-note hotkey's; none else.
  const std::optional<std::string>& hotkeyClashRefusal() const { return clashRefusal_; }

 protected:
  void withdraw() override;

 private:
  std::optional<std::string> clashRefusal_;
};

}  // namespace klovi::gui::quick_notes
