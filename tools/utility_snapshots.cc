// Pictures of the utility as it shows itself: for the USB and the Ethernet demo modem and for
// every language of its resources, the utility starts as TVXVelarion starts it (its objects in
// order, the application over the demo, on the virtual clock), the sheet is opened from the
// tray icon, the advanced pages are added, and every page is drawn into one PNG, with the
// tray's menu beside them; the Test page once passed and once failed, the gain chart's tip,
// and for the Ethernet modem the Upgrade page with an image dropped and the password dialogs
// with passwords typed and the messages of both in boxes as a person sees them.
// Each picture is checked before it is written: the caption, the tab titles in order and
// "Close" read back from the windows, the classic look's pixels, what the pages show against
// the record the model published, and the charts' colours against the values they hold. The
// seed is fixed (VELARION_SEED replays another). Beside each page's picture, `.fields` holds the
// places of its fields, which the live test leaves out of its comparison.
//
// Every control's text is measured against its rectangle in the real font (--plant-overlong
// plants a text that must fail that check).
//
//   velarion-utility-snapshots [--out FOLDER] [--language NAME] [--basic] [--parts N --part K] [--plant-overlong]

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/core/registry_api.h"
#include "platform/gdi/font.h"
#include "platform/net/network.h"
#include "platform/net/winsock.h"
#include "platform/resources/resources.h"
#include "platform/shell/drop_files.h"
#include "platform/user/controls/edit.h"
#include "platform/user/controls/static.h"
#include "platform/user/menu.h"
#include "platform/user/message_box.h"
#include "platform/user/robot.h"
#include "platform/user/window_system.h"
#include "platform/win32/crt.h"
#include "platform/win32/data_exchange.h"
#include "platform/win32/synch.h"
#include "sim/pcnet/scripted_network.h"
#include "tools/command_line.h"
#include "utility/core/support.h"
#include "utility/ui/password_dlg.h"
#include "utility/ui/process_objects.h"
#include "utility/ui/resources/utility_resources.h"

using namespace velarion;
namespace robot = velarion::ui::robot;

