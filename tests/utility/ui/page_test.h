#pragma once

// The pages of the main sheet over the scripted modem, in the class library's property sheet:
// the published record is set as the model would publish it, a tick is the sheet's forwarded
// timer message, and pictures go to the build folder for people to look at.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/afx/property_sheet.h"
#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/window_system.h"
#include "platform/win32/data_exchange.h"
#include "tests/utility/core/scripted_modem.h"
#include "tests/utility/diag/diag_test.h"
#include "tests/utility/ui/pc_network.h"

namespace velarion::testing {

class PageTest : public DiagTest {
 protected:
  static constexpr std::uint32_t kEthernet = kPcEthernet;
  static constexpr net::Ipv4 kPc = kPcAddress;
  static constexpr net::Ipv4 kGateway = kPcGateway;
  static constexpr net::Ipv4 kDns = kPcDns;

  void SetUp() override {
    DiagTest::SetUp();
    objects_ = std::make_unique<ModemModelObjects>();
  }
  void TearDown() override {
    CloseSheet();
    pages_.clear();
    modem_.reset();
    objects_.reset();
    win32::JoinThreads();
    ui::ResetWindowSystem();
    win32::ClearMessageBoxes();
    DiagTest::TearDown();
  }
  Guard& guard() { return objects_->guard; }
  DemoModeOption& demo() { return objects_->demo; }

  // The PC: one Ethernet adapter with the default route, a gateway and a DNS server that
  // answer their first echo or never. Before the modem object is made, whose adapter picks
  // the interface as it is made.
  void ScriptPc(bool gateway_answers, bool dns_answers) {
    ScriptPcEthernet(network(), gateway_answers, dns_answers, !addressed_);
    addressed_ = true;
  }
  std::size_t EchoesSent() { return network().EchoRequestsTo(kGateway).size() + network().EchoRequestsTo(kDns).size(); }

  // The sheet's window goes while the whole object is there, as the program closes it.
  void CloseSheet() {
    if (sheet_ && sheet_->m_hWnd != nullptr) sheet_->DestroyWindow();
    sheet_.reset();
  }
  ScriptedModem& Install(ModemType type = ModemTypeUSB) {
    modem_ = std::make_shared<ScriptedModem>(type);
    ModemData::SetInstance(modem_);
    return *modem_;
  }
  ScriptedModem& modem() { return *modem_; }
  // Changes the record as the model does: the worker copy under the lock, then published.
  void Publish(const std::function<void(ModemData::Data&)>& change) {
    AutoLockData lock;
    ASSERT_TRUE(lock.Lock());
    change(modem_->WorkerData());
    modem_->PublishNow();
  }

  // A page of the sheet (the sheet is made at the first Show).
  template <class Page, class... Args>
  Page& Add(Args&&... args) {
    auto page = std::make_unique<Page>(std::forward<Args>(args)...);
    Page& added = *page;
    pages_.push_back(std::move(page));
    if (!sheet_) sheet_ = MakeSheet();
    sheet_->AddPage(&added);
    return added;
  }
  // Shows the page, making the sheet and the page's window as needed.
  void Show(CPropertyPage& page) {
    if (sheet_->m_hWnd == nullptr) {
      ASSERT_TRUE(sheet_->Create());
    }
    ASSERT_TRUE(sheet_->SetActivePage(&page));
  }
  void Tick(CWnd& page) { ::SendMessage(page.m_hWnd, WM_TIMER, 101, 0); }
  static std::string Text(CWnd& page, int id) {
    char text[2048] = {};
    GetDlgItemText(page.m_hWnd, id, text, sizeof text);
    return text;
  }
  static HWND Item(CWnd& page, int id) { return ::GetDlgItem(page.m_hWnd, id); }
  static bool Enabled(CWnd& page, int id) { return IsWindowEnabled(Item(page, id)) != FALSE; }
  static bool Visible(CWnd& page, int id) { return IsWindowVisible(Item(page, id)) != FALSE; }
  static void Click(CWnd& page, int id) { ::SendMessage(Item(page, id), BM_CLICK, 0, 0); }
  // The sheet as a picture, written to the build folder and read back.
  std::shared_ptr<gdi::Surface> Picture(const std::string& name) {
    std::filesystem::path file = std::filesystem::path(VELARION_ARTIFACT_DIR) / (name + ".png");
    EXPECT_TRUE(ui::SaveWindowPng(sheet_->m_hWnd, file));
    return gdi::Surface::ReadPng(file);
  }
  // The control's rectangle in the sheet's whole-window picture.
  RECT InPicture(CWnd& page, int id) {
    RECT control{};
    RECT sheet{};
    ::GetWindowRect(Item(page, id), &control);
    ::GetWindowRect(sheet_->m_hWnd, &sheet);
    OffsetRect(&control, -sheet.left, -sheet.top);
    return control;
  }
  // The control's client area in the sheet's whole-window picture.
  RECT ClientInPicture(CWnd& page, int id) {
    RECT client{};
    ::GetClientRect(Item(page, id), &client);
    POINT origin{0, 0};
    ::ClientToScreen(Item(page, id), &origin);
    RECT sheet{};
    ::GetWindowRect(sheet_->m_hWnd, &sheet);
    OffsetRect(&client, origin.x - sheet.left, origin.y - sheet.top);
    return client;
  }
  static int CountColour(const gdi::Surface& picture, const RECT& area, COLORREF colour) {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x)
        if (picture.GetPixel(x, y) == colour) ++count;
    return count;
  }
  // Text ink over a background: pixels nearer the ink's colour than the background's, as the
  // antialiased edges of text blend the two.
  static int CountInk(const gdi::Surface& picture, const RECT& area, COLORREF ink, COLORREF background) {
    auto distance = [](COLORREF a, COLORREF b) {
      return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
             std::abs(GetBValue(a) - GetBValue(b));
    };
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x) {
        COLORREF pixel = picture.GetPixel(x, y);
        if (distance(pixel, ink) < distance(pixel, background)) ++count;
      }
    return count;
  }

  virtual std::unique_ptr<CPropertySheet> MakeSheet() { return std::make_unique<CPropertySheet>("Tarvex Velarion ADSL Utility"); }

  std::unique_ptr<CPropertySheet> sheet_;

 private:
  std::unique_ptr<ModemModelObjects> objects_;
  std::shared_ptr<ScriptedModem> modem_;
  bool addressed_ = false;
  std::vector<std::unique_ptr<CPropertyPage>> pages_;
};

}  // namespace velarion::testing
