/*
 * Holds the last known login item state and the last failed wish, and derives the caption and the
 * settings hint from them. refresh() and setEnabled() both go through publish(), which stores the
 * new values and emits the change signals.
 */
#include "klovi/app/env/login_item_model.h"

#include "klovi/app/env/login_item_policy.h"

namespace klovi::app {

LoginItemModel::LoginItemModel(LoginItemControlling& service, QObject* parent)
    : QObject(parent), service_(service), state_(service.status()) {}

bool LoginItemModel::isEnabled() const { return state_ == LoginItemState::enabled; }

std::optional<std::string> LoginItemModel::caption() const {
  // A failure outranks the state's own caption until the next publish() replaces or clears it.
  const std::string place = service_.settingsPlace();
  if (failure_) return failure_->caption(place);
  return LoginItemPolicy::caption(state_, place);
}

QString LoginItemModel::captionText() const {
  const auto text = caption();
  return text ? QString::fromStdString(*text) : QString();
}

bool LoginItemModel::needsSystemSettings() const {
  return failure_.has_value() || LoginItemPolicy::needsSystemSettings(state_);
}

void LoginItemModel::refresh() { publish(service_.status(), std::nullopt); }

void LoginItemModel::setEnabled(bool wish) {
  const auto result = LoginItemPolicy::apply(wish, service_);
  publish(result.state, result.failure);
}

void LoginItemModel::openSystemSettings() { service_.openSystemSettings(); }

void LoginItemModel::publish(LoginItemState state, std::optional<LoginItemFailure> failure) {
  // Both values are computed from state_ and failure_, so they are taken before either changes.
  const auto before = caption();
  const bool beforeSettings = needsSystemSettings();
  if (state != state_) {
    state_ = state;
    emit stateChanged();
  }
  failure_ = failure;
  if (caption() != before || needsSystemSettings() != beforeSettings) emit captionChanged();
}

}  // namespace klovi::app