namespace {

constexpr std::uint64_t kSeed = 22;
constexpr int kPicturesAfterMs = 150000;
// The longest wait after that for the bin charts to hold values: two whole scans.
constexpr int kChartWaitSeconds = 256;

struct Options {
  std::filesystem::path out = std::filesystem::path(VELARION_BUILD_FOLDER) / "snapshots";
  std::string language;
  bool basic = false;
  // The runs are numbered from 0, the USB demo's languages first; this program takes those
  // whose number leaves `part - 1` over when divided by `parts`, so that several programs share
  // the pictures between cores.
  std::uint32_t part = 1;
  std::uint32_t parts = 1;
};

bool g_basic = false;
// Puts an over-long text into a label of the first page, which the fit check must report.
bool g_plant_overlong = false;

std::string FileName(const std::string& text) {
  std::string name;
  for (char c : text) {
    if (c == '+') {
      name += "Plus";
    } else {
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
  }
  return name;
}

// Text ink: a pixel that the black text covers at least half of (its edges are antialiased).
bool IsInk(COLORREF pixel) { return GetRValue(pixel) < 128 && GetGValue(pixel) < 128 && GetBValue(pixel) < 128; }

struct Shot {
  std::vector<std::string> failures;
  int pictures = 0;
};

void Check(Shot& shot, bool good, const std::string& what) {
  if (!good) shot.failures.push_back(what);
}

std::string Grouped(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

bool AnyAboveZero(const std::deque<int32_t>& values) {
  for (int32_t value : values) {
    if (value > 0) return true;
  }
  return false;
}
bool AnyAboveZero(const std::vector<int32_t>& values) { return AnyAboveZero(std::deque<int32_t>(values.begin(), values.end())); }

// How many pixels of a control, in the sheet's picture, have the colour.
int CountColour(const gdi::Surface& picture, HWND sheet, HWND control, COLORREF colour) {
  RECT frame{};
  RECT area{};
  GetWindowRect(sheet, &frame);
  GetWindowRect(control, &area);
  int count = 0;
  for (int y = area.top - frame.top; y < area.bottom - frame.top; ++y) {
    for (int x = area.left - frame.left; x < area.right - frame.left; ++x) {
      count += x >= 0 && y >= 0 && x < picture.width() && y < picture.height() && picture.GetPixel(x, y) == colour;
    }
  }
  return count;
}

// A chart shows its series' colour exactly when the series holds a value above zero. The run
// is photographed when every chart holds values, so an empty one is a failure too: the colour
// check would prove nothing over it.
void CheckChart(Shot& shot, const gdi::Surface& picture, HWND sheet, HWND chart, bool values, COLORREF colour,
                const std::string& what) {
  int count = CountColour(picture, sheet, chart, colour);
  Check(shot, (count > 0) == values,
        what + (values ? ": the chart's values are not drawn" : ": the chart draws values it does not hold"));
  Check(shot, values, what + ": the chart holds no value to draw");
}

// What a page shows, read back against the record the model published, and its charts' colours.
void CheckPage(Shot& shot, CTheSheet& sheet, const gdi::Surface& picture, const std::string& page) {
  const ModemData::Data& data = ModemData::Instance()->Published();
  bool ethernet = ModemData::Instance()->type == ModemTypeEthernet;
  HWND window = sheet.m_hWnd;
  auto shows = [&](CPropertyPage& on, int id, const std::string& expected) {
    std::string text = robot::Text(on.m_hWnd, id);
    Check(shot, text == expected, page + ": control " + std::to_string(id) + " shows '" + text + "', the record '" + expected + "'");
  };
  CPropertyPage* active = sheet.GetActivePage();
  if (active == &sheet.m_ppMonitor) {
    shows(sheet.m_ppMonitor, 1005, data.stateText);
    shows(sheet.m_ppMonitor, 1009, Grouped(data.downstreamRate));
    shows(sheet.m_ppMonitor, 1011, Grouped(data.upstreamRate));
    shows(sheet.m_ppMonitor, 1021, Grouped(data.receivedCount));
    shows(sheet.m_ppMonitor, 1022, Grouped(data.sentCount));
    const auto& series = sheet.m_ppMonitor.Chart().Series();
    HWND chart = sheet.m_ppMonitor.Chart().m_hWnd;
    CheckChart(shot, picture, window, chart, AnyAboveZero(series[0].values), RGB(255, 128, 128), page + " receive");
    CheckChart(shot, picture, window, chart, AnyAboveZero(series[1].values), RGB(128, 128, 255), page + " send");
  } else if (active == &sheet.m_ppVersions) {
    shows(sheet.m_ppVersions, 1029, data.productName);
    shows(sheet.m_ppVersions, 1030, data.model);
    shows(sheet.m_ppVersions, 1031, data.serialNumber);
    shows(sheet.m_ppVersions, 1039, data.macAddress);
    shows(sheet.m_ppVersions, 1034, ethernet ? data.codeVersion : data.driverVersion);
  } else if (active == &sheet.m_ppMonitor2) {
    shows(sheet.m_ppMonitor2, 1020, Grouped(data.cellsReceived));
    shows(sheet.m_ppMonitor2, 1027, data.lineQualityText);
    shows(sheet.m_ppMonitor2, 1025, std::to_string(data.snrMargin));
    CheckChart(shot, picture, window, sheet.m_ppMonitor2.Chart().m_hWnd, AnyAboveZero(data.bins), RGB(240, 96, 0), page);
  } else if (active == &sheet.m_ppPower2) {
    CheckChart(shot, picture, window, sheet.m_ppPower2.SnrChart().m_hWnd, AnyAboveZero(data.binSnr), RGB(128, 128, 255),
               page + " SNR");
    CheckChart(shot, picture, window, sheet.m_ppPower2.GainChart().m_hWnd, AnyAboveZero(data.binGain),
               RGB(96, 208, 16), page + " gain");
  } else if (active == &sheet.m_ppConfig) {
    shows(sheet.m_ppConfig, 1038, data.coVendorId);
    shows(sheet.m_ppConfig, 1040, data.trellisText);
  } else if (active == &sheet.m_ppTest2) {
    Check(shot, robot::IsShown(sheet.m_ppTest2.m_hWnd, 1005) == !ethernet,
          page + (ethernet ? ": the Ethernet modem shows loopbacks" : ": no loopbacks"));
  }
}

// Beside a page's picture, the places of its fields (sunken statics and read-only edits, the
// charts drawn over such statics among them), one "left top right bottom" line each in the
// picture's pixels: what they show comes from the modem and the PC at the moment, which a
// picture of the live utility over the real clock and the host's network cannot match, while
// everything around them must be the same pixels.
bool WriteFields(HWND sheet, HWND page, const std::filesystem::path& file) {
  RECT frame{};
  GetWindowRect(sheet, &frame);
  std::string lines;
  for (HWND child = GetWindow(page, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    char name[32] = {};
    GetClassName(child, name, sizeof name);
    const auto style = static_cast<DWORD>(GetWindowLong(child, GWL_STYLE));
    const bool field = (std::string(name) == "Static" && (style & SS_SUNKEN) != 0) ||
                       (std::string(name) == "Edit" && (style & ES_READONLY) != 0);
    if (!field) continue;
    RECT area{};
    GetWindowRect(child, &area);
    lines += std::to_string(area.left - frame.left) + " " + std::to_string(area.top - frame.top) + " " +
             std::to_string(area.right - frame.left) + " " + std::to_string(area.bottom - frame.top) + "\n";
  }
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return false;
  const bool written = std::fputs(lines.c_str(), out) >= 0;
  return std::fclose(out) == 0 && written;
}

// The Test page pressed until it has passed once and failed once (the demo's device tests pass
// two times in three), each outcome photographed and its results read back.
void PhotographTests(Shot& shot, CTheSheet& sheet, const std::filesystem::path& folder, const std::string& page) {
  HWND test = sheet.m_ppTest.m_hWnd;
  std::string pass = LoadResourceString(114);
  bool passed = false;
  bool failed = false;
  for (int press = 0; press < 30 && !(passed && failed); ++press) {
    robot::Click(test, 1053);
    robot::Settle();
    bool all_passed = sheet.m_ppTest.Picture() == 152u;
    if (all_passed ? passed : failed) continue;
    (all_passed ? passed : failed) = true;
    std::string name = page + (all_passed ? "_passed" : "_failed");
    if (all_passed) {
      for (int id : {1055, 1057, 1043}) Check(shot, robot::Text(test, id) == pass, name + ": result " + std::to_string(id));
      Check(shot, robot::Text(test, 1060).empty(), name + ": an explanation after passing");
    } else {
      Check(shot, !robot::Text(test, 1060).empty(), name + ": no explanation");
    }
    auto pixels = ui::RenderWindow(sheet.m_hWnd);
    if (pixels && pixels->WritePng(folder / (name + ".png"))) ++shot.pictures;
  }
  Check(shot, passed && failed, page + ": not both outcomes in 30 presses");
}

// The gain chart's tip over its first bin with a gain (or its first bin).
void PhotographGainTip(Shot& shot, CTheSheet& sheet, const std::filesystem::path& folder, const std::string& page) {
  GraphBar& chart = sheet.m_ppPower2.GainChart();
  const std::vector<int32_t>& gains = ModemData::Instance()->Published().binGain;
  int bin = 0;
  while (bin + 1 < static_cast<int>(gains.size()) && gains[static_cast<std::size_t>(bin)] <= 0) ++bin;
  POINT at{bin * chart.PixelsPerBin() + 1, 5};
  ::ClientToScreen(chart.m_hWnd, &at);
  ui::MoveMouse(at);
  robot::Settle();
  HWND tip = chart.ToolTip().GetSafeHwnd();
  Check(shot, IsWindowVisible(tip) != FALSE, page + ": the gain chart's tip is not shown");
  if (!IsWindowVisible(tip)) return;
  Check(shot, robot::Text(tip) == chart.GetToolTipText(bin), page + ": the tip reads '" + robot::Text(tip) + "'");
  if (ui::SaveWindowPng(tip, folder / (page + "_tip.png"))) ++shot.pictures;
  ui::MoveMouse(POINT{0, 0});
  robot::Settle();
}

// The pixels of a control as its window draws them.
std::vector<COLORREF> PixelsOf(HWND window, int id) {
  std::vector<COLORREF> pixels;
  auto picture = ui::RenderWindow(window);
  HWND control = GetDlgItem(window, id);
  if (!picture || control == nullptr) return pixels;
  RECT whole{}, area{};
  GetWindowRect(window, &whole);
  GetWindowRect(control, &area);
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) pixels.push_back(picture->GetPixel(x - whole.left, y - whole.top));
  }
  return pixels;
}

// A password dialog drawn with passwords typed: each edit holds its text, two texts of one
// length draw the same pixels and a longer one more (only mask characters show).
void PhotographPasswords(Shot& shot, HWND dialog, const std::vector<int>& edits, const std::filesystem::path& file) {
  const std::string where = file.stem().string();
  for (int id : edits) SetDlgItemText(dialog, id, "abcd");
  robot::Settle();
  std::vector<COLORREF> typed = PixelsOf(dialog, edits[0]);
  SetDlgItemText(dialog, edits[0], "wxyz");
  robot::Settle();
  Check(shot, robot::Text(dialog, edits[0]) == "wxyz", where + ": the edit lost its text");
  Check(shot, !typed.empty() && PixelsOf(dialog, edits[0]) == typed, where + ": the typed text shows");
  SetDlgItemText(dialog, edits[0], "wxyzwxyz");
  robot::Settle();
  Check(shot, PixelsOf(dialog, edits[0]) != typed, where + ": no mask characters drawn");
  SetDlgItemText(dialog, edits[0], "wxyz");
  robot::Settle();
  if (ui::SaveWindowPng(dialog, file)) {
    ++shot.pictures;
  } else {
    shot.failures.push_back(where + ": not drawn");
  }
  robot::Click(dialog, IDCANCEL);
}

// Dialogs 129 (no password set, the protection box ticked to type; a password set) and 130
// over the sheet, each opened by its caller and photographed from inside its modal loop.
void PhotographPasswordDialogs(Shot& shot, CTheSheet* sheet, const std::filesystem::path& folder,
                               const std::string& prefix) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  const std::string value = LoadResourceString(404);
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, LoadResourceString(300).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                     &disposition) != ERROR_SUCCESS) {
    shot.failures.push_back(prefix + ": no key for the password");
    return;
  }
  RegDeleteValue(key, value.c_str());
  auto over_sheet = [&](const std::string& name) {
    HWND dialog = GetActiveWindow();
    bool open = dialog != nullptr && dialog != sheet->m_hWnd && GetWindow(dialog, GW_OWNER) == sheet->m_hWnd;
    Check(shot, open, prefix + "_" + name + ": not open over the sheet");
    return open ? dialog : nullptr;
  };
  robot::After(100, [&] {
    if (HWND dialog = over_sheet("dialog_129")) robot::Click(dialog, 1003);
  });
  robot::After(200, [&] {
    if (HWND dialog = over_sheet("dialog_129")) {
      // The idle update the modal loop sends once its queue is empty, given here at once: a
      // loaded machine may not have let the queue run empty yet.
      SendMessage(dialog, WM_KICKIDLE, MSGF_DIALOGBOX, 0);
      Check(shot, robot::IsEnabled(dialog, 1000) && !robot::IsEnabled(dialog, 1002),
            prefix + "_dialog_129: the fields do not follow the protection box");
      PhotographPasswords(shot, dialog, {1000, 1001}, folder / (prefix + "_dialog_129.png"));
    }
  });
  Check(shot, PasswordDlg::ForUtility(sheet).DoModal() == IDCANCEL, prefix + "_dialog_129: not cancelled");

  std::string digest;
  if (!Md5HexString("abcd", digest) ||
      RegSetValueEx(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(digest.c_str()),
                    static_cast<DWORD>(digest.size() + 1)) != ERROR_SUCCESS) {
    shot.failures.push_back(prefix + ": no password stored");
  }
  robot::After(100, [&] {
    if (HWND dialog = over_sheet("dialog_129_protected")) {
      PhotographPasswords(shot, dialog, {1002, 1000, 1001}, folder / (prefix + "_dialog_129_protected.png"));
    }
  });
  Check(shot, PasswordDlg::ForUtility(sheet).DoModal() == IDCANCEL, prefix + "_dialog_129_protected: not cancelled");
  robot::After(100, [&] {
    if (HWND dialog = over_sheet("dialog_130")) PhotographPasswords(shot, dialog, {1004}, folder / (prefix + "_dialog_130.png"));
  });
  Check(shot, !PasswordDlg::ForUtility(sheet).Authenticate(403), prefix + "_dialog_130: a cancel let it through");
  RegDeleteValue(key, value.c_str());
  RegCloseKey(key);
}

