#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/font.h"
#include "platform/gdi/gdi.h"
#include "platform/user/classic_colours.h"
#include "platform/user/controls.h"
#include "platform/user/icon_resource.h"
#include "platform/user/window_state.h"
#include "platform/user/window_system.h"

namespace velarion::ui {

namespace {

// Where the controls put their texts, shared by the drawing and the fit check below.
constexpr int kCheckTextLeft = 17;  // a check box's or radio button's text, right of its mark
constexpr int kGroupTextLeft = 8;   // a group box's title, in its top edge
constexpr int kEditTextLeft = 3;    // an edit's text inside its client area
constexpr int kEditTextTop = 2;
constexpr int kComboTextLeft = 4;   // a drop-down list's selected item in its field
constexpr int kListTextLeft = 3;    // a list box's items inside its client area, as an edit's text

// Lines are filled rectangles so that every border lands on whole pixels, whatever the pen
// code does with widths and ends.
void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
  if (right <= left || bottom <= top) return;
  RECT area{left, top, right, bottom};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &area, brush);
  DeleteObject(brush);
}

void Frame(HDC dc, const RECT& r, COLORREF top_left, COLORREF bottom_right) {
  Fill(dc, r.left, r.top, r.right - 1, r.top + 1, top_left);
  Fill(dc, r.left, r.top, r.left + 1, r.bottom - 1, top_left);
  Fill(dc, r.left, r.bottom - 1, r.right, r.bottom, bottom_right);
  Fill(dc, r.right - 1, r.top, r.right, r.bottom, bottom_right);
}

