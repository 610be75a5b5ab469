// The click journal written and read as version 2.
#include "click_journal.h"

namespace klovi::recorder::journal {
inline constexpr int kVersionTwo = 2;
}  // namespace klovi::recorder::journal

#define kVersion kVersionTwo
#include "click_journal.cpp"
#undef kVersion
