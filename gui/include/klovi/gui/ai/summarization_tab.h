// gui::ai::SummarizationTab: the Summarization tab of the home window's
// settings. Top to bottom, 22 apart: the "Summaries" section with
// "Enable summaries" (anchor summaries.enable) and "Decisions & action
// items" (anchor summaries.structured-notes; on a computer below the
// on-device model's memory floor its row also says that extraction then
// needs another provider), then the note templates section. While
// summaries are off, the structured-notes row and the templates section
// are disabled; their settings keep their values.
//
// Each switch goes to the window's auto-save at once; the tab writes
// nothing itself. The memory is read each time the tab is shown.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/gui/ai/note_templates_section.h"

namespace klovi::gui::kit {
class InfoHint;
class SwitchButton;
}  // namespace klovi::gui::kit

class QLabel;
class QVBoxLayout;

namespace klovi::gui::ai {

class SummarizationTab : public QWidget {
 public:
  struct Parts {
    klovi::app::SettingsAutoSaveController& settings;
    // The computer's physical memory in bytes.
    std::function<std::uint64_t()> physicalMemory = nullptr;
    // The templates section's parts; a missing preview environment becomes
    // the settings file's keys of the settings being edited, read at each
    // call.
    NoteTemplatesSection::Parts templates;
  };

  // The structured-notes row's info text before its floor sentence.
  static constexpr std::string_view kStructuredNotesInfo =
      "Decisions and Action Items are extracted from the transcript instead of written by the "
      "model. Each item quotes the conversation verbatim, with the speaker and time when Klovi "
      "can tell. Where nothing is extracted, the model's own text stays.";

  // Everything in `parts` must outlive the tab.
  explicit SummarizationTab(Parts parts, QWidget* parent = nullptr);

  NoteTemplatesSection& templates() const { return *templates_; }
  kit::SwitchButton& summariesSwitch() const { return *summaries_; }
  kit::SwitchButton& structuredNotesSwitch() const { return *structured_; }
  kit::InfoHint& structuredNotesInfo() const { return *structuredInfo_; }
  // The row of the structured-notes switch (disabled while summaries are off).
  QWidget& structuredNotesRow() const { return *structuredRow_; }
  // The below-floor sentence under the switch; null on a computer that
  // meets the floor.
  QLabel* belowFloorLine() const { return belowFloor_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildStructuredRow();
  void sync();

  Parts parts_;
  kit::SwitchButton* summaries_ = nullptr;
  kit::SwitchButton* structured_ = nullptr;
  kit::InfoHint* structuredInfo_ = nullptr;
  QWidget* structuredRow_ = nullptr;
  QVBoxLayout* structuredHolder_ = nullptr;
  QLabel* belowFloor_ = nullptr;
  NoteTemplatesSection* templates_ = nullptr;
};

}  // namespace klovi::gui::ai
