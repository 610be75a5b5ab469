// Test support: a resource root in a temporary folder whose bin/ holds
// shell scripts that the test writes (doubles of the bundle's scripts and
// programs), and a state folder beside it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/temp_dir.h"

namespace klovi::app::testing {

class ScriptRoot {
 public:
  ScriptRoot() {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(state());
  }

  std::string root() const { return dir_.path() + "/share/klovi"; }
  std::string bin() const { return root() + "/bin"; }
  std::string state() const { return dir_.path() + "/state"; }
  std::string home() const { return dir_.path() + "/home"; }
  std::string path(const std::string& relative) const { return dir_ / relative; }

  // A FIFO that a script writes a line into once it has got somewhere
  // (`echo > <path>`); awaitSignal() blocks until it has.
  std::string signalFifo() const {
    const std::string fifo = dir_.path() + "/signal.fifo";
    ::mkfifo(fifo.c_str(), 0600);
    return fifo;
  }
  void awaitSignal() const { (void)klovi::testing::readFile(dir_.path() + "/signal.fifo"); }

  // Writes bin/<name> as a bash script with `body` after the "#!" line.
  std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    const std::string file = bin() + "/" + name;
    klovi::testing::writeFile(file, "#!/bin/bash\n" + body + "\n");
    ::chmod(file.c_str(), mode);
    return file;
  }

 private:
  klovi::testing::TempDir dir_;
};

}  // namespace klovi::app::testing
