/*
 * Compares the calling thread with the one the QCoreApplication lives in; having no application
 * also ends the program.
 */
#include "env/main_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace klovi::app::internal {

void requireMainThread(const char* who) {
  const auto* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    qFatal("%s must run on the application's main thread", who);
  }
}

}  // namespace klovi::app::internal
