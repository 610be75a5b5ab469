// gui::ai::ProvidersTab: the Providers tab of the home window's settings,
// and the provider list the walkthrough's cloud sheet shows. It decides
// which language-model provider writes summaries: Auto (the providers that
// are switched on, in the order the user drags them into) or one provider
// picked by name. It shows one ProvidersTabModel and writes nothing
// itself: the model hands every edit to the window's auto-save.
//
// Top to bottom, 22 apart: the "Provider" section (its one row, the
// "Provider" menu: Auto, On this computer, Ollama, OpenAI, Anthropic,
// Azure OpenAI; anchor providers.provider), then the "Providers" section
// (anchor providers.auto-order) with one row per provider (ProviderRow:
// switch or name, "configured"/"not configured", the disclosure and the
// drag handle; open, the provider's fields and its check row) and, while a
// row's handle is dragged, a lifted copy of its header over the list. From
// the keyboard, Alt+Up and Alt+Down move a row that is on (ProviderRow).
// The field rows carry the anchors providers.<provider>-<field>; the
// check row of the first open row that can be tested carries
// providers.test.
//
// Each time the tab is shown, the model appears (its lists' cache and
// engine) and a focus request waiting on `focus` opens the row that owns
// its setting; a later request does the same. When it is hidden (not by
// the window system: by another tab taking its place, or by its window
// going), the model forgets its view state (rows closed, checks' results
// gone, commit counts and lists afresh).
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "klovi/gui/ai/providers_tab_model.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

class QComboBox;
class QVBoxLayout;

namespace klovi::gui::kit {
class EasedValue;
class InfoHint;
}  // namespace klovi::gui::kit

namespace klovi::gui::ai {

class LiftedRow;
class ProviderRow;

class ProvidersTab : public QWidget {
 public:
  struct Parts {
    ProvidersTabModel& model;
    kit::UiClock& clock;
    kit::InfoHintPresenter& hints;
    kit::SettingsFocusChannel& focus;
    // Motion off: switches jump, the lifted row is lifted at once.
    bool reduceMotion = false;
  };

  static constexpr int kLabelWidth = 216;

  // Everything in `parts` must outlive the tab.
  explicit ProvidersTab(Parts parts, QWidget* parent = nullptr);
  ~ProvidersTab() override;

  // The row of a provider id, or null when the list shows none.
  ProviderRow* row(const std::string& id) const;
  // The lifted copy of a dragged row, or null while no row is dragged.
  QWidget* liftedRow() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void sync();
  void arrange(const std::vector<std::string>& order);
  void syncLifted();
  void onFocusRequest();

  Parts parts_;
  QComboBox* provider_ = nullptr;
  kit::InfoHint* listInfo_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  std::map<std::string, ProviderRow*> rows_;
  std::vector<QWidget*> rules_;
  std::vector<std::string> arranged_;
  LiftedRow* lifted_ = nullptr;
  std::string liftedId_;
  std::unique_ptr<kit::EasedValue> grab_;
  std::optional<std::string> anchored_;
  bool dormant_ = false;
};

}  // namespace klovi::gui::ai
