#pragma once

// Dialogs built from templates (dialog_template.h) and the calls on their controls. A modal
// dialog runs its own message loop until EndDialog; Escape, Enter and the Close button reach
// the dialog procedure as IDCANCEL and IDOK commands.

#include "platform/resources/dialog_template.h"
#include "platform/user/window.h"

namespace velarion::ui {

// Dialog templates by resource id. A module's resources give them (null or the program's
// instance: the program's); a test may add its own, which come first for every module.
void AddDialogTemplate(UINT id, DialogTemplate dialog);
using DialogTemplateSource = const DialogTemplate* (*)(UINT id);
// Where templates not added here come from (the resources, once they are loaded).
void SetDialogTemplateSource(DialogTemplateSource source);
const DialogTemplate* FindDialogTemplate(UINT id, HINSTANCE instance = nullptr);
void ResetDialogTemplates();
}  // namespace velarion::ui

HWND CreateDialogIndirectParam(HINSTANCE instance, const velarion::ui::DialogTemplate* dialog, HWND owner,
                               DLGPROC procedure, LPARAM parameter);
INT_PTR DialogBoxIndirectParam(HINSTANCE instance, const velarion::ui::DialogTemplate* dialog, HWND owner,
                               DLGPROC procedure, LPARAM parameter);
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
BOOL IsDialogMessage(HWND dialog, LPMSG message);
BOOL MapDialogRect(HWND dialog, LPRECT rect);
LONG GetDialogBaseUnits();

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int checked);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr WORD DC_HASDEFID = 0x534B;
inline constexpr DWORD DS_SYSMODAL = 0x2;
inline constexpr DWORD DS_MODALFRAME = 0x80;
// Recorded only: one program runs on the emulated screen at a time.
inline constexpr DWORD DS_SETFOREGROUND = 0x200;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_3DLOOK = 0x4;
inline constexpr DWORD DS_CONTROL = 0x400;
inline constexpr DWORD DS_CENTER = 0x800;
inline constexpr LONG DLGWINDOWEXTRA = 30;
// The dialog's class.
inline constexpr const char* WC_DIALOG = "#32770";

// WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x1;
inline constexpr LRESULT DLGC_WANTTAB = 0x2;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x4;
inline constexpr LRESULT DLGC_HASSETSEL = 0x8;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x10;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x20;
inline constexpr LRESULT DLGC_RADIOBUTTON = 0x40;
inline constexpr LRESULT DLGC_WANTCHARS = 0x80;
inline constexpr LRESULT DLGC_STATIC = 0x100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;