// Whether a message box shows its whole text: the text static holds the message (its line
// breaks aside) in characters the font has, every line the static wraps it into lies within
// the static and the static within the box above its buttons, and the picture has ink on
// exactly the static's lines that hold text.
void CheckBoxText(Shot& shot, HWND box, const std::string& message, const gdi::Surface& picture,
                  const std::string& where) {
  HWND label = GetDlgItem(box, 0xFFFF);
  if (label == nullptr) {
    shot.failures.push_back(where + ": no text in the box");
    return;
  }
  const std::string shown = robot::Text(label);
  auto flat = [](std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
  };
  Check(shot, flat(shown) == flat(message), where + ": the box shows another text");
  bool glyphs = true;
  for (char c : shown) glyphs = glyphs && (c == '\n' || gdi::HasGlyph(static_cast<unsigned char>(c)));
  Check(shot, glyphs, where + ": a character the font has not");
  RECT area{}, client{}, whole{};
  GetWindowRect(label, &area);
  GetWindowRect(box, &whole);
  GetClientRect(box, &client);
  POINT corner{0, 0};
  ClientToScreen(box, &corner);
  HDC dc = GetDC(label);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRIC metrics{};
  GetTextMetrics(dc, &metrics);
  const int width = area.right - area.left;
  std::vector<std::string> lines = ui::WrappedLines(dc, shown, width);
  bool narrow = true;
  for (const std::string& line : lines) {
    SIZE size{};
    GetTextExtentPoint32(dc, line.c_str(), static_cast<int>(line.size()), &size);
    narrow = narrow && (size.cx <= width || line.find(' ') == std::string::npos);
  }
  ReleaseDC(label, dc);
  Check(shot, narrow, where + ": a line is wider than the text");
  Check(shot, static_cast<int>(lines.size()) * metrics.tmHeight <= area.bottom - area.top,
        where + ": " + std::to_string(lines.size()) + " lines do not fit " + std::to_string(area.bottom - area.top) +
            " pixels");
  Check(shot, area.left >= corner.x && area.top >= corner.y && area.right <= corner.x + client.right,
        where + ": the text leaves the box");
  RECT ok{};
  GetWindowRect(GetDlgItem(box, IDOK), &ok);
  Check(shot, area.bottom <= ok.top, where + ": the text runs into the buttons");
  // Ink, line by line, in the static's rows of the picture.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int top = area.top - whole.top + static_cast<int>(i) * metrics.tmHeight;
    bool ink = false;
    for (int y = top; y < top + metrics.tmHeight && y < picture.height(); ++y) {
      for (int x = area.left - whole.left; x < area.right - whole.left; ++x) ink = ink || IsInk(picture.GetPixel(x, y));
    }
    Check(shot, ink == !lines[i].empty(), where + ": line " + std::to_string(i + 1) + " is not drawn as it reads");
  }
}

