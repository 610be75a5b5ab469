// kit::SettingsSearchBar: the field that finds a setting by name. The user
// types a few words and sees up to 8 matching settings in a small list
// 6 above the field (300 wide); Down and Up move the highlight, wrapping;
// Return or a click chooses; Escape empties the field and leaves it.
//
// The bar owns neither the catalogue nor the ranking: the host answers
// results() for a non-blank query, and may take a snapshot of what its
// window shows when a search begins (the first non-blank keystroke) and
// drop it when the search ends (the query blank again). Choosing empties
// the field and takes focus from it before the host's choose() runs.
// Leaving the field empties it, unless the pointer is over the list. The
// focus border and glow come and go with an ease-out of 0.12 s (at once
// with reduce motion).
//
// Threading: main thread.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "klovi/gui/kit/eased_value.h"
#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::kit {

class KeyCap;

struct SearchResult {
  QString id;
  QString label;
  // The segment title, then " › " and the section when there is one.
  QString breadcrumb;
  // What a screen reader says for the row.
  QString spokenLabel;
};

struct SearchBarHooks {
  std::function<void()> beginSearch;
  std::function<void()> endSearch;
  // At most `limit` results for `query`, best match first.
  std::function<std::vector<SearchResult>(const QString& query, int limit)> results;
  std::function<void(const SearchResult&)> choose;
};

class SettingsSearchBar : public QWidget {
 public:
  static constexpr int kLimit = 8;

  // `clock` must outlive the bar.
  SettingsSearchBar(SearchBarHooks hooks, UiClock& clock, QWidget* parent = nullptr);
  ~SettingsSearchBar() override;

  // Gives the field focus (the host's "Find Setting").
  void requestFocus();
  void setReduceMotion(bool on) { reduceMotion_ = on; }
  // How far the focus border and glow are drawn now: 0 (unfocused look) to
  // 1 (focused).
  double focusStrength() const;

  QLineEdit* field() const { return field_; }
  // The keyboard hint, shown while the field is empty.
  QWidget* hint() const;
  // The result list, shown exactly while there are results.
  QWidget* list() const { return list_; }
  int highlighted() const { return highlighted_; }
  const std::vector<SearchResult>& shown() const { return shown_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Row;
  std::vector<SearchResult> results() const;
  // Set so, or inside a window that reduces motion (kit/reduced_motion.h).
  bool reducesMotion() const;
  void queryChanged(const QString& query);
  bool commitHighlighted();
  void choose(const SearchResult& result);
  void setHighlighted(int index);
  void refreshList();
  void placeList();

  SearchBarHooks hooks_;
  UiClock& clock_;
  QLineEdit* field_;
  QWidget* clear_;
  QWidget* hint_;
  KeyCap* cap_;
  QWidget* list_;
  std::vector<SearchResult> shown_;
  int highlighted_ = 0;
  bool searching_ = false;
  bool listHovered_ = false;
  bool choosing_ = false;
  UiTimer leave_;
  bool reduceMotion_ = false;
  // The focus look: 0 unfocused, 1 focused.
  EasedValue focus_;
};

}  // namespace klovi::gui::kit
