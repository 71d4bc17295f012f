#pragma once

// The dial-up and driver-signing library's exports, as the installation script calls them (C
// calling convention, ANSI strings). BOOL results are int: 1 TRUE, 0 FALSE.
//
// The script turns driver signing off before it installs the unsigned drivers and on again
// after them, passing TurnSigningOn what TurnSigningOff returned: a script that stops between
// the two leaves signing off.

#ifdef __cplusplus
extern "C" {
#endif

// Makes the phone-book entry through which the modem's WAN driver is dialled, from the ini
// file's section "RASSetting9X" (Windows 9x) or "RASSettingNT" (keys Device, DeviceType,
// PhoneNumber, ConnectionName, ShortcutName), on the first RAS device whose type and name are
// the ini's (any case), and a shortcut to it on the desktop named ShortcutName (".lnk" added
// when missing), with the icon of icon_path when it is not null. TRUE when the entry was
// written, whether or not the shortcut could be made. FALSE, with nothing made, when RAS is
// missing, no device matches, every entry is refused, or PhoneNumber is longer than the
// entry's 128 characters. A ShortcutName that is empty or holds "\", "/", ":" or ".." makes no
// shortcut.
int CreateDUNConnection(const char* ini_path, const char* icon_path);
// Deletes the desktop shortcut (not for a ShortcutName CreateDUNConnection would refuse) and
// returns what deleting the entry ConnectionName returned (0 deleted). 0 when RAS or its entry
// point is missing, as no entry can exist without it; a debugger line says so, and the
// shortcut stays.
int RemoveDUNConnection(const char* ini_path);
// TRUE when dial-up networking is installed: the remote access service's key (on Windows 95
// and 98 its networkprovider subkey) opens, or the per-user RNA component says IsInstalled.
int CheckDUN(void);
// Sets the driver-signing policy to 0 (same type and size) and returns the value it had; 0 when
// the key or the value is missing or the value is longer than 4 bytes, which are left alone.
int TurnSigningOff(void);
// Puts the value back (same type and size as the value has): 0 on success or when there is no
// value to set, the registry's error when the key does not open or the write fails.
int TurnSigningOn(int value);

#ifdef __cplusplus
}
#endif
