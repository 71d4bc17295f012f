#pragma once

// The wizard library's exports (module setupwiz), called one at a time by an installation
// script. Every export keeps its name with C linkage, takes the parent window first (null: the
// page has no owner), then its texts (NUL-terminated ANSI; null counts as empty) and integers,
// and returns a page result: 1 Next, OK or Yes; 2 Cancel, Escape or the close box; 4 Back; 0 No
// on a question page, and also the answer of every page export whose run caught an exception
// of the class library (a script must not read a question page's 0 as No without knowing
// that); -1 when the page cannot be made.
//
// Answers are copied into buffers of the caller, which carry no length: each buffer must hold
// the longest answer its export gives, stated with it below.

#include "platform/user/user_types.h"

namespace velarion::setupwiz {
// "1" or "2" and the NUL.
inline constexpr int kProductAnswerSize = 2;
// The product page's buffer is read first ("NOUSB"), so it holds that and its NUL too.
inline constexpr int kProductBufferSize = 6;
// "Modify", "Repair" or "Remove" and the NUL.
inline constexpr int kMaintenanceAnswerSize = 7;
// "0" or "1" and the NUL; the buffer is also read ("0" pre-selects the restart).
inline constexpr int kRestartAnswerSize = 2;
// The provider pages' list buffer holds the comma list in (the longest the pages read: 100
// providers of 99 characters and their commas) and the chosen provider out, which is one of
// its rows.
inline constexpr int kProviderListSize = 10000;
// The chosen country: at most 99 characters and the NUL.
inline constexpr int kCountryAnswerSize = 100;
// The settings page's VPI and VCI: 152 characters and the NUL.
inline constexpr int kSettingsFieldSize = 153;
// The chosen encapsulation or modulation: a row of 99 characters and the NUL.
inline constexpr int kSettingsListAnswerSize = 100;
// The encapsulation and modulation buffers also hold the caller's comma list in: ten rows of
// 99 characters and their commas.
inline constexpr int kSettingsListSize = 1000;
// "Disabled" and the NUL.
inline constexpr int kAutoModulationAnswerSize = 9;
// The provider's name: 100 characters and the NUL.
inline constexpr int kProviderNameSize = 101;
}  // namespace velarion::setupwiz

