/*
 * Keeps a start submenu and a set of X key grabs in step with the shortcut roster file. sync()
 * rereads the roster when its signature changes, then rebuilds the submenu and registers the grabs
 * again, while setSuspended() redoes only the grabs. A row ends in setup_.chosen and a key press
 * in setup_.pressed, both run later from the event loop. grabs_ maps grab ids to templates, and
 * its ids mean something only to the connection now in hotkeys_.
 */
#include "klovi/menubar/template_hotkeys.h"

#include "klovi/menubar/hotkey_keys.h"

namespace klovi::menubar {
namespace {

// A template's name as a menu row shows it: an "&" stays a character.
QString rowTitle(const std::string& name) {
  return QString::fromStdString(name).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

TemplateHotkeys::TemplateHotkeys(Setup setup) : setup_(std::move(setup)) {}

TemplateHotkeys::~TemplateHotkeys() {
  if (setup_.startRow.menu() == submenu_.get()) setup_.startRow.setMenu(nullptr);
  if (hotkeys_) {
    for (const auto& [id, templateId] : grabs_) hotkeys_->ungrab(id);
  }
}

void TemplateHotkeys::sync() {
  const std::string path = ShortcutRoster::path(setup_.env);
  auto signature = ShortcutRoster::signature(setup_.fs, path);
  if (signature == signature_) return;
  signature_ = std::move(signature);
  roster_ = signature_ ? ShortcutRoster::read(setup_.fs, path) : std::nullopt;
  rebuildStartRow();
  applyRegistrations();
}

void TemplateHotkeys::setSuspended(bool suspended) {
  if (suspended == suspended_) return;
  suspended_ = suspended;
  applyRegistrations();
}

void TemplateHotkeys::rebuildStartRow() {
  // The old menu lives until this function returns, so the row is switched to the new menu, or to
  // none, before the one it showed is destroyed.
  std::unique_ptr<QMenu> previous = std::move(submenu_);
  if (roster_ && !roster_->shortcuts.empty()) {
    submenu_ = std::make_unique<QMenu>();
    const auto add = [this](const QString& title, std::optional<std::string> templateId) {
      QAction* row = submenu_->addAction(title);
      // Queued: a panel's click returns before whatever the row starts.
      connect(
          row, &QAction::triggered, this, [this, templateId] { setup_.chosen(templateId); },
          Qt::QueuedConnection);
    };
    add(QStringLiteral("Default template"), std::nullopt);
    submenu_->addSeparator();
    for (const auto& entry : roster_->shortcuts) add(rowTitle(entry.name), entry.id);
  }
  setup_.startRow.setMenu(submenu_.get());
}

bool TemplateHotkeys::connectDisplay() {
  if (hotkeys_ && hotkeys_->available()) return true;
  // The notifier watches the old connection's descriptor and the ids in grabs_ came from that
  // connection, so both go before it is replaced.
  notifier_.reset();
  grabs_.clear();
  hotkeys_ = platform::x11::XHotkeys::open(setup_.display);
  if (!hotkeys_->available()) return false;
  notifier_ = std::make_unique<QSocketNotifier>(hotkeys_->fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    // A server gone takes every grab with it; the next change reconnects.
    if (!hotkeys_->dispatch()) notifier_->setEnabled(false);
  });
  return true;
}

void TemplateHotkeys::applyRegistrations() {
  if (hotkeys_) {
    for (const auto& [id, templateId] : grabs_) hotkeys_->ungrab(id);
  }
  grabs_.clear();
  if (suspended_ || !roster_ || !connectDisplay()) return;
  if (roster_->start) grab(*roster_->start, std::nullopt);
  for (const auto& entry : roster_->shortcuts) {
    if (entry.hotkey) grab(*entry.hotkey, entry.id);
  }
  // A grab's round trips may have taken in events already.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The notifier wakes on new data in the socket, so events already read into memory would
        // sit there until the next key without this extra pass.
        if (hotkeys_) hotkeys_->dispatch();
      },
      Qt::QueuedConnection);
}

void TemplateHotkeys::grab(const RosterHotkey& hotkey, std::optional<std::string> templateId) {
  const auto key = hotkeyKeyName(hotkey.keyCode);
  const unsigned modifiers = hotkeyModifiers(hotkey.modifiers);
  // A hotkey without modifiers is skipped, as grabbing a bare key would take it from ordinary
  // typing.
  if (!key || modifiers == 0) return;
  const int id = hotkeys_->grab(*key, modifiers, [this, templateId](auto transition) {
    if (transition != platform::x11::HotkeyTransition::pressed) return;
    // Out of the X events' dispatch: what a press starts may wait for the
    // user (an alert).
    QMetaObject::invokeMethod(
        this, [this, templateId] { setup_.pressed(templateId); }, Qt::QueuedConnection);
  });
  // Only a positive id counts as a grab and is kept for a later ungrab.
  if (id > 0) grabs_[id] = std::move(templateId);
}

}  // namespace klovi::menubar
