// gui::quick_notes::DictationTab: the home window's Dictation tab: the note
// "Quick notes are switching off. Dictation stops when you relaunch
// Klovi." while quick notes are off in the editor but on in the running
// application, then the dictation settings block (DictationBlock), 22
// apart. While the tab shows it re-reads the Accessibility trust at once and
// then once a second; leaving the screen stops a running test insertion,
// whose countdown or result is then never written.
//
// Threading: main thread.
#pragma once

#include <QWidget>

#include "klovi/gui/kit/ui_clock.h"
#include "klovi/gui/quick_notes/dictation_block.h"

class QLabel;

namespace klovi::gui::quick_notes {

class DictationTab : public QWidget {
 public:
  static constexpr double kTrustInterval = 1.0;

  // Everything in `parts` must outlive the tab.
  explicit DictationTab(DictationBlock::Parts parts, QWidget* parent = nullptr);
  ~DictationTab() override;

  DictationBlock& block() const { return *block_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void tick();

  DictationBlock::Parts parts_;
  QWidget* note_ = nullptr;
  DictationBlock* block_ = nullptr;
  kit::UiTimer trustTick_;
};

}  // namespace klovi::gui::quick_notes
