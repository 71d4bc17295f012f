/*
 * Gives typed calls for the standard controls in place of raw messages. A call packs its arguments
 * into WPARAM and LPARAM, sends them to the object's window and casts the reply. The classes add
 * no fields, so the control itself holds the data, and the object must be attached to a live
 * control before use. Reading an item's text takes two messages, the length and then the copy, and
 * the tool-tip calls pass a structure built by one shared helper.
 */
#pragma once

// The class library's control objects: each is a CWnd whose calls send the control's own
// messages.

#include "platform/afx/cwnd.h"
#include "platform/user/controls.h"

class CStatic : public CWnd {
 public:
  // Returns the icon shown before, or null if there was none, so the caller can dispose of it.
  HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon))); }
  HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
};

class CButton : public CWnd {
 public:
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
  // Mixes the check state with the pushed and focus bits, so use GetCheck to compare with a check
  // value.
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
};

class CEdit : public CWnd {
 public:
  // Limits what the user can enter; text set by the program may be longer.
  void SetLimitText(UINT limit) { SendMessage(EM_LIMITTEXT, limit); }
  // A limit of 0 does not forbid input but selects the control's largest limit.
  void LimitText(int limit = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(limit)); }
  UINT GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }
  // The third argument is ignored. A start of 0 with an end of -1 selects the whole text, and a
  // start of -1 removes the selection.
  void SetSel(int start, int end, BOOL = FALSE) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
  // With nothing selected, the text is inserted at the caret.
  void ReplaceSel(LPCSTR text, BOOL undo = FALSE) { SendMessage(EM_REPLACESEL, undo, reinterpret_cast<LPARAM>(text)); }
  // The cast to unsigned char prevents sign extension: where char is signed, 0xB7 would otherwise
  // arrive as a huge value. Zero shows the text plainly again.
  void SetPasswordChar(char c) { SendMessage(EM_SETPASSWORDCHAR, static_cast<unsigned char>(c)); }
  BOOL SetReadOnly(BOOL read_only = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, read_only)); }
  BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
  void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, modified); }
};

class CListBox : public CWnd {
 public:
  // Returns the index the item got, which in a sorted list need not be the last.
  int AddString(LPCSTR text) { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  // Puts the item at the index even in a sorted list; -1 appends it.
  int InsertString(int index, LPCSTR text) {
    return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return static_cast<int>(SendMessage(LB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
  // LB_ERR (-1) means that no item is selected, and passing -1 to SetCurSel clears the selection.
  int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
  void GetText(int index, CString& text) const {
    int length = static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index)));
    // LB_ERR is negative, so a bad index yields an empty string and never reaches GetBuffer as a
    // size.
    if (length < 0) {
      text.Empty();
      return;
    }
    // GetBuffer adds room for the terminator: an item of 5 characters gets 6. ReleaseBuffer must
    // follow, since it sets the string's length from what was copied.
    SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.GetBuffer(length)));
    text.ReleaseBuffer();
  }
  // An error also comes back as -1, so a stored value of -1 cannot be told from a bad index.
  DWORD_PTR GetItemData(int index) const { return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index))); }
  int SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  // The search starts behind the given index and wraps round, so -1 covers the list from its first
  // item. Case is ignored, but the whole text must match.
  int FindStringExact(int after, LPCSTR text) const {
    return static_cast<int>(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(text)));
  }
};

// Works like the list box with the CB_ messages; the indices count items of the drop-down list,
// not characters of the edit field.
class CComboBox : public CWnd {
 public:
  int AddString(LPCSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int InsertString(int index, LPCSTR text) {
    return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  void GetLBText(int index, CString& text) const {
    int length = static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
    // CB_ERR is negative as well, so a bad index empties the text.
    if (length < 0) {
      text.Empty();
      return;
    }
    SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.GetBuffer(length)));
    text.ReleaseBuffer();
  }
  DWORD_PTR GetItemData(int index) const { return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index))); }
  int SetItemData(int index, DWORD_PTR data) {
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
  int FindStringExact(int after, LPCSTR text) const {
    return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(text)));
  }
  // Unlike FindStringExact, matches the beginning of an item and also selects it; without a match
  // the selection stays.
  int SelectString(int after, LPCSTR text) {
    return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(text)));
  }
};

class CSpinButtonCtrl : public CWnd {
 public:
  // The upper bound goes into the low word and the lower into the high word, so a range of 0 to
  // 100 is sent as 0x00000064. Bounds beyond 16 bits need SetRange32.
  void SetRange(short lower, short upper) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(upper, lower)); }
  void SetRange32(int lower, int upper) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
  int SetPos(int position) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, position)); }
  int GetPos() const { return static_cast<int>(SendMessage(UDM_GETPOS32)); }
  // The buddy must not be null, as its handle is read. The result stands for the previous buddy.
  CWnd* SetBuddy(CWnd* buddy) {
    return FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy->m_hWnd))));
  }
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
  int SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position))); }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
  int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
  // Advances by the amount given to SetStep and returns the position before the step.
  int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

class CTabCtrl : public CWnd {
 public:
  int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
  // Sends no selection-change notification, so the caller must switch the displayed page itself.
  int SetCurSel(int index) { return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index))); }
};

class CAnimateCtrl : public CWnd {
 public:
  // The number travels in the LPARAM that otherwise carries the path pointer.
  BOOL Open(UINT resource_id) { return static_cast<BOOL>(SendMessage(ACM_OPEN, 0, static_cast<LPARAM>(resource_id))); }
  // An .avi file, or null, which closes the clip.
  BOOL Open(LPCSTR path) { return static_cast<BOOL>(SendMessage(ACM_OPEN, 0, reinterpret_cast<LPARAM>(path))); }
  BOOL Close() { return Open(static_cast<LPCSTR>(nullptr)); }
  // Both frame numbers share one LPARAM, so each keeps only 16 bits. A to of -1 becomes 0xFFFF,
  // the last frame, and a repeat of -1 plays until stopped.
  BOOL Play(UINT from, UINT to, UINT repeat) {
    return static_cast<BOOL>(SendMessage(ACM_PLAY, repeat, MAKELPARAM(from, to)));
  }
  BOOL Stop() { return static_cast<BOOL>(SendMessage(ACM_STOP)); }
};

// The tool-tip control's tools, each named by its window (TTF_IDISHWND).
class CToolTipCtrl : public CWnd {
 public:
  BOOL AddTool(HWND tool, HWND owner, UINT flags, LPSTR text = LPSTR_TEXTCALLBACK) {
    TOOLINFO info = Info(tool, owner);
    // Added to the flags from Info, so TTF_IDISHWND stays set whatever the caller passes.
    info.uFlags |= flags;
    info.lpszText = text;
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&info)));
  }
  // Needs the same tool and owner as AddTool, because the control finds a tool by that pair.
  void DelTool(HWND tool, HWND owner) {
    TOOLINFO info = Info(tool, owner);
    SendMessage(TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&info));
  }
  int GetToolCount() const { return static_cast<int>(SendMessage(TTM_GETTOOLCOUNT)); }

 private:
  static TOOLINFO Info(HWND tool, HWND owner) {
    TOOLINFO info{};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND;
    // The owner receives the text requests of LPSTR_TEXTCALLBACK; without one, the tool's own
    // window does.
    info.hwnd = owner != nullptr ? owner : tool;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    return info;
  }
};
