/*
 * Holds the driver-wide record, which starts zeroed: no adapter, not stopped.
 */
#include "driver/adapter/driver_globals.h"

#include "driver/adapter/adapter.h"

DriverGlobals g_Driver;
