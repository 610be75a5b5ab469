// Test support: the desktop's panel as the helper's item meets it on the
// session bus: it reads the StatusNotifierItem's icon, hover text and
// status, reads its menu (com.canonical.dbusmenu) and clicks its rows, and
// waits for the item to tell it of a change (its signals), never on a
// clock.
//
// Threads: one object belongs to one thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace klovi::menubar::testing {

class Panel {
 public:
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::string argb;  // network byte order, 4 bytes a pixel
    // Whether some pixel with alpha above 128 has about this colour.
    bool shows(int red, int green, int blue) const;
  };
  struct Row {
    int id = 0;
    std::string label;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
    bool checkable = false;
    bool checked = false;
    std::vector<std::vector<std::string>> shortcut;
    std::vector<Row> children;
  };

  // Reads the item that `service` (the name it registered with the
  // watcher) serves on the bus at `address`.
  Panel(const std::string& address, std::string service);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  bool connected() const { return bus_ != nullptr; }
  // The title of the hover text; none when it cannot be read.
  std::optional<std::string> toolTip();
  std::optional<std::string> status();
  // The largest picture of the icon.
  std::optional<Pixmap> icon();
  // The rows of the menu, in order.
  std::vector<Row> menu();
  // The row labelled `label` (searched through submenus too).
  std::optional<Row> row(const std::string& label);
  // Clicks row `id`, as a panel does when the user picks it.
  bool click(int id);
  // Clicks the row labelled `label`; false when there is none.
  bool click(const std::string& label);

  // Blocks until `ready()` holds, asking again after every signal the item
  // sends; false when it falls silent for 30 s first.
  bool waitFor(const std::function<bool()>& ready);

 private:
  std::optional<std::string> menuPath();
  sd_bus* bus_ = nullptr;
  std::string service_;
};

}  // namespace klovi::menubar::testing
