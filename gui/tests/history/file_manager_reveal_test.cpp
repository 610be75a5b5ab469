// "Show in File Manager" as the desktop answers it: a session bus of the
// test's own (dbus-daemon --session) with or without a file manager on it
// (a stub program that owns org.freedesktop.FileManager1 and writes down
// each ShowItems call), and a recording xdg-open first on the search path.
#include "klovi/gui/history/file_manager_reveal.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTest>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_manager_desk.h"
#include "klovi/platform/file_system.h"
#include "klovi/platform/process_table.h"
#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::gui::history {
namespace {

namespace fs = std::filesystem;
using Way = FileManagerReveal::Way;

constexpr int kGuardMs = 60'000;

class FileManagerRevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(folder_);
    klovi::testing::writeFile(file_, "audio");
    // Writes its arguments, one a line, where the test reads them; whole
    // or not at all.
    klovi::testing::writeFile(dir_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                         opened_ + ".part\"\nmv \"" + opened_ +
                                                         ".part\" \"" + opened_ + "\"\n");
    fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
  }
  void TearDown() override {
    reveal_.reset();
    QDBusConnection::disconnectFromBus(kConnection);
    desk_.stop();
  }

  std::string startBus() { return desk_.startBus(); }
  void startFileManager(const std::string& address, bool fail = false) {
    desk_.startFileManager(address, fail);
  }
  std::string heard() { return desk_.heard(); }

  // The reveal over `address` (empty: a bus that is not there).
  FileManagerReveal& reveal(const std::string& address) {
    const QDBusConnection bus = QDBusConnection::connectToBus(
        QString::fromStdString(address.empty() ? "unix:path=" + (dir_ / "no-bus") : address),
        kConnection);
    EXPECT_EQ(bus.isConnected(), !address.empty());
    reveal_.emplace(bus, platform::FileSystem::posix(), platform::ProcessTable::system(),
                    (dir_ / "bin") + ":/usr/bin:/bin");
    return *reveal_;
  }
  // Shows `path` and waits for the way taken.
  Way show(FileManagerReveal& reveal, const std::string& path, const std::string& startupId = {}) {
    std::optional<Way> way;
    reveal.show(path, startupId, [&way](Way taken) { way = taken; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return way.has_value(); }, kGuardMs));
    return way.value_or(Way::failed);
  }
  // What xdg-open was started with, once it has written it down.
  std::string opened() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(opened_); }, kGuardMs));
    return fs::exists(opened_) ? klovi::testing::readFile(opened_) : std::string();
  }
  static constexpr const char* kConnection = "klovi-reveal-test";
  klovi::testing::TempDir dir_;
  const std::string folder_ = dir_ / "Meeting recordings";
  const std::string file_ = folder_ + "/team sync #2.m4a";
  const std::string opened_ = dir_ / "opened";
  testing::FileManagerDesk desk_;
  std::optional<FileManagerReveal> reveal_;
};

TEST_F(FileManagerRevealTest, AFileManagerOnTheBusIsAskedToShowTheItemSelected) {
  const std::string address = startBus();
  startFileManager(address);
  FileManagerReveal& r = reveal(address);
  const std::string uri = "file://" + dir_.path() + "/Meeting%20recordings/team%20sync%20%232.m4a";

  EXPECT_EQ(show(r, file_, "klovi-app-7_TIME1234"), Way::fileManager);
  EXPECT_EQ(heard(), "ShowItems startup=klovi-app-7_TIME1234\nuri " + uri + "\nend\n");

  // The row's form: no startup id.
  r.hostAction()(file_);
  EXPECT_EQ(heard(), "ShowItems startup=\nuri " + uri + "\nend\n");
  EXPECT_EQ(show(r, folder_), Way::fileManager);
  EXPECT_EQ(heard(),
            "ShowItems startup=\nuri file://" + dir_.path() + "/Meeting%20recordings\nend\n");
  EXPECT_FALSE(fs::exists(opened_));
}

// No file manager to ask, or one that refuses: the folder opens instead,
// the folder holding a file or a folder itself.
TEST_F(FileManagerRevealTest, WithoutAFileManagerThatTakesItTheFolderOpens) {
  enum class Desk { noBus, nobodyOwnsTheName, fileManagerFails };
  const struct {
    Desk desk;
    std::string path;
    std::string folder;
  } cases[] = {
      {Desk::noBus, file_, folder_},
      {Desk::nobodyOwnsTheName, file_, folder_},
      {Desk::nobodyOwnsTheName, folder_, folder_},
      {Desk::fileManagerFails, file_, folder_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.desk));
    SCOPED_TRACE(c.path);
    TearDown();
    fs::remove(opened_);
    std::string address;
    if (c.desk != Desk::noBus) address = startBus();
    if (c.desk == Desk::fileManagerFails) startFileManager(address, /*fail=*/true);
    FileManagerReveal& r = reveal(address);
    EXPECT_EQ(show(r, c.path), Way::folderOpened);
    EXPECT_EQ(opened(), c.folder + "\n");
    if (c.desk == Desk::fileManagerFails) {
      EXPECT_NE(heard().find("ShowItems"), std::string::npos);
    }
  }
}

TEST_F(FileManagerRevealTest, APathThatIsNotAbsoluteOrNoOpenerStartsNothing) {
  FileManagerReveal& r = reveal("");
  for (const std::string path : {"", "team sync.m4a", "-n/x.m4a"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(show(r, path), Way::failed);
  }
  FileManagerReveal noOpener(QDBusConnection(QString()), platform::FileSystem::posix(),
                             platform::ProcessTable::system(), dir_ / "Meeting recordings");
  std::optional<Way> way;
  noOpener.show(file_, {}, [&way](Way taken) { way = taken; });
  EXPECT_EQ(way, Way::failed);
  FileManagerReveal emptyPath(QDBusConnection(QString()), platform::FileSystem::posix(),
                              platform::ProcessTable::system(), "");
  way.reset();
  emptyPath.show(file_, {}, [&way](Way taken) { way = taken; });
  EXPECT_EQ(way, Way::failed);
  EXPECT_FALSE(fs::exists(opened_));
}

}  // namespace
}  // namespace klovi::gui::history
