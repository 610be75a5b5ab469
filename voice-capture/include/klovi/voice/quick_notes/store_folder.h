// The quick-note store's folder, held open as a directory handle so that
// every step of a bullet removal is taken relative to it
// (platform/folder_handle.h).
#pragma once

#include "klovi/platform/folder_handle.h"

namespace klovi::voice {

using LeafStatus = platform::LeafStatus;
using TempLeaf = platform::TempLeaf;
using StoreFolder = platform::FolderHandle;

}  // namespace klovi::voice
