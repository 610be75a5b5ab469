// Klovi as the desktop shows it: its entries pass desktop-file-validate
// without a word and name its icon; the icon is there at every size of the
// icon theme, and klovi-app's window carries it at each size
// (_NET_WM_ICON, read with xprop from the X server, as a panel reads it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <optional>
#include <string>

#include "klovi/gui/app/app_icon.h"
#include "klovi/testing/child_process.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/testing/xvfb_server.h"
#include "support/app_log.h"
#include "support/private_bus.h"
#include "support/process_home.h"

namespace klovi::gui::app {
namespace {

using klovi::testing::ChildOptions;
using klovi::testing::ChildProcess;
using klovi::testing::Stdio;

bool onPath(const char* program) {
  return klovi::testing::runProcess({"sh", "-c", std::string("command -v ") + program}, "",
                                    {"PATH=/usr/bin:/bin"})
             .status == 0;
}

TEST(DesktopIdentityTest, BothEntriesValidateWithoutAWordAndNameTheIcon) {
  if (!onPath("desktop-file-validate")) {
    GTEST_SKIP() << "desktop-file-utils is not installed (scripts/bootstrap)";
  }
  for (const char* entry : {KLOVI_APP_DESKTOP_FILE, KLOVI_RECORDER_DESKTOP_FILE}) {
    SCOPED_TRACE(entry);
    const auto checked =
        klovi::testing::runProcess({"desktop-file-validate", entry}, "", {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.out + checked.err, "");
    EXPECT_NE(klovi::testing::readFile(entry).find("\nIcon=klovi\n"), std::string::npos);
  }
  EXPECT_NE(klovi::testing::readFile(KLOVI_APP_DESKTOP_FILE).find("\nCategories=Office;\n"),
            std::string::npos);
}

TEST(DesktopIdentityTest, TheIconIsThereAtEverySizeOfTheTheme) {
  const std::string root = KLOVI_ICON_ROOT;
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/scalable/apps/klovi.svg"));
  for (const int size : kIconSizes) {
    SCOPED_TRACE(size);
    const std::string side = std::to_string(size);
    const QImage png(QString::fromStdString(root + "/" + side + "x" + side + "/apps/klovi.png"));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(size, size));
    // Its corners are clear and its middle is not: a rounded tile, drawn.
    EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(png.pixel(size / 2, size / 2)), 255);
  }
  // A program of the build tree finds it beside its folder, as an
  // installed one does beside bin/.
  const std::string program =
      std::filesystem::path(root).parent_path().parent_path().parent_path() / "gui/klovi-app";
  EXPECT_FALSE(appIcon(program).availableSizes().isEmpty());
}

TEST(DesktopIdentityTest, EachSizeIsDrawnFromTheSmallestPngThatCoversIt) {
  const std::string root = KLOVI_ICON_ROOT;
  const std::string program =
      std::filesystem::path(root).parent_path().parent_path().parent_path() / "gui/klovi-app";
  const QIcon icon = appIcon(program);
  QList<QSize> window;
  for (const int size : kWindowIconSizes) window.append(QSize(size, size));
  EXPECT_EQ(icon.availableSizes(), window);

  const auto png = [&](int side) {
    const std::string edge = std::to_string(side);
    return QImage(QString::fromStdString(root + "/" + edge + "x" + edge + "/apps/klovi.png"))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  struct Case {
    int asked;  // the square side asked for
    int drawn;  // the side of the pixmap given
    int from;   // the PNG it comes from
  };
  for (const Case c : {Case{16, 16, 16}, Case{48, 48, 48}, Case{256, 256, 256}, Case{40, 40, 48},
                       Case{100, 100, 128}, Case{1000, 256, 256}}) {
    SCOPED_TRACE(c.asked);
    const QPixmap pixmap = icon.pixmap(QSize(c.asked, c.asked));
    ASSERT_EQ(pixmap.size(), QSize(c.drawn, c.drawn));
    EXPECT_EQ(icon.actualSize(QSize(c.asked, c.asked)), QSize(c.drawn, c.drawn));
    const QImage drawn = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (c.drawn == c.from) {
      EXPECT_EQ(drawn, png(c.from));
    } else {
      EXPECT_EQ(drawn, png(c.from).scaled(c.drawn, c.drawn, Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation));
    }
  }
  // A disabled control's look is the same picture, drawn otherwise.
  const QPixmap disabled = icon.pixmap(QSize(48, 48), QIcon::Disabled);
  EXPECT_EQ(disabled.size(), QSize(48, 48));
  EXPECT_NE(disabled.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), png(48));
}

TEST(DesktopIdentityTest, TheWindowCarriesTheIcon) {
  if (!klovi::testing::XvfbServer::installed() || !onPath("xprop")) {
    GTEST_SKIP() << "Xvfb or x11-utils is not installed (scripts/bootstrap)";
  }
  klovi::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.started());
  klovi::testing::TempDir tmp;
  testing::layProcessHome(tmp);
  testing::PrivateBus bus;
  ChildProcess app(
      {KLOVI_APP},
      ChildOptions{
          .env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + (tmp / "home"),
                                          "KLOVI_STATE_DIR=" + (tmp / "state"),
                                          "XDG_RUNTIME_DIR=" + (tmp / "run"),
                                          "KLOVI_DEV_REPO=" + (tmp / "root"), "QT_QPA_PLATFORM=xcb",
                                          xvfb.displayEnv(), bus.envEntry()},
          .in = Stdio::discard(),
          .out = Stdio::discard(),
          .err = Stdio::pipe()});
  testing::AppLog log;
  ASSERT_TRUE(log.await(app, "[app] window exposed\n")) << log.text();
  // The window of class "klovi-app", as xwininfo lists the screen's.
  const std::vector<std::string> x = {"PATH=/usr/bin:/bin", xvfb.displayEnv()};
  const auto windows = klovi::testing::runProcess({"xwininfo", "-root", "-tree"}, "", x);
  const auto at = windows.out.find("(\"klovi-app\" \"Klovi\")");
  ASSERT_NE(at, std::string::npos) << windows.out;
  const auto line = windows.out.rfind('\n', at) + 1;
  const std::string id = windows.out.substr(line, windows.out.find(' ', line + 6) - line);
  // The icon goes on a turn after the first frame: xprop -spy prints the
  // property as it is now, then again at each change.
  ChildProcess spy({"xprop", "-spy", "-id", id.substr(id.find_first_not_of(' ')), "_NET_WM_ICON"},
                   ChildOptions{.env = x, .in = Stdio::discard(), .out = Stdio::pipe()});
  std::string icon;
  for (std::string line = spy.readLine(); !line.empty(); line = spy.readLine()) {
    if (line.rfind("_NET_WM_ICON", 0) == 0) icon.clear();
    icon += line;
    if (icon.rfind("_NET_WM_ICON(CARDINAL) = ", 0) == 0 &&
        icon.find("Icon (128 x 128):") != std::string::npos) {
      break;
    }
  }
  spy.kill(SIGTERM);
  EXPECT_EQ(icon.rfind("_NET_WM_ICON(CARDINAL) = ", 0), 0u) << icon.substr(0, 200);
  for (const char* size : {"Icon (16 x 16):", "Icon (48 x 48):", "Icon (128 x 128):"}) {
    EXPECT_NE(icon.find(size), std::string::npos) << size;
  }
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

}  // namespace
}  // namespace klovi::gui::app
