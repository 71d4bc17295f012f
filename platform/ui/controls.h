/*
 * Gives the vocabulary through which a program creates, drives and listens to the system's
 * controls; the numbers and struct layouts are those of the Win32 API. A class name goes to
 * CreateWindowEx together with style bits, messages then go to the control through SendMessage,
 * and the control reports back to its parent. Codes declared as WORD travel in the high word of
 * WM_COMMAND, while those declared as UINT and cast from a negative number travel in the NMHDR of
 * WM_NOTIFY. Numbers built on WM_USER have a meaning within one class alone: WM_USER + 1 is both
 * PBM_SETRANGE and TTM_ACTIVATE, so the receiving window decides which one is meant.
 */
#pragma once

// The system's controls: their class names, styles, messages and notifications. The
// controls keep their state (texts, items, positions, checks) so that tests read them back
// through the same messages the program uses.

#include "platform/ui/ui_types.h"

// Class names.
inline constexpr const char* WC_STATIC = "Static";
inline constexpr const char* WC_BUTTON = "Button";
inline constexpr const char* WC_EDIT = "Edit";
inline constexpr const char* WC_LISTBOX = "ListBox";
inline constexpr const char* WC_COMBOBOX = "ComboBox";
inline constexpr const char* UPDOWN_CLASS = "msctls_updown32";
inline constexpr const char* PROGRESS_CLASS = "msctls_progress32";
inline constexpr const char* WC_TABCONTROL = "SysTabControl32";
inline constexpr const char* ANIMATE_CLASS = "SysAnimate32";
inline constexpr const char* TOOLTIPS_CLASS = "tooltips_class32";

// Static.
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_BITMAP = 0xE;
// The low five bits hold one type number and not separate flags, so mask first and compare for
// equality. A style of 0x103 gives 0x103 & 0x1F = 3, an icon that also has SS_NOTIFY; testing the
// SS_CENTER bit instead would wrongly match, since 3 contains 1.
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOPREFIX = 0x80;
// The mouse hit test in window.cc checks this bit as 0x0100: a static control without it is passed
// over, and the window behind it gets the mouse.
inline constexpr DWORD SS_NOTIFY = 0x100;
inline constexpr DWORD SS_SUNKEN = 0x1000;
inline constexpr UINT STM_SETICON = 0x170;
inline constexpr UINT STM_GETICON = 0x171;
inline constexpr UINT STM_SETIMAGE = 0x172;
inline constexpr UINT STM_GETIMAGE = 0x173;
inline constexpr WORD STN_CLICKED = 0;
inline constexpr WORD STN_DBLCLK = 1;
// Typed as WPARAM because it is sent as the wparam of STM_SETIMAGE and STM_GETIMAGE, where it says
// what kind of handle is meant.
inline constexpr WPARAM IMAGE_BITMAP = 0;
inline constexpr WPARAM IMAGE_ICON = 1;

// Button.
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_3STATE = 0x5;
inline constexpr DWORD BS_AUTO3STATE = 0x6;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
// The kind of button is a number in the low four bits. For a push-like auto radio button, 0x1009 &
// 0xF = 9; BS_AUTORADIOBUTTON shares its lowest bit with BS_DEFPUSHBUTTON, so a bit test would
// confuse the two.
inline constexpr DWORD BS_TYPEMASK = 0xF;
// A check box or radio button drawn as a push button, pressed while checked.
inline constexpr DWORD BS_PUSHLIKE = 0x1000;
inline constexpr UINT BM_GETCHECK = 0xF0;
inline constexpr UINT BM_SETCHECK = 0xF1;
inline constexpr UINT BM_GETSTATE = 0xF2;
inline constexpr UINT BM_SETSTATE = 0xF3;
inline constexpr UINT BM_SETSTYLE = 0xF4;
inline constexpr UINT BM_CLICK = 0xF5;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;
inline constexpr UINT BST_INDETERMINATE = 2;
// The check states 0 to 2 fit in the two lowest bits and the flags start at 4, so one BM_GETSTATE
// answer can carry both: checked, pushed and focused is 1 + 4 + 8 = 13. Mask with 3 before
// comparing with a check state.
inline constexpr UINT BST_PUSHED = 4;
inline constexpr UINT BST_FOCUS = 8;
// The same value as STN_CLICKED, so a WM_COMMAND handler has to look at the control's id as well
// as at the code.
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD BN_DOUBLECLICKED = 5;