// The messages of the password dialogs and of the Upgrade page as the boxes a person sees over
// the sheet, each checked for its whole text and drawn.
void PhotographMessageBoxes(Shot& shot, CTheSheet* sheet, const std::filesystem::path& folder,
                            const std::string& prefix) {
  struct Message {
    UINT id;
    UINT type;
  };
  const Message messages[] = {{400, MB_ICONEXCLAMATION}, {401, MB_ICONEXCLAMATION}, {402, MB_ICONEXCLAMATION},
                              {403, MB_ICONEXCLAMATION}, {405, MB_ICONEXCLAMATION}, {1116, MB_OK}};
  ui::ShowMessageBoxesAsWindows(true);
  for (const Message& message : messages) {
    std::string text = LoadResourceString(message.id);
    // The minimum is put in as the password dialog does.
    if (message.id == 400) AfxFormatString1(text, 400, "4");
    const std::string where = prefix + "_message_" + std::to_string(message.id);
    bool seen = false;
    robot::After(100, [&] {
      HWND box = GetActiveWindow();
      seen = box != nullptr && box != sheet->m_hWnd && GetWindow(box, GW_OWNER) == sheet->m_hWnd;
      if (!seen) return;
      auto picture = ui::RenderWindow(box);
      if (!picture) {
        shot.failures.push_back(where + ": not drawn");
      } else {
        CheckBoxText(shot, box, text, *picture, where);
        if (picture->WritePng(folder / (where + ".png"))) ++shot.pictures;
      }
      robot::Click(box, IDOK);
    });
    AfxMessageBox(text.c_str(), message.type, message.id);
    Check(shot, seen, where + ": no box over the sheet");
  }
  ui::ShowMessageBoxesAsWindows(false);
}

