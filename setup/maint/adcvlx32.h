#pragma once

// The Ethernet-adapter settings library's exports, as the installation script calls them (C
// calling convention, no arguments). On Windows 98 and Me both end the calling thread, so the
// caller must call them on a thread of their own that may end there.

#ifdef __cplusplus
extern "C" {
#endif

// Takes the ATM values of cvldsl.ini and shows the settings dialog when the adapter's key asks
// for it (AdvConfig), else applies them silently. 98 and Me: ends the calling thread. NT: the
// dialog's end code (IDOK 1, IDCANCEL 2); nothing else is meant by it.
int AddCVLxShellProc(void);
// 98 and Me: ends the calling thread. NT: 1 at once.
int RemoveCVLxShellProc(void);

#ifdef __cplusplus
}
#endif
