#pragma once
// The worker-thread module: the thread object, the thread window shared by
// all of them, and the thread component.
#include "winthread/CustomWinThread.h"
#include "winthread/EventWinThread.h"
#include "winthread/ThreadPriority.h"
#include "winthread/ThreadWindow.h"
