// app::SettingsFocusCoordinator: carries a request to bring one setting
// into view (a chosen search result, a setting the home window was asked to
// open) to the settings row that must show it. Each request gets a nonce and
// is claimed exactly once by it, so a row shown late or a stale view can
// neither act on an old request nor clear a newer one.
//
// Threading: main thread only. One per home window.
#pragma once

#include <QObject>
#include <optional>
#include <string>

namespace klovi::app {

struct SettingsFocusTarget {
  std::string id;  // a catalogue row's id
  int nonce = 0;   // the number of the request that made it

  friend bool operator==(const SettingsFocusTarget&, const SettingsFocusTarget&) = default;
};

class SettingsFocusCoordinator : public QObject {
  Q_OBJECT

 public:
  explicit SettingsFocusCoordinator(QObject* parent = nullptr) : QObject(parent) {}

  // The request waiting to be claimed; none at start and after a claim or
  // clear().
  const std::optional<SettingsFocusTarget>& target() const { return target_; }
  // Requests made so far; only grows.
  int issued() const { return issued_; }

  // Asks for the row `id`; replaces a request nobody claimed.
  void request(std::string id);
  // True, and the request is gone, when `nonce` is the waiting request's;
  // otherwise false and nothing changes.
  bool consume(int nonce);
  // Drops a waiting request; the next request still gets the next nonce.
  void clear();

 signals:
  void targetChanged();

 private:
  std::optional<SettingsFocusTarget> target_;
  int issued_ = 0;
};

}  // namespace klovi::app