// The Upgrade page once an image was dropped on it: Start enabled and the path shown.
void PhotographChosenImage(Shot& shot, CTheSheet* sheet, const std::filesystem::path& file) {
  const std::string where = file.stem().string();
  HWND window = sheet->m_hWnd;
  sheet->SetActivePage(&sheet->m_ppFlash);
  robot::Settle();
  Check(shot, !robot::IsEnabled(window, 1004), where + ": Start enabled before a choice");
  bool dropped = ui::DropFiles(robot::CentreOf(robot::FindControl(window, 1081)),
                               {"C:\\Program Files\\Tarvex\\Velarion\\firmware\\velarion-113.img"});
  robot::Settle();
  Check(shot, dropped && robot::IsEnabled(window, 1004), where + ": the dropped image did not enable Start");
  Check(shot, robot::Text(window, 1000).find("velarion-113.img") != std::string::npos, where + ": no path shown");
  Check(shot, ui::UnfinishedDrops() == 0, where + ": the drop was not released");
  auto picture = ui::RenderWindow(window);
  if (picture && picture->WritePng(file)) {
    ++shot.pictures;
  } else {
    shot.failures.push_back(where + ": not drawn");
  }
}

// Every shown text under the window drawable by the font: a text in another encoding would
// show hollow boxes.
void CheckDrawableTexts(Shot& shot, HWND window, const std::string& page) {
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    std::string text = robot::Text(child);
    for (char c : text) {
      if (c == '\r' || c == '\n' || c == '\t') continue;
      if (!gdi::HasGlyph(static_cast<unsigned char>(c))) {
        shot.failures.push_back(page + ": control " + std::to_string(GetDlgCtrlID(child)) + " shows '" + text +
                                "', a character the font lacks");
        break;
      }
    }
    CheckDrawableTexts(shot, child, page);
  }
}

