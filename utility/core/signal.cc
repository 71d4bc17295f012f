/*
 * Wraps a Win32 event that, once set, lets every wait through until it is reset.
 */
#include "utility/core/signal.h"

Signal::Signal() : event(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

Signal::~Signal() { CloseHandle(event); }

void Signal::Set() { SetEvent(event); }

void Signal::Reset() { ResetEvent(event); }

bool Signal::Wait(DWORD milliseconds) { return WaitForSingleObject(event, milliseconds) != WAIT_TIMEOUT; }
