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