// The text a control shows: a drop-down list's selected item, any other control's own text.
std::string ShownText(HWND control) {
  char name[32] = {};
  GetClassName(control, name, sizeof name);
  if (std::string(name) != "ComboBox") return robot::Text(control);
  LRESULT selected = SendMessage(control, CB_GETCURSEL, 0, 0);
  if (selected == CB_ERR) return "";
  LRESULT length = SendMessage(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0);
  std::string text(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, '\0');
  SendMessage(control, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Every shown control's text within its rectangle as the control draws it, in the real font.
void CheckTextsFit(Shot& shot, HWND window, const std::string& page) {
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    if (!IsWindowVisible(child)) continue;
    std::string text = ShownText(child);
    std::string overflow = ui::TextOverflow(child, text);
    if (!overflow.empty()) {
      shot.failures.push_back(page + ": control " + std::to_string(GetDlgCtrlID(child)) + " does not fit its text: " +
                              overflow);
    }
    CheckTextsFit(shot, child, page);
  }
}

// The fit check sees a text too long for its control; a run whose check saw nothing proves
// nothing.
void CheckTheFitCheck(Shot& shot) {
  HWND label = CreateWindowEx(0, "STATIC", "A label far longer than the control it was given to show it in",
                              WS_POPUP | SS_LEFT, 0, 0, 60, 13, nullptr, nullptr, nullptr, nullptr);
  Check(shot, label != nullptr && !ui::TextOverflow(label, robot::Text(label)).empty(),
        "the fit check passes a planted over-long text");
  if (label != nullptr) DestroyWindow(label);
}

// Every tab inside the tab control, none over another, each wide enough for its title, and
// the pages below the last row.
void CheckTabsFit(Shot& shot, HWND tab, const std::string& page) {
  RECT client{};
  GetClientRect(tab, &client);
  auto count = static_cast<int>(SendMessage(tab, TCM_GETITEMCOUNT, 0, 0));
  std::vector<RECT> rects;
  for (int i = 0; i < count; ++i) {
    RECT rect{};
    SendMessage(tab, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&rect));
    std::string title = robot::TabTitles(tab)[static_cast<std::size_t>(i)];
    Check(shot, rect.left >= client.left && rect.right <= client.right,
          page + ": tab '" + title + "' runs past the edge (" + std::to_string(rect.right) + " of " +
              std::to_string(client.right) + ")");
    Check(shot, rect.right - rect.left >= gdi::TextWidth(LOGFONT{}, title) + 4, page + ": tab '" + title + "' cut");
    for (const RECT& other : rects) {
      RECT both{};
      Check(shot, !IntersectRect(&both, &rect, &other), page + ": tab '" + title + "' lies over another");
    }
    rects.push_back(rect);
  }
  RECT display = client;
  SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  for (const RECT& rect : rects) Check(shot, rect.bottom <= display.top, page + ": a tab over the page");
}

