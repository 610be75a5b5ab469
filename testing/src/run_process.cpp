#include "klovi/testing/run_process.h"

#include <thread>

#include "klovi/testing/child_process.h"

namespace klovi::testing {

ProcessResult runProcess(const std::vector<std::string>& argv, std::string_view input,
                         const std::vector<std::string>& env, const std::string& dir) {
  ChildProcess child(argv, {.env = env, .err = Stdio::pipe(), .dir = dir});
  // Input and both outputs move at once: a child may fill one pipe while
  // the test is still writing or reading another.
  std::thread writer([&child, input] {
    (void)child.send(input);  // a child that stops reading is not a fault here
    child.closeInput();
  });
  ProcessResult result;
  std::thread errors([&child, &result] { result.err = child.readErrToEnd(); });
  result.out = child.readToEnd();
  errors.join();
  writer.join();
  result.status = child.wait();
  return result;
}

}  // namespace klovi::testing
