#pragma once

// Discovery of the Ethernet modem: the PC's Ethernet interfaces from the interface table, on
// each in turn a socket bound to it and joined to the group, and probes until a modem answers.
// The first interface that gets an answer wins; the session then holds its socket, both MAC
// addresses and the address the modem answered from.

#include <cstdint>

// Defaults and discovery; true when a modem was found. A failed discovery leaves the state
// cleared, its socket -1.
bool CvlBRGInitialize();
// The interface walk: 1 found, 0 not found.
int CvlBRGFindModem(int* socket_field);
// The socket set-up for one interface address ("192.168.1.2").
bool CvlBRGOpenSocket(int* socket_field, const char* interface_address);
// Five probes, 500 ms each: 0 found, 7 not found or failed.
int CvlBRGProbe(int* socket_field, const std::uint8_t host_mac[6]);
// Shuts the socket down both ways, closes it and sets the field to -1.
void BrgCloseSocket(int* socket_field);
