#pragma once

// Everything the Win32 layer offers, for system code that calls the platform the way it would
// include the system's own header.

#include "platform/win32/crash.h"
#include "platform/win32/crt.h"
#include "platform/win32/crypt.h"
#include "platform/win32/data_exchange.h"
#include "platform/win32/devices.h"
#include "platform/win32/file_move.h"
#include "platform/win32/files.h"
#include "platform/win32/global_memory.h"
#include "platform/win32/modules.h"
#include "platform/win32/process.h"
#include "platform/win32/profile.h"
#include "platform/win32/synch.h"
#include "platform/win32/system.h"
#include "platform/win32/win32_types.h"
