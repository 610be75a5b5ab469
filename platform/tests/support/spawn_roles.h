// The child programs that the spawner and pipe-worker tests start: this test
// binary again in a hidden role (klovi/testing/child_role.h).
//
//   report            prints "fd N" for every open descriptor, "link N PATH"
//                     for what 0-2 open, then "env X" for every environment
//                     entry, then exits 0
//   report-without-input
//                     closes its standard input, then runs "report" with
//                     all three descriptors inherited
//   hang              blocks until a signal ends it
//   flood BYTES       writes BYTES bytes of the flood pattern to standard
//                     output, then exits 0
//   count-input       reads standard input to its end and prints the number
//                     of bytes and their sum modulo 2^32
//   exit-unread       exits 0 at once, never reading its input
//   hold-in-grandchild PIDFILE
//                     leaves a grandchild that keeps standard output open
//                     and blocks; writes its pid to PIDFILE and exits 0
#pragma once

#include <string>
#include <vector>

namespace klovi::platform::testsupport {

// The running test program's own path.
std::string selfExecutable();

// The arguments (after argv[0]) that start `role` with `args`.
std::vector<std::string> roleArguments(const std::string& role,
                                       const std::vector<std::string>& args = {});

// Byte `index` of the flood pattern.
char floodByte(unsigned long long index);

}  // namespace klovi::platform::testsupport
