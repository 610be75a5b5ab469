// The one check that code bound to the application's main queue runs there.
#pragma once

namespace klovi::app::internal {

// Stops the program (qFatal) unless called on the thread of the
// QCoreApplication, which must exist. `who` names the caller in the message.
void requireMainThread(const char* who);

}  // namespace klovi::app::internal