// Everything the user would look at, once the sheet shows.
void Photograph(Shot& shot, const std::filesystem::path& folder, const std::string& prefix) {
  auto* sheet = dynamic_cast<CTheSheet*>(AfxGetMainWnd());
  if (sheet == nullptr) {
    shot.failures.push_back(prefix + ": no sheet");
    return;
  }
  HWND window = sheet->m_hWnd;
  CheckTheFitCheck(shot);
  Check(shot, sheet->IsWindowVisible(), prefix + ": the tray's click did not open the sheet");
  if (!g_basic) Check(shot, sheet->GetPageIndex(&sheet->m_ppMonitor2) >= 0, prefix + ": the advanced pages are not in");
  std::string caption = LoadResourceString(57344);
  std::vector<std::string> titles;
  for (int i = 0; i < sheet->GetPageCount(); ++i) titles.push_back(std::string(sheet->GetPage(i)->GetTitle()));
  std::string test_page;
  for (int i = 0; i < sheet->GetPageCount(); ++i) {
    sheet->SetActivePage(i);
    robot::Settle();
    std::string page = prefix + "_" + FileName(titles[static_cast<std::size_t>(i)]);
    Check(shot, robot::Text(window) == caption, page + ": caption '" + robot::Text(window) + "'");
    Check(shot, robot::TabTitles(sheet->GetTabControl()) == titles, page + ": tab titles out of order");
    Check(shot, robot::Text(window, IDCANCEL) == LoadResourceString(103), page + ": no Close button");
    if (g_plant_overlong && i == 0) {
      HWND active = sheet->GetActivePage()->m_hWnd;
      for (HWND child = GetWindow(active, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        char name[32] = {};
        GetClassName(child, name, sizeof name);
        if (std::string(name) != "Static" || robot::Text(child).empty()) continue;
        std::string text = robot::Text(child);
        SetWindowText(child, (text + " " + text + " " + text + " " + text).c_str());
        break;
      }
    }
    CheckTabsFit(shot, sheet->GetTabControl(), page);
    CheckDrawableTexts(shot, window, page);
    CheckTextsFit(shot, window, page);
    auto pixels = ui::RenderWindow(window);
    if (!pixels) {
      shot.failures.push_back(page + ": not drawn");
      continue;
    }
    // The caption bar, the grey face below the tabs, and the text of the Close button.
    RECT close{};
    GetWindowRect(robot::FindControl(window, IDCANCEL), &close);
    RECT frame{};
    GetWindowRect(window, &frame);
    int dark = 0;
    // Inside the button's edge, which is dark too.
    for (int x = close.left - frame.left + 3; x < close.right - frame.left - 3; ++x) {
      if (IsInk(pixels->GetPixel(x, (close.top + close.bottom) / 2 - frame.top))) ++dark;
    }
    Check(shot, pixels->GetPixel(10, 8) == RGB(0, 0, 128), page + ": no caption bar");
    Check(shot, pixels->GetPixel(6, pixels->height() - 12) == RGB(192, 192, 192), page + ": no face");
    Check(shot, dark > 0, page + ": the Close button has no text");
    CheckPage(shot, *sheet, *pixels, page);
    if (pixels->WritePng(folder / (page + ".png"))) ++shot.pictures;
    Check(shot, WriteFields(window, sheet->GetActivePage()->m_hWnd, folder / (page + ".fields")),
          page + ": the fields' places not written");
    if (sheet->GetActivePage() == &sheet->m_ppTest) test_page = page;
    if (sheet->GetActivePage() == &sheet->m_ppPower2) PhotographGainTip(shot, *sheet, folder, page);
  }
  // The device tests last: while one runs the demo's line shows testing, which clears the bins
  // that the advanced pages chart.
  if (!test_page.empty()) {
    sheet->SetActivePage(&sheet->m_ppTest);
    robot::Settle();
    PhotographTests(shot, *sheet, folder, test_page);
  }
  // The Ethernet modem's own: the Upgrade page with an image chosen, the password dialogs.
  if (sheet->GetPageIndex(&sheet->m_ppFlash) >= 0) {
    PhotographChosenImage(shot, sheet, folder / (prefix + "_Upgrade_chosen.png"));
    PhotographPasswordDialogs(shot, sheet, folder, prefix);
    PhotographMessageBoxes(shot, sheet, folder, prefix);
  }
  // The About page reads the program's version resource.
  sheet->SetActivePage(&sheet->m_ppAbout);
  robot::Settle();
  Check(shot, robot::Text(window, 1001) == "Tarvex Velarion ADSL Modem" && robot::Text(window, 1002) == "1.13",
        prefix + ": the About page shows no version");
  // The tray's menu, opened with the right button and dismissed.
  ui::ScriptMenuChoices({0});
  auto icons = ui::TrayIcons();
  if (!icons.empty() && ui::ClickTrayIcon(window, icons[0].id, WM_RBUTTONUP)) {
    robot::Settle();
    auto menus = ui::ShownMenus();
    if (!menus.empty() && ui::SaveMenuPng(menus.back(), folder / (prefix + "_menu_" + std::to_string(icons[0].id) + ".png"))) {
      ++shot.pictures;
    } else {
      shot.failures.push_back(prefix + ": no tray menu");
    }
  }
  ui::ScriptMenuChoices({ID_EXIT});
  if (!icons.empty()) ui::ClickTrayIcon(window, icons[0].id, WM_RBUTTONUP);
}

// Whether every bin chart has values to show: a line that left showtime cleared them, and the
// scan fills them again half a second a bin (the upstream bins, first, have no SNR or gain).
bool BinChartsHoldValues() {
  const ModemData::Data& data = ModemData::Instance()->Published();
  return AnyAboveZero(data.bins) && AnyAboveZero(data.binSnr) && AnyAboveZero(data.binGain);
}

// Photographs once the bin charts hold values (the basic pages have none), looking again each
// second up to a limit; past it the pictures are taken and their checks say what is missing.
void PhotographWhenChartsHold(Shot& shot, const std::filesystem::path& folder, const std::string& prefix, int seconds) {
  if (g_basic || seconds >= kChartWaitSeconds || BinChartsHoldValues()) return Photograph(shot, folder, prefix);
  robot::After(1000, [&shot, folder, prefix, seconds] { PhotographWhenChartsHold(shot, folder, prefix, seconds + 1); });
}

constexpr std::uint32_t kEthernet = 2;

void ScriptPcNetwork(pcnet::ScriptedNetwork& network) {
  constexpr net::Ipv4 kPc = 0xC0A80002;       // 192.168.0.2
  constexpr net::Ipv4 kGateway = 0xC0A80001;  // 192.168.0.1
  constexpr net::Ipv4 kDns = 0x0A000035;      // 10.0.0.53
  net::InterfaceRecord ethernet;
  ethernet.index = kEthernet;
  ethernet.description = "Fast Ethernet Adapter";
  ethernet.physical_address = {0x00, 0x0A, 0xE6, 0x11, 0x22, 0x33};
  ethernet.gateways = {kGateway};
  network.AddInterface(ethernet);
  network.AddAddress({kPc, 0xFFFFFF00, kEthernet});
  network.AddRoute(0, 0, kEthernet);
  network.SetDnsServers({kDns});
  network.SetPingAnswer(kGateway, 1, core::Duration::zero());
  network.SetPingAnswer(kDns, 1, core::Duration::zero());
}

void MoveCounters(pcnet::ScriptedNetwork& network) {
  network.AdvanceCounters(kEthernet, 80000, 12000, 60, 40);
  robot::After(1000, [&network] { MoveCounters(network); });
}

Shot RunOnce(const std::string& demo, const resources::Language& language, const std::filesystem::path& folder) {
  Shot shot;
  std::string pattern = (std::filesystem::temp_directory_path() / "velarion-snapshots-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    shot.failures.push_back("cannot make a folder for the machine");
    return shot;
  }
  {
    core::MachineOptions machine_options;
    machine_options.root = pattern;
    machine_options.clock.kind = core::ClockKind::Virtual;
    // The same run every time unless a seed is given to replay another.
    if (std::getenv("VELARION_SEED") == nullptr) machine_options.seed = kSeed;
    core::Machine machine(machine_options);
    core::Machine::ScopedCurrent current(machine);
    core::Clock::Registration registration = machine.clock().RegisterThread("main");
    std::string prefix = demo + "_" + FileName(language.name);
    std::printf("%-40s seed %llu\n", prefix.c_str(), static_cast<unsigned long long>(machine.seed()));
    // The PC's Ethernet adapter, moving 640 kbit/s in and 96 kbit/s out, with a gateway and a
    // DNS server that answer.
    auto network = std::make_shared<pcnet::ScriptedNetwork>(machine.clock());
    net::AttachNetwork(machine, network);
    ScriptPcNetwork(*network);
    resources::SetUiLanguage(language.id);
    // Each run is a program's start: its run time's generator begins at seed 1 again, so a
    // run's pictures do not depend on the runs before it.
    win32::CrtSrand(1);
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    utility::AttachUtilityVersion(utility::kUtilityProgramPath);
    {
      ProcessObjects objects;
      // A click on the tray icon opens the sheet, the advanced pages are added, and the
      // pictures are taken once every bin has been read (half a second a bin).
      robot::After(3000, [&] {
        CWnd* sheet = AfxGetMainWnd();
        auto icons = ui::TrayIcons();
        if (sheet == nullptr || icons.empty()) {
          shot.failures.push_back(prefix + ": no tray icon");
          if (sheet != nullptr) sheet->PostMessage(WM_CLOSE, 0, 0);
          return;
        }
        ui::ClickTrayIcon(sheet->m_hWnd, icons[0].id, WM_LBUTTONDOWN);
        ui::ClickTrayIcon(sheet->m_hWnd, icons[0].id, WM_LBUTTONUP);
        robot::After(GetDoubleClickTime() + 100, [sheet] {
          if (auto* the_sheet = dynamic_cast<CTheSheet*>(sheet); the_sheet != nullptr && !g_basic) {
            the_sheet->ToggleAdvancedPages();
          }
        });
        robot::After(kPicturesAfterMs, [&, prefix] { PhotographWhenChartsHold(shot, folder, prefix, 0); });
      });
      MoveCounters(*network);
      AfxWinMain(nullptr, ("/demo=" + demo).c_str(), SW_SHOWNORMAL);
    }
    win32::JoinThreads();
    ui::ResetWindowSystem();
    resources::ResetResources();
    net::ResetSockets();
    net::DetachNetwork(machine);
  }
  std::error_code error;
  std::filesystem::remove_all(pattern, error);
  return shot;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  tools::CommandLine line("velarion-utility-snapshots", "[OPTION]...",
                          "Draws every page of the utility's main sheet and its tray menu, over the USB and "
                          "the Ethernet demo modem, in every language of its resources, each picture "
                          "checked by its pixels and by the texts read back from its windows.",
                          "Exit status: 0 when every picture was written and passed its checks, 1 when one "
                          "did not (each failure is printed), 2 for a bad argument.");
  line.Option("--out", "FOLDER", "where the pictures go (default: snapshots in the build folder)",
              tools::Path(&options.out));
  std::vector<std::string> names;
  for (const auto& language : resources::kLanguages) names.emplace_back(language.name);
  line.Option("--language", "NAME", "only this language (its English name, as \"German\")",
              tools::OneOf(names, &options.language));
  line.Flag("--basic", "only the pages the sheet opens with, without the advanced ones",
            [&options] { options.basic = true; });
  line.Option("--parts", "N", "share the runs among N programs, 1 to 24 (default 1)",
              tools::WholeNumber(std::uint32_t{1}, std::uint32_t{24}, &options.parts));
  line.Option("--part", "K", "take the K-th share of the runs, 1 to the number of parts (default 1)",
              tools::WholeNumber(std::uint32_t{1}, std::uint32_t{24}, &options.part));
  line.Flag("--plant-overlong", "put an over-long text into a label of the first page (the fit check must fail)",
            [] { g_plant_overlong = true; });
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  if (options.part > options.parts) {
    return line.Refuse("--part: " + std::to_string(options.part) + " is more than the " +
                       std::to_string(options.parts) + " parts given");
  }
  g_basic = options.basic;
  setenv("VELARION_LOG", "warning", 0);
  std::error_code error;
  std::filesystem::create_directories(options.out, error);
  if (error) return line.Refuse("cannot make " + options.out.string());
  int pictures = 0;
  std::vector<std::string> failures;
  std::uint32_t run = 0;
  for (const char* demo : {"usb", "eth"}) {
    for (const auto& language : resources::kLanguages) {
      if (!options.language.empty() && options.language != language.name) continue;
      if (run++ % options.parts != options.part - 1) continue;
      Shot shot = RunOnce(demo, language, options.out);
      pictures += shot.pictures;
      failures.insert(failures.end(), shot.failures.begin(), shot.failures.end());
    }
  }
  for (const std::string& failure : failures) std::fprintf(stderr, "velarion-utility-snapshots: %s\n", failure.c_str());
  std::printf("%d pictures in %s, %zu failed checks\n", pictures, options.out.c_str(), failures.size());
  return failures.empty() ? 0 : 1;
}
