// ProviderFields: the field group of one provider's open row, every field
// a labelled row (104 label column, the field at most 300 wide at the
// trailing edge, named for screen readers by the provider and the label):
//   OpenAI, Anthropic: "API key" (masked), "Model" (an editable menu);
//   Azure OpenAI: "Endpoint", "API key" (masked), "Deployment", "API version";
//   Ollama: "Endpoint", "API key (optional)" (masked), "Model";
//   On this computer: "Model" (the on-device choices) and, while it shows
//   "Custom…", "Repo" with its warning while empty.
// Text edits reach the settings as they are typed; the key and endpoint
// fields of OpenAI, Anthropic and Ollama count a commit on Return and on
// focus loss; Escape restores what a field held when it took focus.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "klovi/app/settings/klovi_settings.h"
#include "klovi/gui/ai/providers_tab_model.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

class QComboBox;
class QLineEdit;
class QVBoxLayout;

namespace klovi::gui::kit {
class SettingsRow;
class StatusChip;
}  // namespace klovi::gui::kit

namespace klovi::gui::ai {

struct RowParts {
  ProvidersTabModel& model;
  kit::UiClock& clock;
  kit::InfoHintPresenter& hints;
  kit::SettingsFocusChannel& focus;
  bool reduceMotion = false;
};

class ProviderFields : public QWidget {
 public:
  static constexpr int kLabelWidth = 104;
  static constexpr int kFieldWidth = 300;

  ProviderFields(const std::string& id, RowParts parts, QWidget* parent = nullptr);

  // Shows what the settings and the model lists hold now; a field being
  // typed in keeps its text.
  void sync();

 private:
  using Member = std::string klovi::app::KloviSettings::*;

  struct Text {
    QLineEdit* field;
    Member member;
  };
  struct Menu {
    QComboBox* menu;
    Member member;
  };

  // A labelled field row, anchored when `anchor` is given; the field
  // carries the field behaviour and edits `member`.
  QLineEdit* addText(const QString& label, const char* anchor, const QString& placeholder,
                     bool secure, Member member, bool countsCommits,
                     const std::optional<QString>& info = std::nullopt);
  void addMenu(const char* anchor, Member member);
  void addLocalModel();
  QWidget* trailingColumn(QWidget* field, QVBoxLayout*& column);
  void put(QWidget* row, const char* anchor);
  void commitMenuText(const Menu& menu);
  void syncMenu(const Menu& menu);
  void syncLocal();

  std::string id_;
  QString name_;
  RowParts parts_;
  QVBoxLayout* rows_;
  std::vector<Text> texts_;
  std::vector<Menu> menus_;
  QComboBox* localModel_ = nullptr;
  QWidget* repoRow_ = nullptr;
  kit::SettingsRow* repoSettingsRow_ = nullptr;
  QLineEdit* repo_ = nullptr;
  QWidget* repoWarning_ = nullptr;
  bool syncing_ = false;
};

}  // namespace klovi::gui::ai