RECT Inset(RECT r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

void Raised(HDC dc, const RECT& r) {
  Frame(dc, r, Highlight(), Dark());
  Frame(dc, Inset(r, 1), Face(), Shadow());
}

void Sunken(HDC dc, const RECT& r) {
  Frame(dc, r, Shadow(), Highlight());
  Frame(dc, Inset(r, 1), Dark(), Face());
}

std::string RawTextOf(HWND window) {
  std::string text(static_cast<std::size_t>(GetWindowTextLength(window)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowText(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string TextOf(HWND window) { return SplitMnemonic(RawTextOf(window)).shown; }

SIZE TextSize(HDC dc, const std::string& text) {
  SIZE size{};
  GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

void Text(HDC dc, int x, int y, const std::string& text, bool enabled, std::size_t marked = std::string::npos) {
  if (text.empty()) return;
  SetBkMode(dc, TRANSPARENT);
  COLORREF colour = enabled ? ButtonText() : GreyText();
  SetTextColor(dc, colour);
  TextOut(dc, x, y, text.c_str(), static_cast<int>(text.size()));
  UnderlineMnemonic(dc, x, y, text, marked, colour);
}

// A check box or radio button's mark: a square of side 13 or a circle at the left, centred on
// the text line.
void Mark(HDC dc, const RECT& client, bool radio, UINT check) {
  constexpr int kSide = 13;
  int top = (client.bottom - kSide) / 2;
  RECT box{0, top, kSide, top + kSide};
  if (!radio) {
    Fill(dc, box.left, box.top, box.right, box.bottom, Highlight());
    Sunken(dc, box);
    if (check != BST_UNCHECKED) {
      COLORREF ink = check == BST_CHECKED ? Dark() : Shadow();
      for (int i = 0; i < 7; ++i) {
        int x = 3 + i;
        int y = top + (i < 2 ? 7 + i : 10 - (i - 1));
        Fill(dc, x, y - 2, x + 1, y + 1, ink);
      }
    }
    return;
  }
  // A radio button's round mark, sunken as the classic look draws it: a grey outer ring and
  // a dark inner one on its upper left, white and face on its lower right, a white inside,
  // and the dot when it is chosen.
  constexpr int kRound = 12;
  const double middle = (kRound - 1) / 2.0;
  for (int row = 0; row < kRound; ++row) {
    for (int column = 0; column < kRound; ++column) {
      double dx = column - middle, dy = row - middle;
      double distance = std::sqrt(dx * dx + dy * dy);
      bool upper_left = dx + dy < 0;
      COLORREF colour;
      if (distance > 6.0) {
        continue;
      } else if (distance > 5.0) {
        colour = upper_left ? Shadow() : Highlight();
      } else if (distance > 4.0) {
        colour = upper_left ? Dark() : Face();
      } else {
        colour = check == BST_CHECKED && distance <= 1.9 ? Dark() : Highlight();
      }
      SetPixel(dc, column, top + row, colour);
    }
  }
}

void DrawButton(HWND window, HDC dc, const RECT& client, DWORD style, bool enabled) {
  auto [text, marked] = SplitMnemonic(RawTextOf(window));
  SIZE size = TextSize(dc, text);
  DWORD kind = style & BS_TYPEMASK;
  switch (kind) {
    case BS_GROUPBOX: {
      int line = size.cy / 2;
      // Etched: a white line one pixel down and right of a grey one, grey drawn last.
      Frame(dc, RECT{1, line + 1, client.right, client.bottom}, Highlight(), Highlight());
      Frame(dc, RECT{0, line, client.right - 1, client.bottom - 1}, Shadow(), Shadow());
      if (!text.empty()) {
        Fill(dc, kGroupTextLeft - 2, 0, kGroupTextLeft + size.cx + 2, size.cy, Face());
        Text(dc, kGroupTextLeft, 0, text, enabled, marked);
      }
      return;
    }
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
      if (style & BS_PUSHLIKE) {
        // A push-like box is a button that stays pressed while checked.
        bool pressed = SendMessage(window, BM_GETCHECK, 0, 0) != BST_UNCHECKED;
        if (pressed) {
          Fill(dc, 0, 0, client.right, client.bottom, Highlight());
          Sunken(dc, client);
        } else {
          Raised(dc, client);
        }
        int shift = pressed ? 1 : 0;
        Text(dc, (client.right - size.cx) / 2 + shift, (client.bottom - size.cy) / 2 + shift, text, enabled);
        return;
      }
      bool radio = kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
      Mark(dc, client, radio, static_cast<UINT>(SendMessage(window, BM_GETCHECK, 0, 0)));
      int text_top = (client.bottom - size.cy) / 2;
      Text(dc, kCheckTextLeft, text_top, text, enabled, marked);
      // The keyboard's box or button: the dotted frame round its text.
      if (GetFocus() == window && !text.empty() && FocusCuesShown()) {
        RECT focus{kCheckTextLeft - 2, std::max<int>(0, text_top - 1),
                   std::min<int>(client.right, kCheckTextLeft + size.cx + 2),
                   std::min<int>(client.bottom, text_top + size.cy + 1)};
        DrawFocusRect(dc, &focus);
      }
      return;
    }
    default: {
      RECT edge = client;
      if (kind == BS_DEFPUSHBUTTON) {
        Frame(dc, edge, Dark(), Dark());
        edge = Inset(edge, 1);
      }
      Raised(dc, edge);
      Text(dc, (client.right - size.cx) / 2, (client.bottom - size.cy) / 2, text, enabled, marked);
      // The keyboard's button: the dotted frame inside its edge.
      if (GetFocus() == window && FocusCuesShown()) {
        RECT focus = Inset(client, 4);
        DrawFocusRect(dc, &focus);
      }
      return;
    }
  }
}

// An icon at its own size, or a bitmap, from the top left of the control.
void DrawPicture(HWND window, HDC dc, DWORD kind) {
  HANDLE image = reinterpret_cast<HANDLE>(SendMessage(window, kind == SS_ICON ? STM_GETICON : STM_GETIMAGE, 0, 0));
  if (image == nullptr) return;
  if (kind == SS_ICON) {
    DrawIconEx(dc, 0, 0, static_cast<HICON>(image), 0, 0, 0, nullptr, DI_NORMAL);
    return;
  }
  auto surface = gdi::SurfaceOfBitmap(static_cast<HBITMAP>(image));
  if (!surface) return;
  HDC memory = CreateCompatibleDC(dc);
  HGDIOBJ previous = SelectObject(memory, image);
  BitBlt(dc, 0, 0, surface->width(), surface->height(), memory, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  DeleteDC(memory);
}

void DrawStatic(HWND window, HDC dc, const RECT& client, DWORD style, bool enabled) {
  DWORD kind = style & SS_TYPEMASK;
  if (kind == SS_ICON || kind == SS_BITMAP) {
    DrawPicture(window, dc, kind);
    return;
  }
  if (kind != SS_LEFT && kind != SS_CENTER && kind != SS_RIGHT) return;
  // A sunken static keeps its text off its edge.
  int inset = 0;
  if (style & SS_SUNKEN) {
    Sunken(dc, client);
    inset = 2;
  }
  // The parent (or, reflected, the static itself) may choose the text's colour and font on
  // the context; a brush in answer means it did.
  HWND parent = GetParent(window);
  bool coloured = parent != nullptr &&
                  SendMessage(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)) != 0;
  // Unless told otherwise, an "&" marks the mnemonic, underlined where its line shows it.
  MnemonicText split = (style & SS_NOPREFIX) ? MnemonicText{RawTextOf(window), std::string::npos}
                                             : SplitMnemonic(RawTextOf(window));
  int width = client.right - 2 * inset;
  // An ellipsis static shows one line, cut to the width with "..." at its end.
  bool ellipsis = (style & SS_ELLIPSISMASK) == SS_ENDELLIPSIS;
  if (ellipsis) {
    std::string cut = EndEllipsis(dc, split.shown, width);
    bool mark_cut = split.marked != std::string::npos && split.marked + 3 >= cut.size();
    if (cut != split.shown && mark_cut) split.marked = std::string::npos;
    split.shown = cut;
  }
  const std::string& text = split.shown;
  int y = inset / 2;
  std::size_t offset = 0;
  for (const std::string& line : ellipsis ? std::vector<std::string>{text} : WrappedLines(dc, text, width)) {
    SIZE size = TextSize(dc, line.empty() ? std::string(" ") : line);
    int x = kind == SS_CENTER ? (width - size.cx) / 2 : kind == SS_RIGHT ? width - size.cx : 0;
    std::size_t at = text.find(line, offset);
    std::size_t marked = at != std::string::npos && split.marked != std::string::npos && split.marked >= at &&
                                 split.marked < at + line.size()
                             ? split.marked - at
                             : std::string::npos;
    if (at != std::string::npos) offset = at + line.size();
    if (coloured && enabled && !line.empty()) {
      SetBkMode(dc, TRANSPARENT);
      TextOut(dc, inset + x, y, line.c_str(), static_cast<int>(line.size()));
      UnderlineMnemonic(dc, inset + x, y, line, marked, GetTextColor(dc));
    } else {
      Text(dc, inset + x, y, line, enabled, marked);
    }
    y += size.cy;
  }
}

// A small solid triangle, pointing up or down, centred in the box.
void Arrow(HDC dc, const RECT& box, bool up, COLORREF colour) {
  int centre_x = (box.left + box.right) / 2;
  int centre_y = (box.top + box.bottom) / 2;
  for (int row = 0; row < 3; ++row) {
    int half = up ? row : 2 - row;
    int y = centre_y - 1 + row;
    Fill(dc, centre_x - half, y, centre_x + half + 1, y + 1, colour);
  }
}

// The messages that read a list's items: a combo box's or a list box's.
struct ItemMessages {
  UINT count, length, text;
};

// How a list's rows are drawn: which item stands in the first row, which one is selected (with
// the dotted frame while the list has the keyboard), where each row's text starts, and whether
// the list is enabled.
struct ListRows {
  int first = 0;
  int selected = -1;
  int text_left = kComboTextLeft;
  int item_height = 0;
  bool enabled = true;
  bool focused = false;
};

// The items of a list in rows from the area's top, from the first one shown and as many as fit;
// the drop-down list and the list box both draw their items here.
void DrawListItems(HWND window, HDC dc, ItemMessages messages, const ListRows& rows, const RECT& area) {
  auto count = static_cast<int>(SendMessage(window, messages.count, 0, 0));
  for (int i = std::max(rows.first, 0); i < count; ++i) {
    int top = area.top + (i - rows.first) * rows.item_height;
    if (top + rows.item_height > area.bottom) break;
    LRESULT length = SendMessage(window, messages.length, static_cast<WPARAM>(i), 0);
    std::string item(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
    SendMessage(window, messages.text, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item.data()));
    item.resize(std::strlen(item.c_str()));
    bool chosen = i == rows.selected;
    if (chosen) Fill(dc, area.left, top, area.right, top + rows.item_height, GetSysColor(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, !rows.enabled ? GreyText() : chosen ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ButtonText());
    TextOut(dc, rows.text_left, top, item.c_str(), static_cast<int>(item.size()));
    if (chosen && rows.focused) {
      RECT focus{area.left, top, area.right, top + rows.item_height};
      DrawFocusRect(dc, &focus);
    }
  }
}

// A drop-down list's field: its height is the text's plus the edge (the window's own height
// includes the list), the selected item's text and the button with its arrow.
int FieldHeight(const RECT& client) { return ComboFieldHeightOf(client.bottom); }

void DrawComboBox(HWND window, HDC dc, const RECT& client, bool enabled) {
  int field = FieldHeight(client);
  RECT edge{0, 0, client.right, field};
  Fill(dc, edge.left, edge.top, edge.right, edge.bottom, enabled ? Highlight() : Face());
  Sunken(dc, edge);
  LRESULT selected = SendMessage(window, CB_GETCURSEL, 0, 0);
  if (selected != CB_ERR) {
    LRESULT length = SendMessage(window, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0);
    std::string text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
    SendMessage(window, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::strlen(text.c_str()));
    Text(dc, kComboTextLeft, (field - TextSize(dc, text.empty() ? std::string(" ") : text).cy) / 2, text, enabled);
  }
  int side = field - 4;
  RECT button{client.right - 2 - side, 2, client.right - 2, field - 2};
  Fill(dc, button.left, button.top, button.right, button.bottom, Face());
  Raised(dc, button);
  Arrow(dc, button, false, enabled ? Dark() : Shadow());
  if (SendMessage(window, CB_GETDROPPEDSTATE, 0, 0) == 0) return;
  // The dropped list below the field, within the window's height: the items in a frame, the
  // selected one in the selection's colours.
  auto count = static_cast<int>(SendMessage(window, CB_GETCOUNT, 0, 0));
  int item_height = ComboItemHeight();
  RECT box{0, field, client.right, std::min<int>(client.bottom, field + 2 + std::max(count, 1) * item_height)};
  Fill(dc, box.left, box.top, box.right, box.bottom, WindowColour());
  Frame(dc, box, Dark(), Dark());
  ListRows rows;
  rows.selected = static_cast<int>(selected);
  rows.item_height = item_height;
  DrawListItems(window, dc, {CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT}, rows,
                RECT{1, box.top + 1, box.right - 1, box.bottom - 1});
}

// A list box's border and scroll bar lie outside its client area, as the window's insets
// place them: a one-pixel WS_BORDER is a dark line, a client edge sunken; the bar's arrow
// buttons stand at its ends and the thumb where the shown items stand in the list.
void DrawListBoxFrame(HWND window, DWORD style, int rows, bool enabled) {
  HDC dc = GetWindowDC(window);
  if (dc == nullptr) return;
  RECT whole{};
  GetWindowRect(window, &whole);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const int edge = origin.x - whole.left;
  RECT area{0, 0, whole.right - whole.left, whole.bottom - whole.top};
  if (edge >= 2) {
    Sunken(dc, area);
  } else if (edge == 1) {
    Frame(dc, area, Dark(), Dark());
  }
  if ((style & WS_VSCROLL) != 0) {
    auto count = static_cast<int>(SendMessage(window, LB_GETCOUNT, 0, 0));
    auto top = static_cast<int>(SendMessage(window, LB_GETTOPINDEX, 0, 0));
    const int bar_left = area.right - edge - kListScrollWidth;
    const int bar_top = edge, bar_bottom = area.bottom - edge;
    Fill(dc, bar_left, bar_top, bar_left + kListScrollWidth, bar_bottom, GetSysColor(COLOR_SCROLLBAR));
    RECT up{bar_left, bar_top, bar_left + kListScrollWidth, bar_top + kListScrollWidth};
    RECT down{bar_left, bar_bottom - kListScrollWidth, bar_left + kListScrollWidth, bar_bottom};
    bool scrolls = count > rows;
    for (const RECT& button : {up, down}) {
      Fill(dc, button.left, button.top, button.right, button.bottom, Face());
      Raised(dc, button);
    }
    Arrow(dc, up, true, scrolls && enabled ? Dark() : Shadow());
    Arrow(dc, down, false, scrolls && enabled ? Dark() : Shadow());
    int track = down.top - up.bottom;
    if (scrolls && track >= 8) {
      int thumb = std::max(8, track * rows / count);
      int at = up.bottom + (track - thumb) * top / std::max(1, count - rows);
      RECT box{bar_left, at, bar_left + kListScrollWidth, at + thumb};
      Fill(dc, box.left, box.top, box.right, box.bottom, Face());
      Raised(dc, box);
    }
  }
  ReleaseDC(window, dc);
}

// A list box: its frame, then its items in its client area from the top one shown, in the
// rows its clicks count in.
void DrawListBox(HWND window, HDC dc, const RECT& client, DWORD style, bool enabled) {
  const int rows = std::max(1, static_cast<int>(client.bottom / kListItemHeight));
  DrawListBoxFrame(window, style, rows, enabled);
  Fill(dc, client.left, client.top, client.right, client.bottom, enabled ? WindowColour() : Face());
  ListRows shown;
  shown.first = static_cast<int>(SendMessage(window, LB_GETTOPINDEX, 0, 0));
  shown.selected = static_cast<int>(SendMessage(window, LB_GETCURSEL, 0, 0));
  shown.text_left = kListTextLeft;
  shown.item_height = kListItemHeight;
  shown.enabled = enabled;
  shown.focused = GetFocus() == window && FocusCuesShown();
  DrawListItems(window, dc, {LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT}, shown, client);
}

// An up-down control: two buttons, one above the other.
void DrawUpDown(HDC dc, const RECT& client) {
  int middle = client.bottom / 2;
  RECT up{0, 0, client.right, middle};
  RECT down{0, middle, client.right, client.bottom};
  for (const RECT& half : {up, down}) {
    Fill(dc, half.left, half.top, half.right, half.bottom, Face());
    Raised(dc, half);
  }
  Arrow(dc, up, true, Dark());
  Arrow(dc, down, false, Dark());
}

// The close box's cross: two diagonals two pixels thick, in the box's middle.
void Cross(HDC dc, const RECT& box, COLORREF colour) {
  int size = std::min(box.right - box.left, box.bottom - box.top) - 7;
  if (size < 3) return;
  int left = (box.left + box.right - size) / 2 - 1;
  int top = (box.top + box.bottom - size) / 2;
  for (int i = 0; i < size; ++i) {
    Fill(dc, left + i, top + i, left + i + 2, top + i + 1, colour);
    Fill(dc, left + size - 1 - i, top + i, left + size + 1 - i, top + i + 1, colour);
  }
}

// The caption bar and the frame's 3-D edge of a top-level window, on its whole-window context.
void DrawFrame(HWND window, DWORD style) {
  HDC dc = GetWindowDC(window);
  if (dc == nullptr) return;
  RECT whole{};
  GetWindowRect(window, &whole);
  RECT area{0, 0, whole.right - whole.left, whole.bottom - whole.top};
  Fill(dc, area.left, area.top, area.right, area.bottom, Face());
  if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) Raised(dc, area);
  if ((style & WS_CAPTION) == WS_CAPTION) {
    POINT client{0, 0};
    ClientToScreen(window, &client);
    int left = client.x - whole.left;
    int bottom = client.y - whole.top;
    Fill(dc, left, left, area.right - left, bottom - 1, CaptionColour());
    std::string text = TextOf(window);
    SIZE size = TextSize(dc, text);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, CaptionText());
    TextOut(dc, left + 2, left + (bottom - 1 - left - size.cy) / 2, text.c_str(), static_cast<int>(text.size()));
    RECT close = CloseBoxRect(window);
    if (close.right > close.left) {
      Fill(dc, close.left, close.top, close.right, close.bottom, Face());
      Raised(dc, close);
      Cross(dc, close, Dark());
    }
  }
  ReleaseDC(window, dc);
}

// A tab control: a raised frame round the display area and a raised tab per item, the
// selected one taller and open towards the page.
void DrawTabs(HWND window, HDC dc, const RECT& client) {
  Fill(dc, client.left, client.top, client.right, client.bottom, Face());
  auto rows = static_cast<int>(SendMessage(window, TCM_GETROWCOUNT, 0, 0));
  // The frame's top edge runs along the tabs' feet; the selected tab covers it.
  Raised(dc, RECT{client.left, client.top + 2 + rows * kTabHeight, client.right, client.bottom});
  auto selected = SendMessage(window, TCM_GETCURSEL, 0, 0);
  auto count = SendMessage(window, TCM_GETITEMCOUNT, 0, 0);
  // The selected tab last: it stands over its neighbours and the row above.
  std::vector<LRESULT> order;
  for (LRESULT i = 0; i < count; ++i) {
    if (i != selected) order.push_back(i);
  }
  if (selected >= 0 && selected < count) order.push_back(selected);
  for (LRESULT i : order) {
    RECT tab{};
    SendMessage(window, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
    char text[256] = {};
    TCITEM item{TCIF_TEXT, 0, 0, text, sizeof text, -1, 0};
    SendMessage(window, TCM_GETITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    bool current = i == selected;
    RECT shape{tab.left - (current ? 2 : 0), tab.top - (current ? 2 : 0), tab.right + (current ? 2 : 0),
               tab.bottom + (current ? 2 : 0)};
    Fill(dc, shape.left, shape.top, shape.right, shape.bottom, Face());
    Fill(dc, shape.left, shape.top, shape.right - 1, shape.top + 1, Highlight());
    Fill(dc, shape.left, shape.top, shape.left + 1, shape.bottom, Highlight());
    Fill(dc, shape.right - 1, shape.top + 1, shape.right, shape.bottom, Dark());
    Fill(dc, shape.right - 2, shape.top + 1, shape.right - 1, shape.bottom, Shadow());
    SIZE size = TextSize(dc, text);
    Text(dc, (tab.left + tab.right - size.cx) / 2, (tab.top + tab.bottom - size.cy) / 2, text, true);
  }
}

// A tip: its text on the info colour inside a one-pixel frame in the text's colour.
void DrawToolTip(HWND window, HDC dc, const RECT& client) {
  COLORREF ink = GetSysColor(COLOR_INFOTEXT);
  Fill(dc, client.left, client.top, client.right, client.bottom, GetSysColor(COLOR_INFOBK));
  Frame(dc, client, ink, ink);
  std::string text = RawTextOf(window);
  if (text.empty()) return;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ink);
  SIZE size = TextSize(dc, text);
  TextOut(dc, client.left + 4, (client.top + client.bottom - size.cy) / 2, text.c_str(), static_cast<int>(text.size()));
}

// The font a control draws its text in: its own (WM_SETFONT), else the system's.
HGDIOBJ ControlFont(HWND window) {
  auto own = reinterpret_cast<HGDIOBJ>(SendMessage(window, WM_GETFONT, 0, 0));
  return own != nullptr ? own : GetStockObject(DEFAULT_GUI_FONT);
}

// A progress bar: a sunken well filled from the left in the selection colour as far as its
// position goes within its range.
void DrawProgress(HWND window, HDC dc, const RECT& client) {
  Fill(dc, client.left, client.top, client.right, client.bottom, Face());
  Sunken(dc, client);
  RECT well = Inset(client, 2);
  auto lower = static_cast<long long>(SendMessage(window, PBM_GETRANGE, TRUE, 0));
  auto upper = static_cast<long long>(SendMessage(window, PBM_GETRANGE, FALSE, 0));
  auto position = static_cast<long long>(SendMessage(window, PBM_GETPOS, 0, 0));
  if (upper <= lower) return;
  long long width = well.right - well.left;
  auto filled = static_cast<int>(width * (position - lower) / (upper - lower));
  Fill(dc, well.left, well.top, well.left + filled, well.bottom, GetSysColor(COLOR_HIGHLIGHT));
}

void DrawLook(HWND window) {
  DWORD style = static_cast<DWORD>(GetWindowLong(window, GWL_STYLE));
  bool enabled = IsWindowEnabled(window) != FALSE;
  char name[64] = {};
  GetClassName(window, name, sizeof name);
  std::string kind = name;
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (kind == "EDIT") {
    HDC dc = GetWindowDC(window);
    if (dc == nullptr) return;
    RECT whole{};
    GetWindowRect(window, &whole);
    RECT area{0, 0, whole.right - whole.left, whole.bottom - whole.top};
    // A read-only edit shows on the face colour, as the system colours it (a static's colour).
    Fill(dc, area.left, area.top, area.right, area.bottom, enabled && (style & ES_READONLY) == 0 ? Highlight() : Face());
    Sunken(dc, area);
    ReleaseDC(window, dc);
    dc = GetDC(window);
    if (dc == nullptr) return;
    std::string text = TextOf(window);
    if (style & ES_PASSWORD) text.assign(text.size(), '*');
    if (style & ES_MULTILINE) {
      // A multi-line edit wraps at words and breaks at each line end, like a static.
      HGDIOBJ font = SelectObject(dc, ControlFont(window));
      RECT client{};
      GetClientRect(window, &client);
      std::string plain;
      for (char c : text) if (c != '\r') plain += c;
      int y = kEditTextTop;
      for (const std::string& line : WrappedLines(dc, plain, client.right - 2 * kEditTextLeft)) {
        Text(dc, kEditTextLeft, y, line, enabled);
        y += TextSize(dc, line.empty() ? std::string(" ") : line).cy;
      }
      SelectObject(dc, font);
    } else {
      Text(dc, kEditTextLeft, kEditTextTop, text, enabled);
    }
    ReleaseDC(window, dc);
    return;
  }
  HDC dc = GetDC(window);
  if (dc == nullptr) return;
  RECT client{};
  GetClientRect(window, &client);
  HGDIOBJ font = SelectObject(dc, ControlFont(window));
  if (kind == "COMBOBOX" || kind == "MSCTLS_UPDOWN32" || kind == "LISTBOX") {
    if (kind == "LISTBOX") {
      DrawListBox(window, dc, client, style, enabled);
    } else if (kind == "COMBOBOX") {
      DrawComboBox(window, dc, client, enabled);
    } else {
      DrawUpDown(dc, client);
    }
    SelectObject(dc, font);
    ReleaseDC(window, dc);
    return;
  }
  // A group box only frames the controls inside it; its inside is theirs to draw.
  bool group_box = kind == "BUTTON" && (style & BS_TYPEMASK) == BS_GROUPBOX;
  // GetParent answers an owned pop-up's owner, so the style tells a top-level window.
  bool top_level = (style & WS_CHILD) == 0;
  if (top_level || (kind == "BUTTON" && !group_box) || kind == "STATIC") {
    Fill(dc, client.left, client.top, client.right, client.bottom, Face());
  }
  if (kind == "TOOLTIPS_CLASS32") DrawToolTip(window, dc, client);
  if (kind == "SYSTABCONTROL32") DrawTabs(window, dc, client);
  if (kind == "MSCTLS_PROGRESS32") DrawProgress(window, dc, client);
  if (kind == "BUTTON") DrawButton(window, dc, client, style, enabled);
  if (kind == "STATIC") DrawStatic(window, dc, client, style, enabled);
  SelectObject(dc, font);
  ReleaseDC(window, dc);
}

// Parents before children and the bottom of the z-order first, so that what is on top is
// drawn last; each window's own painting goes over its look.
void Render(HWND window) {
  DWORD style = static_cast<DWORD>(GetWindowLong(window, GWL_STYLE));
  if ((style & WS_CHILD) == 0) DrawFrame(window, style);
  DrawLook(window);
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  std::vector<HWND> children;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (IsWindowVisible(*it)) Render(*it);
  }
}

}  // namespace

int ComboFieldHeight(HWND combo) {
  RECT client{};
  GetClientRect(combo, &client);
  return FieldHeight(client);
}

// The field holds one line of the dialog face, which the list draws its item in.
int ComboFieldHeightOf(int client_height) { return std::min<int>(client_height, ComboItemHeight() + 8); }

int ComboItemHeight() { return gdi::MetricsOf(LOGFONT{}).tmHeight; }

MnemonicText SplitMnemonic(const std::string& text) {
  MnemonicText split{std::string(), std::string::npos};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && split.marked == std::string::npos) split.marked = split.shown.size();
    }
    split.shown += text[i];
  }
  return split;
}