// Edit.
inline constexpr DWORD ES_LEFT = 0x0;
inline constexpr DWORD ES_MULTILINE = 0x4;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;
inline constexpr DWORD ES_PASSWORD = 0x20;
inline constexpr DWORD ES_READONLY = 0x800;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr UINT EM_GETSEL = 0xB0;
inline constexpr UINT EM_SETSEL = 0xB1;
inline constexpr UINT EM_GETMODIFY = 0xB8;
inline constexpr UINT EM_SETMODIFY = 0xB9;
inline constexpr UINT EM_LIMITTEXT = 0xC5;
// A second name for the same number; a switch can have a case for one of the two, not for both.
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_REPLACESEL = 0xC2;
inline constexpr UINT EM_SETPASSWORDCHAR = 0xCC;
inline constexpr UINT EM_SETREADONLY = 0xCF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0xD2;
inline constexpr UINT EM_GETLIMITTEXT = 0xD5;
inline constexpr WORD EN_SETFOCUS = 0x100;
inline constexpr WORD EN_KILLFOCUS = 0x200;
inline constexpr WORD EN_CHANGE = 0x300;
inline constexpr WORD EN_UPDATE = 0x400;
inline constexpr WORD EN_MAXTEXT = 0x501;

// List box.
inline constexpr DWORD LBS_NOTIFY = 0x1;
inline constexpr DWORD LBS_SORT = 0x2;
inline constexpr UINT LB_ADDSTRING = 0x180;
inline constexpr UINT LB_INSERTSTRING = 0x181;
inline constexpr UINT LB_DELETESTRING = 0x182;
inline constexpr UINT LB_RESETCONTENT = 0x184;
inline constexpr UINT LB_SETCURSEL = 0x186;
inline constexpr UINT LB_GETCURSEL = 0x188;
// The message carries no buffer size. Ask LB_GETTEXTLEN first and provide one char more for the
// terminator.
inline constexpr UINT LB_GETTEXT = 0x189;
inline constexpr UINT LB_GETTEXTLEN = 0x18A;
inline constexpr UINT LB_GETCOUNT = 0x18B;
inline constexpr UINT LB_SELECTSTRING = 0x18C;
inline constexpr UINT LB_FINDSTRING = 0x18F;
inline constexpr UINT LB_GETITEMDATA = 0x199;
inline constexpr UINT LB_SETITEMDATA = 0x19A;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x1A2;
// Failure has to be negative because 0 is a valid index, that of the first item. Keep the result
// in a signed type before comparing.
inline constexpr int LB_ERR = -1;
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;
inline constexpr int kListItemHeight = 13;

// Combo box.
inline constexpr DWORD CBS_SIMPLE = 0x1;
inline constexpr DWORD CBS_DROPDOWN = 0x2;
// The three kinds are numbers in the two lowest bits, and this one equals CBS_SIMPLE |
// CBS_DROPDOWN. Compare style & 0x3 for equality, or a drop-down list passes for both of the other
// kinds.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD CBS_SORT = 0x100;
inline constexpr UINT CB_LIMITTEXT = 0x141;
inline constexpr UINT CB_ADDSTRING = 0x143;
inline constexpr UINT CB_DELETESTRING = 0x144;
inline constexpr UINT CB_GETCOUNT = 0x146;
inline constexpr UINT CB_GETCURSEL = 0x147;
inline constexpr UINT CB_GETLBTEXT = 0x148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x149;
inline constexpr UINT CB_INSERTSTRING = 0x14A;
inline constexpr UINT CB_RESETCONTENT = 0x14B;
inline constexpr UINT CB_FINDSTRING = 0x14C;
inline constexpr UINT CB_SELECTSTRING = 0x14D;
inline constexpr UINT CB_SETCURSEL = 0x14E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x14F;
inline constexpr UINT CB_GETITEMDATA = 0x150;
inline constexpr UINT CB_SETITEMDATA = 0x151;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x157;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x158;
inline constexpr int CB_ERR = -1;
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD CBN_EDITCHANGE = 5;
inline constexpr WORD CBN_DROPDOWN = 7;
inline constexpr WORD CBN_CLOSEUP = 8;

