// destinations::BoxRow and destinations::BoxStatusRow: the two rows of the
// destination block that sit indented under its "Save to" row, so that the
// place and naming rows of every destination screen line up alike.
//   BoxRow: a settings row (its label with an optional info hint in a
//     190-wide column, the control at the trailing edge), vertically
//     centred, indented 26 from the leading edge.
//   BoxStatusRow: a status chip on one line, indented 26, cut at the tail
//     when the row is too narrow, the whole text in its tooltip and its
//     accessible name.
// A row that is not a box row but must line up with them uses a label
// column of kAlignedLabelWidth (the indent plus the box rows' column).
// They hold no state and carry no texts of their own.
//
// Threading: main thread.
#pragma once

#include <QString>
#include <optional>

#include "klovi/gui/kit/settings_layout.h"
#include "klovi/gui/kit/settings_row_shell.h"
#include "klovi/gui/kit/status_chip.h"

namespace klovi::gui::destinations {

inline constexpr int kBoxIndent = 26;
inline constexpr int kBoxLabelWidth = 190;
inline constexpr int kAlignedLabelWidth = kBoxIndent + kBoxLabelWidth;

struct BoxRowOptions {
  QString label;
  std::optional<QString> info;
  kit::RowHeight height = kit::RowHeight::Single;
  // Required with `info`; must outlive the row.
  kit::InfoHintPresenter* presenter = nullptr;
};

class BoxRow : public kit::SettingsRow {
 public:
  // Takes ownership of `trailing` (which may be null).
  BoxRow(const BoxRowOptions& options, QWidget* trailing, QWidget* parent = nullptr);
};

class BoxStatusRow : public kit::SettingsRowShell {
 public:
  BoxStatusRow(const QString& text, kit::StatusTone tone, QWidget* parent = nullptr);
  kit::StatusChip* chip() const { return chip_; }

 private:
  kit::StatusChip* chip_;
};

}  // namespace klovi::gui::destinations
