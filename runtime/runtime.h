// runtime.h: the door of runtime/.
#pragma once
#include "runtime/types.h"
#include "runtime/sys.h"
#include "runtime/log.h"
#include "runtime/platform.h"
#include "runtime/mod.h"
#include "runtime/mod_eve.h"
#include "runtime/timer.h"
#include "runtime/countdown.h"
#include "runtime/rtc.h"
#include "runtime/prog.h"
#include "runtime/util.h"
#include "runtime/crypto.h"