std::string EndEllipsis(HDC dc, const std::string& text, int width) {
  if (TextSize(dc, text).cx <= width) return text;
  for (std::size_t length = text.size(); length-- > 0;) {
    std::string candidate = text.substr(0, length) + "...";
    if (TextSize(dc, candidate).cx <= width) return candidate;
  }
  std::string dots = "...";
  while (!dots.empty() && TextSize(dc, dots).cx > width) dots.pop_back();
  return dots;
}

std::string TextOverflow(HWND control, const std::string& text) {
  char name[64] = {};
  GetClassName(control, name, sizeof name);
  std::string kind = name;
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  DWORD style = static_cast<DWORD>(GetWindowLong(control, GWL_STYLE));
  RECT client{};
  GetClientRect(control, &client);
  // The room the control draws its text in, and whether it wraps it into lines there.
  int width = client.right;
  int height = client.bottom;
  bool wraps = false;
  std::string shown = SplitMnemonic(text).shown;
  if (kind == "STATIC") {
    DWORD type = style & SS_TYPEMASK;
    if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT) return "";
    if (style & SS_NOPREFIX) shown = text;
    int inset = (style & SS_SUNKEN) ? 2 : 0;
    width -= 2 * inset;
    height -= inset / 2;
    // An ellipsis static cuts its one line to its width itself, visibly.
    if ((style & SS_ELLIPSISMASK) == SS_ENDELLIPSIS) shown = " ";
    wraps = true;
  } else if (kind == "BUTTON") {
    DWORD type = style & BS_TYPEMASK;
    bool mark = type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_GROUPBOX && !(style & BS_PUSHLIKE);
    if (type == BS_GROUPBOX) width -= 2 * kGroupTextLeft;
    else if (mark) width -= kCheckTextLeft;
    else width -= 4;  // inside the raised edge
  } else if (kind == "EDIT") {
    shown = text;
    if (style & ES_PASSWORD) shown.assign(shown.size(), '*');
    std::erase(shown, '\r');
    width -= 2 * kEditTextLeft;
    height -= kEditTextTop;
    wraps = (style & ES_MULTILINE) != 0;
  } else if (kind == "COMBOBOX") {
    shown = text;
    int field = ComboFieldHeight(control);
    width -= kComboTextLeft + (field - 4) + 4;  // the text, then the button and its edge
    height = field;
  } else {
    return "";
  }
  if (shown.empty()) return "";
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, ControlFont(control));
  TEXTMETRIC metrics{};
  GetTextMetrics(dc, &metrics);
  std::vector<std::string> lines = wraps ? WrappedLines(dc, shown, width) : std::vector<std::string>{shown};
  std::string overflow;
  for (const std::string& line : lines) {
    int line_width = TextSize(dc, line).cx;
    if (line_width > width) {
      overflow = "\"" + line + "\" is " + std::to_string(line_width) + " pixels wide in " + std::to_string(width);
      break;
    }
  }
  DeleteDC(dc);
  if (!overflow.empty()) return overflow;
  int lines_height = static_cast<int>(lines.size()) * metrics.tmHeight;
  if (lines_height > height) {
    return "\"" + shown + "\" takes " + std::to_string(lines.size()) + (lines.size() == 1 ? " line of " : " lines of ") +
           std::to_string(lines_height) + " pixels in " + std::to_string(height);
  }
  return "";
}

