// destinations::NotionPlaceRows: the rows the General tab's destination
// block shows under its "Save to" row for Notion: the page (by the
// setup's stage "Connect Notion"; "Waiting for Notion…" with "Cancel";
// "Setting up Notion…"; the page menu while the pages are offered; once
// connected the page pop-up with "Choose another page…" and "Disconnect
// Notion"; "Reconnect Notion"), and once connected where the connection is
// kept and where quick notes go (a daily, weekly or pinned page, with the
// pinned page's name); the setup's message, and the notice about the local
// folder while Notion is not yet the destination.
//
// The rows hold no destination of their own: they show and drive the
// shared NotionDestinationSetup and ask their host to apply the Notion
// choice as the destination (onApply): once when a page set up finishes,
// when the quick-note placement changes, and when a changed page name
// that is not blank is committed (nothing is applied while typing).
//
// Screen readers read the page pop-up as "Page" with its title, the
// pickers as "Page" and "Quick notes go to" and the field as "Quick note
// page name".
//
// Threading: main thread; the setup runs its own background work.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "klovi/app/notion/credential_keeping.h"
#include "klovi/app/notion/notion_destination_setup.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace klovi::gui::destinations {

class FolderMenuControl;

namespace internal {
class ChipSlot;
class StatusSlot;
}  // namespace internal

class NotionPlaceRows : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    klovi::app::NotionDestinationSetup& setup;
    kit::InfoHintPresenter& hints;
    kit::UiClock& uiClock;
    std::function<void()> onApply;
    // Where a connection is kept, told while connected; none: not told.
    std::optional<klovi::app::CredentialKeeping> keeping = std::nullopt;
    // Anchors the page row for settings search; none: not anchored.
    kit::SettingsFocusChannel* channel = nullptr;
    int menuWidth = 300;
  };

  // Every reference in `parts` must outlive the rows.
  explicit NotionPlaceRows(Parts parts, QWidget* parent = nullptr);
  ~NotionPlaceRows() override;

  // The notice about the local folder (none: not shown); a destination
  // change is being saved (every control disabled, the chips as they are).
  void setState(std::optional<std::string> localHomeNotice, bool disabled);

  FolderMenuControl* pageMenu() const { return menu_; }

 private:
  void completed();
  void placementChanged();
  void nameWritten(const QString& text);
  void nameCommitted();
  void redraw();

  Parts parts_;
  std::optional<std::string> localHomeNotice_;
  bool disabled_ = false;
  int seenCompletions_ = 0;
  klovi::app::NotionQuickNotePlacement seenPlacement_{};
  bool pageNameEdited_ = false;
  std::string pageNameBeforeEdit_;

  QPushButton* connect_;
  internal::ChipSlot* progress_;
  QPushButton* cancel_;
  QComboBox* pages_;
  std::vector<std::string> listedPages_;
  FolderMenuControl* menu_;
  QPushButton* reconnect_;
  QWidget* keeping_ = nullptr;
  QWidget* quickRule_;
  QWidget* quickRow_;
  QComboBox* placement_;
  QWidget* nameRule_;
  QWidget* nameRow_;
  QLineEdit* name_;
  QWidget* messageRule_;
  internal::StatusSlot* message_;
  internal::StatusSlot* notice_;
};

}  // namespace klovi::gui::destinations
