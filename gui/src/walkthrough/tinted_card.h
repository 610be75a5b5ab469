// The walkthrough steps' card is the kit's tinted card (kit/tinted_card.h),
// which the General tab's warm-up strip paints too.
//
// Threading: main thread.
#pragma once

#include "kit/tinted_card.h"

namespace klovi::gui::walkthrough::internal {

using kit::TintedCard;

}  // namespace klovi::gui::walkthrough::internal
