// The engine-program test shared by the engine choice and the engine-process
// engine: whether a path names a klovi-engine this process can start.
//
// Threading: any thread; reads the file system each call.
#pragma once

#include <string>

#include "klovi/platform/file_system.h"

namespace klovi::voice::DictationASRFactory {

// True when stat of `path` succeeds (a symbolic link is followed), it names a
// regular file, and this process may execute it.
bool isExecutableRegularFile(platform::FileSystem& fs, const std::string& path);

}  // namespace klovi::voice::DictationASRFactory
