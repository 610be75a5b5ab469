// kit::SettingAnchor and kit::SettingsFocusChannel: a settings row tagged
// with its setting id, which lights briefly when a focus request names it,
// so the user sees at once which control was meant.
//
// The settings host (the content column) owns one channel, publishes the
// pending request on it (an id and a nonce: two requests for one id differ)
// and says how a row reports a request as taken. An anchor lights when a
// request for its id arrives while it is shown, or when it is shown while
// such a request is pending; the first anchor to light takes the request
// (on the next turn, after every anchor and the host have seen it) and
// then gives the keyboard's focus to the row's control (its first Tab stop
// that is not an info mark), so that the keyboard, and a screen reader, go
// on from the setting the user went to. The
// light is two pulses, dark again 1.53 s after it began (with reduce
// motion: full at once, fading from 1.13 s to 1.53 s); a new request for
// the row starts again from the current strength; leaving the screen
// darkens it at once. The light reaches 8 beyond the row on the left and
// right and 4 above and below, behind the row, and never takes a click.
//
// kit::SettingsScrollHost is the host's scrolling side: a scroll area over
// the tab's content that, 0.09 s after each new request, brings the row of
// the requested id to the middle of its view (an ease-in-out of 0.25 s;
// a jump with reduce motion). A later request does not cancel an earlier
// one's wait.
//
// Threading: main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::kit {

struct SettingsFocusTarget {
  QString id;
  int nonce = 0;
  bool operator==(const SettingsFocusTarget&) const = default;
};

class SettingsFocusChannel : public QObject {
  Q_OBJECT

 public:
  // `consume` clears the host's request when its nonce is still pending.
  explicit SettingsFocusChannel(std::function<void(int nonce)> consume, QObject* parent = nullptr)
      : QObject(parent), consume_(std::move(consume)) {}

  const std::optional<SettingsFocusTarget>& target() const { return target_; }
  // Publishes the pending request (none once taken or dropped); anchors see
  // every change to a different value.
  void setTarget(std::optional<SettingsFocusTarget> target);
  void consume(int nonce) {
    if (consume_) consume_(nonce);
  }

 signals:
  void targetChanged();

 private:
  std::function<void(int)> consume_;
  std::optional<SettingsFocusTarget> target_;
};

class SettingAnchor : public QWidget {
  Q_OBJECT

 public:
  // Wraps `row` (taking ownership). `channel` and `clock` must outlive the
  // anchor.
  SettingAnchor(const QString& id, QWidget* row, SettingsFocusChannel& channel, UiClock& clock,
                QWidget* parent = nullptr);
  ~SettingAnchor() override;

  const QString& settingId() const { return id_; }
  void setReduceMotion(bool on) { reduceMotion_ = on; }
  // The highlight's strength now, 0 (dark) to 1 (full).
  double highlight() const;
  // The widget that draws the light, behind the row in an ancestor with
  // room for its overhang; null until the anchor is first shown.
  QWidget* halo() const { return halo_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void placeHalo();
  // Set so, or inside a window that reduces motion (kit/reduced_motion.h).
  bool reducesMotion() const;
  void refresh();
  void light(int nonce);
  void fadeTo(double to, double seconds, bool easeIn);
  void then(double seconds, std::function<void()> step);
  void cancel();
  void repaintWhileFading();

  QString id_;
  SettingsFocusChannel& channel_;
  UiClock& clock_;
  bool reduceMotion_ = false;
  std::optional<SettingsFocusTarget> seen_;
  // The fade now running: from `from_` at `start_` to `to_` over `length_`.
  double from_ = 0, to_ = 0, start_ = 0, length_ = 0;
  bool easeIn_ = false;
  UiTimer step_;
  UiTimer consume_;
  UiTimer repaint_;
  QPointer<QWidget> halo_;
  // Showing the halo may lay its host out, which moves the anchor again.
  bool placing_ = false;
  // The widgets between the anchor and the halo's parent, whose moves move
  // the light.
  std::vector<QPointer<QWidget>> watched_;
};

class SettingsScrollHost : public QScrollArea {
 public:
  // `channel` and `clock` must outlive the host.
  SettingsScrollHost(SettingsFocusChannel& channel, UiClock& clock, QWidget* parent = nullptr);
  ~SettingsScrollHost() override;

  void setReduceMotion(bool on) { reduceMotion_ = on; }

 private:
  void scrollTo(const QString& id);
  // Set so, or inside a window that reduces motion (kit/reduced_motion.h).
  bool reducesMotion() const;
  void glide();

  SettingsFocusChannel& channel_;
  UiClock& clock_;
  bool reduceMotion_ = false;
  std::optional<SettingsFocusTarget> seen_;
  std::vector<UiTimer> waits_;
  int from_ = 0, to_ = 0;
  double start_ = 0;
  UiTimer frame_;
};

}  // namespace klovi::gui::kit
