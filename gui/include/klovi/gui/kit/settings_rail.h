// kit::SettingsRail: the vertical list of sections at the leading side of
// the home window: one 30-high row per item with its symbol, title and
// state mark, the selected row filled with Brand::ember() and labelled in
// Brand::onEmber(). The rail keeps only its hover; a click hands the row's
// tag to the host, which owns the selection and sets it back.
//
// Each row is one accessible button named by its title, with the state as
// its value and its description ("Processing", "Finished", "Failed",
// "Needs attention"; none when there is nothing to tell), so that a screen
// reader over AT-SPI reads it too. A processing row that pulses redraws its
// dot at most every 0.05 s, its opacity 1 - 0.3 (1 - cos(2 pi t / 2.4)),
// from full at the moment pulsing started.
//
// Threading: main thread.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::kit {

enum class RailIndicator { None, Processing, Success, Failure, Attention };

struct RailItem {
  QString tag;
  QString title;
  QIcon symbol;
  RailIndicator indicator = RailIndicator::None;
  // With Processing: whether the dot pulses (the host's choice: off with
  // reduce motion or in an inactive window).
  bool pulses = false;
  bool needsAttention = false;
};

// The accessibility value of a row: empty when it has none.
QString railAccessibilityValue(const RailItem& item);

class SettingsRail : public QWidget {
 public:
  // `clock` must outlive the rail.
  SettingsRail(UiClock& clock, std::function<void(const QString& tag)> select,
               QWidget* parent = nullptr);
  ~SettingsRail() override;

  // Replaces the items; rows whose tag stays keep their hover and pulse.
  void setItems(std::vector<RailItem> items);
  void setSelection(const std::optional<QString>& tag);
  const std::optional<QString>& selection() const { return selection_; }
  const std::optional<QString>& hovered() const { return hovered_; }

  // The row widget of `tag`, or null.
  QWidget* row(const QString& tag) const;
  // The opacity the dot of `tag` is drawn at now (1 when steady).
  double dotOpacity(const QString& tag) const;

  // A row's widget; defined in the source.
  class Row;

 private:
  friend class Row;
  void rebuild();
  void tick();
  bool anyPulses() const;

  UiClock& clock_;
  std::function<void(const QString&)> select_;
  std::vector<RailItem> items_;
  std::vector<Row*> rows_;
  std::vector<double> origins_;
  std::optional<QString> selection_;
  std::optional<QString> hovered_;
  UiTimer tick_;
};

}  // namespace klovi::gui::kit
