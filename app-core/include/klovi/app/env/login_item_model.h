// app::LoginItemModel: the observable state of the "start at login" row:
// the item's state, the failure of the last wish, the caption and whether
// the row offers to open the system's settings.
//
// Threading: main thread only; signals are emitted synchronously from the
// calls that change the state.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "klovi/app/env/login_item_controlling.h"
#include "klovi/app/env/login_item_state.h"

namespace klovi::app {

class LoginItemModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY stateChanged)
  Q_PROPERTY(QString caption READ captionText NOTIFY captionChanged)
  Q_PROPERTY(bool needsSystemSettings READ needsSystemSettings NOTIFY captionChanged)

 public:
  // Reads the service's status once; no failure at first. `service` must
  // outlive the model.
  explicit LoginItemModel(LoginItemControlling& service, QObject* parent = nullptr);

  LoginItemState state() const { return state_; }
  const std::optional<LoginItemFailure>& failure() const { return failure_; }
  bool isEnabled() const;
  // The failure's caption, else the approval caption, else none.
  std::optional<std::string> caption() const;
  QString captionText() const;
  bool needsSystemSettings() const;

  // Reads the status again and clears the failure.
  void refresh();
  // Applies the wish (LoginItemPolicy::apply) and publishes the state, then
  // the failure.
  void setEnabled(bool wish);
  void openSystemSettings();

 signals:
  void stateChanged();
  void captionChanged();

 private:
  void publish(LoginItemState state, std::optional<LoginItemFailure> failure);

  LoginItemControlling& service_;
  LoginItemState state_;
  std::optional<LoginItemFailure> failure_;
};

}  // namespace klovi::app
