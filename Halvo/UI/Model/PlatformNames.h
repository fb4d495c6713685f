// The platform's types by the short names the window's sources use.
#pragma once

#include "Platform/Bitmap.h"
#include "Platform/Clock.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"
#include "Platform/Value.h"

namespace HalvoUI {

using Kez::Platform::Bitmap;
using Kez::Platform::Clock;
using Kez::Platform::Dictionary;
using Kez::Platform::DictionaryRef;
using Kez::Platform::NotificationCenter;
using Kez::Platform::RunLoop;
using Kez::Platform::RunLoopMode;
using Kez::Platform::Value;

}  // namespace HalvoUI