// Scroll codes (up-down and scroll messages).
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_ENDSCROLL = 8;

// Up-down.
inline constexpr DWORD UDS_WRAP = 0x1;
inline constexpr DWORD UDS_SETBUDDYINT = 0x2;
inline constexpr DWORD UDS_ALIGNRIGHT = 0x4;
inline constexpr DWORD UDS_ALIGNLEFT = 0x8;
inline constexpr DWORD UDS_AUTOBUDDY = 0x10;
inline constexpr DWORD UDS_ARROWKEYS = 0x20;
inline constexpr DWORD UDS_NOTHOUSANDS = 0x80;
// In the Win32 protocol the messages without 32 in their name pack values into 16-bit halves, so a
// limit or position such as 40000 needs the 32 forms below.
inline constexpr UINT UDM_SETRANGE = WM_USER + 101;
inline constexpr UINT UDM_GETRANGE = WM_USER + 102;
inline constexpr UINT UDM_SETPOS = WM_USER + 103;
inline constexpr UINT UDM_GETPOS = WM_USER + 104;
inline constexpr UINT UDM_SETBUDDY = WM_USER + 105;
inline constexpr UINT UDM_GETBUDDY = WM_USER + 106;
inline constexpr UINT UDM_SETRANGE32 = WM_USER + 111;
inline constexpr UINT UDM_GETRANGE32 = WM_USER + 112;
inline constexpr UINT UDM_SETPOS32 = WM_USER + 113;
inline constexpr UINT UDM_GETPOS32 = WM_USER + 114;
// Negative as the system numbers it, but NMHDR codes are unsigned: -722 becomes 4294966574. Both
// sides of a comparison must be unsigned for it to match without sign trouble.
inline constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);
// The header has to stay the first member: a WM_NOTIFY handler gets a pointer to an NMHDR, reads
// its code and then casts the same pointer to this struct.
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};

// Progress bar.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;

