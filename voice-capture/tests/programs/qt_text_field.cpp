// A Qt application that plays the front application for the accessibility
// insertion tests: one window with one line edit (QLineEdit, a text field
// as every Qt application has them), or with a read-only one, which takes
// the focus. Qt serves it on the accessibility bus (AT-SPI) when asked to
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, DBUS_SESSION_BUS_ADDRESS of a
// session with the accessibility bus).
//
//   qt_text_field [--read-only] TEXT CURSOR        (DISPLAY from the environment)
//
// The field starts with TEXT (UTF-8) and the cursor CURSOR characters in.
// It prints "ready" once the field has the focus in the active window and
// Qt's accessibility is active, then takes one command a line on standard
// input, each answered by one line:
//   text           -> "text " + the field's text (UTF-8)
//   select A B     selects characters A up to B             -> "selected"
//   focus          takes the keyboard focus, as a click into the window
//                  would, and answers once the field has it -> "focused"
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <string>

// Last: Xlib's macros (None, Bool, Status) clash with Qt's names.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const bool readOnly = !args.isEmpty() && args.front() == "--read-only";
  if (readOnly) args.pop_front();
  if (args.size() != 2) {
    std::fputs("usage: qt_text_field [--read-only] TEXT CURSOR\n", stderr);
    return 64;
  }
  QWidget window;
  window.setWindowTitle("Text field");
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(args[0], &window);
  field->setReadOnly(readOnly);
  field->setCursorPosition(args[1].toInt());
  layout->addWidget(field);
  window.show();
  window.activateWindow();
  field->setFocus();

  // Says `answer` once the field has the focus in the active window and
  // Qt's accessibility is active.
  QTimer focused;
  std::string answer = "ready";
  QObject::connect(&focused, &QTimer::timeout, [&] {
    if (!window.isActiveWindow() || QApplication::focusWidget() != field ||
        !QAccessible::isActive()) {
      window.activateWindow();
      return;
    }
    focused.stop();
    say(answer);
  });
  focused.start(20);

  QSocketNotifier input(0, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[4096];
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got <= 0) {
      app.quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const QString line = QString::fromStdString(pending.substr(0, end));
      pending.erase(0, end + 1);
      if (line == "text") {
        say("text " + field->text().toStdString());
      } else if (line == "focus") {
        // As the server's time, which is never older than the last focus
        // change: Qt's own activation carries the last time it saw, which
        // the server ignores once another client has taken the focus since.
        auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
        XSetInputFocus(x11->display(), static_cast<Window>(window.winId()), RevertToParent,
                       CurrentTime);
        XSync(x11->display(), False);
        answer = "focused";
        focused.start(20);
      } else if (line.startsWith("select ")) {
        const QStringList parts = line.split(' ');
        const int from = parts.value(1).toInt();
        field->setSelection(from, parts.value(2).toInt() - from);
        say("selected");
      } else {
        say("unknown");
      }
    }
  });
  return app.exec();
}