void UnderlineMnemonic(HDC dc, int x, int y, const std::string& shown, std::size_t marked, COLORREF colour) {
  if (marked == std::string::npos || marked >= shown.size()) return;
  TEXTMETRIC metrics{};
  GetTextMetrics(dc, &metrics);
  int left = x + TextSize(dc, shown.substr(0, marked)).cx;
  int right = left + TextSize(dc, shown.substr(marked, 1)).cx;
  Fill(dc, left, y + metrics.tmAscent + 1, right, y + metrics.tmAscent + 2, colour);
}

std::vector<std::string> WrappedLines(HDC dc, const std::string& text, int width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A line ended by CR LF breaks there as one ended by LF; the CR is not drawn.
    if (end != std::string::npos && !paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    std::string line;
    std::size_t at = 0;
    while (at <= paragraph.size()) {
      std::size_t space = paragraph.find(' ', at);
      std::string word = paragraph.substr(at, space == std::string::npos ? std::string::npos : space - at);
      std::string longer = line.empty() ? word : line + " " + word;
      if (!line.empty() && TextSize(dc, longer).cx > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = longer;
      }
      if (space == std::string::npos) break;
      at = space + 1;
    }
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::shared_ptr<gdi::Surface> RenderWindow(HWND window) {
  if (!IsWindow(window)) return nullptr;
  {
    RenderingScope rendering;
    Render(window);
  }
  HDC dc = GetWindowDC(window);
  if (dc == nullptr) return nullptr;
  RECT whole{};
  GetWindowRect(window, &whole);
  int width = whole.right - whole.left;
  int height = whole.bottom - whole.top;
  auto out = gdi::Surface::Create(width, height);
  if (out) {
    HBITMAP bitmap = gdi::CreateBitmapFromSurface(out);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
  }
  ReleaseDC(window, dc);
  return out;
}

bool SaveWindowPng(HWND window, const std::filesystem::path& file) {
  auto pixels = RenderWindow(window);
  return pixels != nullptr && pixels->WritePng(file);
}

RECT CloseBoxRect(HWND window) {
  auto style = static_cast<DWORD>(GetWindowLong(window, GWL_STYLE));
  if ((style & WS_CHILD) != 0 || (style & WS_CAPTION) != WS_CAPTION || (style & WS_SYSMENU) == 0) return RECT{};
  RECT whole{};
  GetWindowRect(window, &whole);
  POINT client{0, 0};
  ClientToScreen(window, &client);
  const int edge = static_cast<int>(client.x - whole.left);
  const int bar_bottom = static_cast<int>(client.y - whole.top) - 1;
  // The classic caption button: 16 by 14 when the bar has room, two pixels in from its right
  // and its top.
  const int height = std::min(14, bar_bottom - edge - 4);
  if (height < 6) return RECT{};
  const int width = height + 2;
  const int right = static_cast<int>(whole.right - whole.left) - edge - 2;
  const int top = edge + (bar_bottom - edge - height) / 2;
  return RECT{right - width, top, right, top + height};
}

}  // namespace velarion::ui

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  if (dc == nullptr || rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top) return FALSE;
  auto invert = [dc](int x, int y) {
    COLORREF colour = GetPixel(dc, x, y);
    if (colour != CLR_INVALID) SetPixel(dc, x, y, colour ^ 0xFFFFFF);
  };
  // Dots on the pixels of even sum, so that the frame's sides meet at its corners.
  for (int x = rect->left; x < rect->right; ++x) {
    if (((x + rect->top) & 1) == 0) invert(x, rect->top);
    if (rect->bottom - 1 > rect->top && ((x + rect->bottom - 1) & 1) == 0) invert(x, rect->bottom - 1);
  }
  for (int y = rect->top + 1; y < rect->bottom - 1; ++y) {
    if (((rect->left + y) & 1) == 0) invert(rect->left, y);
    if (rect->right - 1 > rect->left && ((rect->right - 1 + y) & 1) == 0) invert(rect->right - 1, y);
  }
  return TRUE;
}