extern "C" {

// The welcome page: 1 or 2; writes nothing. Its Back button stays hidden.
int DrawMFCDialogWelcome(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR back_caption,
                         LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR body, LPCSTR banner_bmp, LPCSTR side_bmp);
// The licence page, showing a text file of at most 999,999 bytes: 1 (accepted), 2 or 4.
int DrawMFCDialogLicense(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back_caption,
                         LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR upper_note, LPCSTR lower_note,
                         LPCSTR text_file, LPCSTR banner_bmp);
// The report page, as the licence page: 1 or 2 (its Back and Cancel are hidden).
int DrawMFCDialogReport(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back_caption,
                        LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR upper_note, LPCSTR lower_note,
                        LPCSTR text_file, LPCSTR banner_bmp);
// A question (a bold second part after "[BOLD]"): 1 Yes, 0 No, 2 Escape or the close box.
// Flags & 0xF == 1 makes Yes the default button, anything else No.
int DrawMFCDialogQuestion(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR message, LPCSTR yes_caption,
                          LPCSTR no_caption, int flags, LPCSTR banner_bmp, LPCSTR side_bmp);
// A message with OK; flags & 0xF is its type (sound, icon, layout): 1 or 2.
int DrawMFCDialogMessage(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR message, LPCSTR ok_caption,
                         int flags, LPCSTR banner_bmp, LPCSTR side_bmp);
// The product-type page: 1, 2 or 4. `usb_answer` (kProductBufferSize): in, "NOUSB" disables
// the USB choice; out after Next, "1" (USB) or "2" (Ethernet).
int DrawMFCDialogOptions2(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back_caption,
                          LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR question, LPCSTR usb_caption,
                          int initial_choice, LPCSTR ethernet_caption, int unused, LPSTR usb_answer, LPCSTR usb_bmp,
                          LPCSTR ethernet_bmp, LPCSTR banner_bmp);
// The maintenance page: 1 or 2. `answer` (kMaintenanceAnswerSize), after Next: "Modify",
// "Repair" or "Remove".
int DrawMFCDialogOptions3(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle, LPCSTR back_caption,
                          LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR text, LPCSTR modify_caption,
                          int modify_state, LPCSTR modify_description, LPCSTR reinstall_caption, int reinstall_state,
                          LPCSTR reinstall_description, LPCSTR uninstall_caption, int uninstall_state,
                          LPCSTR uninstall_description, LPSTR answer, LPCSTR banner_bmp);
// Stores the maintenance page's common texts for DrawMFCDialogOptions3_2 (each cut to its
// slot); returns 1 and shows nothing.
int DrawMFCDialogOptions3_1(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR subtitle,
                            LPCSTR back_caption, LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR text,
                            LPCSTR banner_bmp);
// The maintenance page with the stored texts, answering as DrawMFCDialogOptions3.
int DrawMFCDialogOptions3_2(HWND parent, LPCSTR modify_caption, int modify_state, LPCSTR modify_description,
                            LPCSTR reinstall_caption, int reinstall_state, LPCSTR reinstall_description,
                            LPCSTR uninstall_caption, int uninstall_state, LPCSTR uninstall_description,
                            LPSTR answer);
// The finish page: 1, or 2 for Escape; writes nothing.
int DrawMFCDialogFinish(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR button_caption, LPCSTR body,
                        LPCSTR banner_bmp, LPCSTR side_bmp);
// The finish page with the restart choice: 1, or 2 for Escape. `choice`
// (kRestartAnswerSize), read and written after every end: "0" restart, "1" not.
int DrawMFCDialogFinishBoot(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR button_caption, LPCSTR body,
                            LPCSTR note, LPCSTR restart_caption, LPCSTR no_restart_caption, LPSTR choice,
                            LPCSTR banner_bmp, LPCSTR side_bmp);

// The system check: the result lines (CR LF between them) each marked on its row by a pass or
// a fail icon, bit i of `failure_mask` failing line i (bit 7 also adds a failed row after the
// lines), at most 12 lines; an empty Cancel caption hides Cancel. 1, 2, 4 or 17 (More); writes
// nothing. `unused` is accepted and not read.
int DrawMFCDialogSYSCheck(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR label, LPCSTR back_caption,
                          LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR more_caption, LPCSTR lines, LPCSTR note,
                          LPCSTR text, int failure_mask, int line_count, LPCSTR unused, LPCSTR banner_bmp,
                          LPCSTR side_bmp);
// The destination page. Mode 0 shows it: 1 Next, 2 Cancel, 4 Back or 16 Browse (the script
// then chooses a folder and calls again). Mode 1 puts up its copy with every button disabled,
// which stays on the screen without blocking the caller, and returns 1 once it is shown (-1
// when it cannot be made: nothing is left up or running); a second mode 1 replaces it. Mode 2
// takes it down and returns 1 once it has gone (nothing to take down: 1 too). Any other mode
// shows nothing and returns 0. The folder path is shown (its first 259 characters) and never
// written.
int DrawMFCDialogDestPath(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                          LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR browse_caption, LPCSTR second_text,
                          LPCSTR third_text, LPCSTR group_caption, LPCSTR folder_path, LPCSTR unused,
                          LPCSTR banner_bmp, int mode);

// The billboard, up without blocking the caller until a call with `show` other than 1 takes
// it down (and returns once it has gone). With `animation` "PROGRESSBAR" and a kind above 1,
// the page (kind 0) fills its bar in kind - 1 seconds; with a kind of 0 or 1 the duration is
// 30 s and the kind stays (0: the bar page, 1: the animation page, with nothing moving). Any
// other non-empty `animation` is an .avi file the page plays; a kind of 0 shows the page with
// the bar (hidden), any other the page without. A second show replaces the billboard. Returns 1
// (0 after an exception of the class library).
int DrawMFCDialogShowMsg(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR body, LPCSTR banner_bmp,
                         LPCSTR side_bmp, LPCSTR animation, int kind, int show);

// The plug-in wait pages poll the registry (HKEY_LOCAL_MACHINE) every 2 s: each key of the
// comma list `device_keys` (its first 19 entries; one over 199 characters never matches) whose
// first subkey has a "Class" value is the modem. Cancel stays disabled for the first part of
// the wait (DrawMFCDialogUSB: tick_limit / 2 ticks, at least one; DrawMFCDialogPlugUSB: 10),
// then the page starts again with Cancel enabled and ends after tick_limit + 1 more ticks. A
// tick_limit of 29 ends the page with 1 on its fourth tick without reading the registry.
// DrawMFCDialogUSB: 1 found (once a device was seen, the value `value_name` of `key_path`
// must also hold `expected_value` exactly, or anything when it is empty), 8 the time ran out,
// 2 Cancel; `animation_avi` plays while it waits.
int DrawMFCDialogUSB(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                     LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR device_keys, LPCSTR key_path,
                     LPCSTR value_name, LPCSTR expected_value, int tick_limit, LPCSTR animation_avi, LPCSTR side_bmp,
                     LPCSTR banner_bmp);
// DrawMFCDialogPlugUSB: 1 found (the first device with a "Class" value), 2 the time ran out
// or Cancel; the key path, value name and expected value are not used.
int DrawMFCDialogPlugUSB(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                         LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR device_keys, LPCSTR key_path,
                         LPCSTR value_name, LPCSTR expected_value, int tick_limit, LPCSTR first_bmp,
                         LPCSTR second_bmp, LPCSTR banner_bmp);

// The provider page: the first `count` names of the comma list `providers` (at most 100, each
// cut to 99 characters; missing names are empty rows), `current` selected (else the last row),
// each with its picture from the comma list `pictures`. 1 (Next or a double click), 2 or 4.
// `providers` (kProviderListSize): after 1 the chosen provider; after Cancel and Back as
// passed.
int DrawMFCDialogISP(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                     LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR label, LPSTR providers, int count,
                     LPCSTR current, LPCSTR pictures, LPCSTR banner_bmp);
// The provider page with a country list ("name,field,...;" rows, at most 200; a row without
// its ";" is not offered) and the buttons captioned by DrawMFCDialogCountryISPSetup: 1, 2, 4,
// 18 (another country chosen), 20 (Create), 24 (Edit), 32 (Remove) or 33 (Restore).
// `providers` (kProviderListSize): the chosen provider after 1, 24 and 32, as passed after
// the others. `country` (kCountryAnswerSize): the chosen country after 18, else as passed.
int DrawMFCDialogCountryISP(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                            LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR label, LPSTR providers, int count,
                            LPCSTR current, LPCSTR pictures, LPCSTR banner_bmp, LPSTR country, LPCSTR countries,
                            LPCSTR country_label);
// Stores the country page's captions of Create, Edit, Remove and Restore (each cut to 19
// characters); returns 0. With Create, Edit and Remove all empty the page has none of the four
// buttons; an empty Create or Edit caption disables that button, an empty Remove removes it.
int DrawMFCDialogCountryISPSetup(HWND parent, LPCSTR create_caption, LPCSTR edit_caption, LPCSTR remove_caption,
                                 LPCSTR restore_caption);
// The chosen provider's settings, read-only: 1, 2, 4 or 1008 (the button `button_caption`);
// writes nothing. `unused` is accepted and not read.
int DrawMFCDialogISPSettings(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                             LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR button_caption, LPCSTR label,
                             LPCSTR settings, int unused, LPCSTR banner_bmp, LPCSTR side_bmp);

// Stores the settings page's window title, main title, description, button captions, VCI
// bounds, provider label, banner and the comma list of encapsulation pictures (each cut to its
// slot) for DrawMFCDialog; returns 0. The main title, description, captions and banner are the
// slots DrawMFCDialogOptions3_1 writes too: whichever ran last decides them for both pages.
int DrawMFCDialogSetup(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR description, LPCSTR back_caption,
                       LPCSTR next_caption, LPCSTR cancel_caption, int vci_minimum, int vci_maximum,
                       LPCSTR provider_label, LPCSTR banner_bmp, LPCSTR encapsulation_pictures);
// The communication settings page: 1, 2 or 4. The encapsulation and modulation lists are the
// first `count` rows of their comma lists (at most 10, each cut to 99 characters), the current
// value selected, else the last row. Leaving the VCI brings it within the stored bounds, a box
// saying each correction, and puts the lists back at the caller's values; without a
// DrawMFCDialogSetup before it both bounds are 0. Next stays disabled after a VCI change while
// the VPI is empty or blanks. Next and Back (alike) write every buffer, Cancel none:
// `vpi`, `vci` (kSettingsFieldSize): the field's text; `encapsulations`, `modulations`
// (kSettingsListSize: they hold the caller's comma list in): the chosen row, at most
// kSettingsListAnswerSize bytes; `auto_modulation` (kAutoModulationAnswerSize): in, exactly
// "Enabled" checks the box; out "Enabled" or "Disabled", so a buffer that held "Enabled"
// must have one byte more; `provider_name` (kProviderNameSize). `kept` is accepted and not
// shown.
int DrawMFCDialog(HWND parent, LPCSTR vpi_label, LPSTR vpi, LPCSTR vci_label, LPSTR vci, LPCSTR encapsulation_label,
                  LPSTR encapsulations, int encapsulation_count, LPCSTR current_encapsulation, LPCSTR kept,
                  LPSTR modulations, int modulation_count, LPCSTR current_modulation, LPCSTR check_caption,
                  LPSTR auto_modulation, LPSTR provider_name);

// The running Windows: 0 unsupported (below 4, NT 4.0, 95), 1 98, 2 98 Second Edition, 3 Me,
// 4 2000 (and 6.0), 5 XP or later.
int GetOS(void);
// Rewrites the system check's report for the report page (an empty line before each later
// section, the first section's "=" shown as blanks): 1 when done, 0 when the file cannot be
// read or replaced, the report then unchanged.
int UpdateReportFile(LPCSTR report_path);
// Asks a running modem utility to close: the window titled exactly `title` if there is one (and
// then nothing more), else the window "Tarvex Velarion ADSL" and the first window of another
// process whose title holds "Velarion". Each is sent WM_CLOSE with at most 2 s for its answer
// (none from a hung one) and then given 2 s; a window that stays is left alone. Returns 0.
int CloseApp(LPCSTR title);
// The page on template 192, which the library does not have: -1, showing nothing.
int TvxAskOptChkBox(HWND parent);

}  // extern "C"