// Tab control.
inline constexpr UINT TCM_FIRST = 0x1300;
inline constexpr UINT TCM_GETITEMCOUNT = TCM_FIRST + 4;
inline constexpr UINT TCM_GETITEM = TCM_FIRST + 5;
inline constexpr UINT TCM_SETITEM = TCM_FIRST + 6;
inline constexpr UINT TCM_INSERTITEM = TCM_FIRST + 7;
inline constexpr UINT TCM_DELETEITEM = TCM_FIRST + 8;
inline constexpr UINT TCM_DELETEALLITEMS = TCM_FIRST + 9;
inline constexpr UINT TCM_GETITEMRECT = TCM_FIRST + 10;
inline constexpr UINT TCM_GETCURSEL = TCM_FIRST + 11;
inline constexpr UINT TCM_SETCURSEL = TCM_FIRST + 12;
inline constexpr UINT TCM_GETROWCOUNT = TCM_FIRST + 44;
inline constexpr UINT TCM_ADJUSTRECT = TCM_FIRST + 40;
// Tabs that do not fit the control's width stack in rows (the property sheet's tabs).
inline constexpr DWORD TCS_MULTILINE = 0x0200;
inline constexpr UINT TCIF_TEXT = 0x1;
inline constexpr UINT TCIF_PARAM = 0x8;
inline constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
inline constexpr UINT TCN_SELCHANGING = static_cast<UINT>(-552);
// The mask says which members take part in a call, through the TCIF_ bits. A caller that sets
// pszText without TCIF_TEXT in the mask has not passed a text, and cchTextMax counts when a text
// is read back into the caller's buffer.
struct TCITEM {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
// The height of one row of tabs.
inline constexpr int kTabHeight = 20;

// Animation.
inline constexpr UINT ACM_OPEN = WM_USER + 100;
inline constexpr UINT ACM_PLAY = WM_USER + 101;
inline constexpr UINT ACM_STOP = WM_USER + 102;
inline constexpr DWORD ACS_CENTER = 0x1;
inline constexpr DWORD ACS_TRANSPARENT = 0x2;
inline constexpr DWORD ACS_AUTOPLAY = 0x4;

// Tool-tip.
inline constexpr DWORD TTS_ALWAYSTIP = 0x1;
inline constexpr DWORD TTS_NOPREFIX = 0x2;
// With this flag the uId of a TOOLINFO is a window handle and the tool is that whole window;
// without it uId is a plain number and rect bounds the tool.
inline constexpr UINT TTF_IDISHWND = 0x1;
inline constexpr UINT TTF_CENTERTIP = 0x2;
inline constexpr UINT TTF_SUBCLASS = 0x10;
inline constexpr UINT TTF_TRACK = 0x20;
inline constexpr UINT TTF_ABSOLUTE = 0x80;
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_ADDTOOL = WM_USER + 4;
inline constexpr UINT TTM_DELTOOL = WM_USER + 5;
inline constexpr UINT TTM_NEWTOOLRECT = WM_USER + 6;
inline constexpr UINT TTM_GETTEXT = WM_USER + 11;
inline constexpr UINT TTM_UPDATETIPTEXT = WM_USER + 12;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_ENUMTOOLS = WM_USER + 14;
inline constexpr UINT TTM_GETCURRENTTOOL = WM_USER + 15;
inline constexpr UINT TTM_TRACKACTIVATE = WM_USER + 17;
inline constexpr UINT TTM_TRACKPOSITION = WM_USER + 18;
inline constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
inline constexpr UINT TTM_UPDATE = WM_USER + 29;
inline constexpr UINT TTN_GETDISPINFO = static_cast<UINT>(-520);
inline constexpr UINT TTN_NEEDTEXT = TTN_GETDISPINFO;
// A marker with all address bits set, not a string: compare against it before reading through a
// tool's lpszText. It is const and not constexpr because a reinterpret_cast is not allowed in a
// constant expression.
inline const LPSTR LPSTR_TEXTCALLBACK = reinterpret_cast<LPSTR>(-1);
// A tool is identified by hwnd and uId together, so two windows can use the same uId for tools of
// their own.
struct TOOLINFO {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPSTR lpszText;
  LPARAM lParam;
};
// The handler that answers TTN_GETDISPINFO either points lpszText at a string that outlives the
// call or copies into szText, which takes 79 characters and the terminator.
struct NMTTDISPINFO {
  NMHDR hdr;
  LPSTR lpszText;
  char szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
using TOOLTIPTEXT = NMTTDISPINFO;

// Common controls' initialisation.
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
inline constexpr DWORD ICC_LISTVIEW_CLASSES = 0x1;
inline constexpr DWORD ICC_TREEVIEW_CLASSES = 0x2;
inline constexpr DWORD ICC_BAR_CLASSES = 0x4;
inline constexpr DWORD ICC_TAB_CLASSES = 0x8;
inline constexpr DWORD ICC_UPDOWN_CLASS = 0x10;
inline constexpr DWORD ICC_PROGRESS_CLASS = 0x20;
inline constexpr DWORD ICC_ANIMATE_CLASS = 0x80;
// Includes each of the ICC_ bits above, so one value asks for all of those classes.
inline constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
void InitCommonControls();
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Image lists.
VEL_DECLARE_HANDLE(HIMAGELIST);
inline constexpr UINT ILC_MASK = 0x1;
inline constexpr UINT ILC_COLOR = 0x0;
// The depths are numbers equal to their bits per pixel: 4, 8 and 0x18 = 24. ILC_COLOR24 contains
// the ILC_COLOR8 bit, so the depth has to be compared as a value and not tested bit by bit.
inline constexpr UINT ILC_COLOR4 = 0x4;
inline constexpr UINT ILC_COLOR8 = 0x8;
inline constexpr UINT ILC_COLOR24 = 0x18;
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
int ImageList_AddIcon(HIMAGELIST list, HICON icon);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);

namespace velarion::ui {
// The common-control classes the program asked for (ICC_ bits), for tests.
DWORD InitializedCommonControls();
// The text of a tool-tip as it shows now, and whether it shows.
bool ToolTipShown(HWND tooltip);
}  // namespace velarion::ui
