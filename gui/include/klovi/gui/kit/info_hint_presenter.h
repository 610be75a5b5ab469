// kit::InfoHintPresenter: which info hint is open, shared by every hint of
// a window tree, so that at most one hint panel is open at a time. It also
// remembers a panel that was dismissed by a press on its own button, so
// that the same press does not open it again at once (the reopen guard:
// under 2 seconds).
//
// Threading: main thread.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "klovi/gui/kit/ui_clock.h"

namespace klovi::gui::kit {

class InfoHintPresenter : public QObject {
  Q_OBJECT

 public:
  // `clock` gives the time of the reopen guard and must outlive the
  // presenter.
  explicit InfoHintPresenter(UiClock& clock, QObject* parent = nullptr)
      : QObject(parent), clock_(clock) {}

  // True when `id` is not empty and is the open hint.
  bool isOpen(const QString& id) const { return !id.isEmpty() && openId_ == id; }
  std::optional<QString> openId() const { return openId_; }

  // A press on the button of hint `id`: closes it when it is open; leaves it
  // closed when its panel was dismissed with the pointer on its button less
  // than 2 seconds ago (forgetting that dismissal); else opens it, closing
  // any other. An empty id does nothing.
  void activate(const QString& id);
  // The panel of `id` was dismissed by a press elsewhere; remembers the
  // dismissal when the pointer was on the hint's button. Does nothing
  // unless `id` is the open hint.
  void dismissed(const QString& id, bool pointerWasOnTheHint);
  // The user closed hint `id` (Escape): closes it and forgets any
  // remembered dismissal of it.
  void closeExplicitly(const QString& id);

 signals:
  void changed();

 private:
  UiClock& clock_;
  std::optional<QString> openId_;
  std::optional<QString> closedId_;
  double closedAt_ = 0;
};

}  // namespace klovi::gui::kit
