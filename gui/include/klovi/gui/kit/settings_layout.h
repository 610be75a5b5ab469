// The settings forms' layout widgets, so that every settings screen looks
// and lines up alike:
//   SettingsRow: a label column of fixed width (with an optional info hint,
//     named for the label) and the row's control pushed to the trailing
//     edge; at least 44, 74 or 104 high for single, double and triple rows.
//   SettingsCard: a rounded card (radius 8, separator border) that stacks
//     rows with no spacing; rules between them run from border to border.
//   SettingsSection: an optional title line (title, info hint named for the
//     title, trailing widget) over a padded card; without a title there is
//     no header.
// They hold no state and carry no texts of their own.
//
// Threading: main thread.
#pragma once

#include <QFrame>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace klovi::gui::kit {

class InfoHint;
class InfoHintPresenter;

enum class RowHeight { Single, Double, Triple };

// The least height of a row's content: 30, 60 or 90.
int minimumContentHeight(RowHeight height);

struct SettingsRowOptions {
  QString label;
  std::optional<QString> info;
  Qt::Alignment alignment = Qt::AlignVCenter;
  RowHeight height = RowHeight::Single;
  int labelWidth = 216;
  // Required with `info`; must outlive the row.
  InfoHintPresenter* presenter = nullptr;
};

class SettingsRow : public QWidget {
 public:
  // Takes ownership of `trailing` (which may be null).
  SettingsRow(const SettingsRowOptions& options, QWidget* trailing, QWidget* parent = nullptr);
  QLabel* label() const { return label_; }
  InfoHint* info() const { return info_; }
  QWidget* trailing() const { return trailing_; }

 private:
  QLabel* label_;
  InfoHint* info_ = nullptr;
  QWidget* trailing_;
};

class SettingsCard : public QFrame {
 public:
  explicit SettingsCard(bool padded, QWidget* parent = nullptr);
  // Appends a row (taking ownership), inside the card's 16 side padding.
  void addRow(QWidget* row);
  // Appends a 1-high rule through the side padding, border to border.
  QWidget* addRule();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;
};

struct SettingsSectionOptions {
  std::optional<QString> title;
  std::optional<QString> info;
  // Ownership passes to the section; shown only with a title.
  QWidget* trailing = nullptr;
  InfoHintPresenter* presenter = nullptr;
};

class SettingsSection : public QWidget {
 public:
  explicit SettingsSection(const SettingsSectionOptions& options, QWidget* parent = nullptr);
  SettingsCard* card() const { return card_; }
  // The header, or null without a title.
  QWidget* header() const { return header_; }

 private:
  QWidget* header_ = nullptr;
  SettingsCard* card_;
};

}  // namespace klovi::gui::kit
