#pragma once

// The adapter-check library's exports, as the installation script calls them (C calling
// convention, ANSI strings): whether the PC has usable network adapters and what they are
// called, read from the MIB-II agent's interface and address tables.

#ifdef __cplusplus
extern "C" {
#endif

// The bytes CheckNicEx writes at most into its caller's buffer: ten descriptions of 63
// characters, each followed by "[;]", and the NUL.
#define TVXNICVW_CHECK_NIC_EX_OUT_SIZE 661

// The number of interfaces that pass the filter: flag 2 keeps those whose physical address
// begins with "DEST" (dial-up adapters), flag 4 those without a physical address. -1 when the
// agent is missing, the sockets do not start or the agent's initialisation fails.
int GetAllNICsCount(int flags);

// Writes into out every non-empty adapter description followed by "[;]", in the tables' order,
// from an empty string on; appending stops before the text with its NUL would pass
// TVXNICVW_CHECK_NIC_EX_OUT_SIZE bytes. Returns the number of adapter records (the ones not
// written too), 0 with out untouched when there are none, -1 when the system check (on
// Windows 2000 the TCP/IP key must open) or the agent fails, or the bytes the records still
// need when even the second, larger buffer was too small.
int CheckNicEx(char* out);

#ifdef __cplusplus
}
#endif
