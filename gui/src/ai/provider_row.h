// ProviderRow: one row of the Providers tab's list. Its header is one line
// of the kit's row shell: under Auto the provider's switch (named by the
// provider), else its name; the "configured" or "not configured" chip; for
// a row that is on, the disclosure button ("Show <name> settings" /
// "Hide <name> settings") and, under Auto, the drag handle. While the row
// is open its content follows: the provider's fields and, for all but the
// on-device provider, the check row (its status, then "Test"), indented
// 46 under Auto. While the row is dragged its own place is left empty.
//
// Under Auto, a row that is on moves one place up or down with Alt+Up and
// Alt+Down while its switch or disclosure has the focus, which stays
// there; its switch's accessible description is the chip's word and its
// place among the rows that are on ("configured, 2 of 5"), so a screen
// reader hears where it now stands.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <string>

#include "ai/provider_fields.h"

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace klovi::gui::kit {
class SettingsRowShell;
class SwitchButton;
}  // namespace klovi::gui::kit

namespace klovi::gui::ai {

class DisclosureButton;
class DragHandle;

// The check row of an open row: the state of its last check, then Test.
class CheckRow : public QWidget {
 public:
  CheckRow(const std::string& id, RowParts parts, QWidget* parent = nullptr);
  void sync();
  QPushButton* button() const { return test_; }

 protected:
  // Notes why the Test button took focus.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string id_;
  RowParts parts_;
  Qt::FocusReason lastFocusReason_ = Qt::OtherFocusReason;
  // The row holds the focus of a running check's button; whether it came
  // to the button by the keyboard.
  bool heldByKeyboard_ = false;
  QWidget* status_ = nullptr;
  std::optional<ProviderChecks::State> shown_;
  bool shownOnce_ = false;
  QPushButton* test_;
};

class ProviderRow : public QWidget {
 public:
  ProviderRow(const std::string& id, RowParts parts, QWidget* parent = nullptr);

  const std::string& id() const { return id_; }
  // Shows the model's state of the row.
  void sync(bool on);
  // The header as drawn now, for the lifted copy.
  QWidget* header() const;
  // Whether the check row carries the anchor "providers.test".
  void setAnchoredTest(bool anchored);

 protected:
  // Alt+Up and Alt+Down on the switch and the disclosure.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setChip(bool configured);
  // The switch's description: the chip's word, then its place when on.
  void describe();

  std::string id_;
  QString name_;
  RowParts parts_;
  kit::SettingsRowShell* header_;
  kit::SwitchButton* switch_;
  QLabel* title_;
  QWidget* chipSlot_;
  int chipState_ = -1;
  DisclosureButton* disclosure_;
  DragHandle* handle_;
  QGraphicsOpacityEffect* vanish_ = nullptr;
  QWidget* config_;
  QVBoxLayout* configLayout_;
  ProviderFields* fields_;
  CheckRow* check_ = nullptr;
  QWidget* checkSlot_ = nullptr;
  QWidget* checkAnchor_ = nullptr;
  bool synced_ = false;
};

}  // namespace klovi::gui::ai
