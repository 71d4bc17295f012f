// The plug-in wait pages: the page with an animation (template 143) and the page with two
// pictures (185), which poll the registry every 2 s for the modem's device keys and end by
// themselves when it has come or a tick limit has passed. For the first part of the wait
// Cancel is disabled; then the page starts itself again with Cancel enabled.

#include <cstdint>
#include <string>

#include "platform/afx/ccontrols.h"
#include "platform/core/registry_api.h"
#include "setup/wizard/plug_in_poll.h"
#include "setup/wizard/setupwiz.h"
#include "setup/wizard/wizard_module.h"
#include "setup/wizard/wizard_page.h"

namespace velarion::setupwiz {
namespace {

constexpr int kTitle = 1017;
constexpr int kText = 1045;
constexpr int kAnimation = 1086;
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollPeriod = 2000;
// The limit that ends the page on its fourth tick, found or not: a script's way to show the
// page for a moment without a modem.
constexpr std::int32_t kShowOnlyLimit = 29;
// What the registry reads hold, as the pages read them.
constexpr DWORD kValueBuffer = 1024;
constexpr std::size_t kSubkeyName = 260;
constexpr std::size_t kJoinedPath = 300;

// The state the two pages share; only one is shown at a time.
std::int32_t g_ticks = 0;
std::uint8_t g_armed = 0;
KeyPathEntries g_entries;

// A key under HKEY_LOCAL_MACHINE opened for reading and closed with its scope.
class ReadKey {
 public:
  explicit ReadKey(const std::string& path) {
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~ReadKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ReadKey(const ReadKey&) = delete;
  ReadKey& operator=(const ReadKey&) = delete;
  HKEY get() const { return key_; }

  // The value into a 1024-byte buffer: false when it is missing or longer.
  bool Read(const char* name, BYTE (&buffer)[kValueBuffer], DWORD& size) const {
    size = kValueBuffer;
    return key_ != nullptr && RegQueryValueEx(key_, name, nullptr, nullptr, buffer, &size) == ERROR_SUCCESS;
  }

 private:
  HKEY key_ = nullptr;
};

enum class DeviceCheck { kNotThere, kFound, kNoClass };

// The device check of one entry: its key, its first subkey, and that subkey's "Class".
DeviceCheck CheckDevice(std::size_t entry) {
  if (g_entries.too_long[entry]) return DeviceCheck::kNotThere;
  std::string path = g_entries.slots[entry];
  ReadKey device(path);
  if (device.get() == nullptr) return DeviceCheck::kNotThere;
  char subkey[kSubkeyName] = {};
  DWORD length = kSubkeyName;
  if (RegEnumKeyEx(device.get(), 0, subkey, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return DeviceCheck::kNotThere;
  }
  std::string joined = path + "\\" + subkey;
  // A joined path longer than the page's buffer is polled as one that cannot be opened.
  if (joined.size() + 1 > kJoinedPath) return DeviceCheck::kNotThere;
  ReadKey instance(joined);
  if (instance.get() == nullptr) return DeviceCheck::kNotThere;
  BYTE value[kValueBuffer];
  DWORD size = 0;
  if (!instance.Read("Class", value, size)) return DeviceCheck::kNoClass;
  g_armed = 1;
  return DeviceCheck::kFound;
}

struct WaitTexts {
  std::string window_title, main_title, text, back, next, cancel, key_list, key_path, value_name, expected;
  std::int32_t limit;
};

class CUSBDlg : public CWizardPage {
 public:
  CUSBDlg(UINT template_id, CWnd* parent, WaitTexts texts, LPCSTR banner, LPCSTR side, LPCSTR second = nullptr)
      : CWizardPage(template_id, parent, texts.window_title.c_str(), texts.main_title.c_str(), banner, side),
        texts_(std::move(texts)),
        second_path_(TextOf(second)) {}
  CUSBDlg(CWnd* parent, WaitTexts texts, LPCSTR animation, LPCSTR side, LPCSTR banner)
      : CUSBDlg(143, parent, std::move(texts), banner, side) {
    animation_path_ = TextOf(animation);
  }

  // 1 while Cancel is disabled.
  std::int32_t cancel_lock_ = 1;

 protected:
  BOOL OnInitDialog() override {
    CWizardPage::OnInitDialog();
    SetButtonTexts(texts_.next, texts_.back, texts_.cancel);
    SetText(kText, texts_.text);
    g_ticks = 0;
    MakeTitleFont({kTitle});
    SetText(kTitle, main_title_);
    SetWindowText(window_title_.c_str());
    CentreAndLoadPictures();
    LoadPicture(second_picture_, second_path_);
    // At the restart this replaces the running timer: the next tick follows 2 s later.
    timer_ = SetTimer(kPollTimer, kPollPeriod);
    StartAnimation();
    if (HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL)) {
      if (cancel_lock_ == 1) {
        ::EnableWindow(cancel, FALSE);
      } else {
        ::EnableWindow(cancel, TRUE);
        SetText(IDCANCEL, texts_.cancel);
      }
    }
    return TRUE;
  }

  void OnTimer(UINT_PTR id) override {
    if (id != kPollTimer) return CWizardPage::OnTimer(id);
    if (texts_.limit == kShowOnlyLimit) {
      if (g_ticks++ >= 3) End(PageNext);
      return;
    }
    // Each poll splits the script's list afresh, so nothing of an earlier, longer list stays.
    ParseKeyPathList(texts_.key_list, g_entries);
    if (PollRegistry() == 1) {
      End(PageNext);
      return;
    }
    if (g_ticks++ >= texts_.limit) {
      End(TimeoutResult());
      return;
    }
    if (cancel_lock_ == 1 && g_ticks >= RestartTick()) {
      cancel_lock_ = 0;
      OnInitDialog();
    }
  }

  bool OnPageCommand(int id, int code) override {
    if (id != IDCANCEL || code != BN_CLICKED) return false;
    // Escape and the close box reach here as Cancel too; while Cancel is disabled the wait
    // cannot be cut short.
    HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL);
    if (cancel != nullptr && !::IsWindowEnabled(cancel)) return true;
    End(PageCancel);
    return true;
  }
  void OnOK() override {}

  void PaintPage(HDC dc) override {
    if (!PictureStep(dc, kSideFrame, side_picture_, kPictureFrame, PicturePlace::kAtFrame, kMissingFrame)) return;
    if (BannerStep(dc, banner_picture_)) LineSteps(dc);
  }

  virtual int PollRegistry() {
    for (std::size_t entry = 0; entry < g_entries.count; ++entry) {
      if (g_entries.slots[entry][0] == '\0') continue;
      if (g_armed == 1 && FinalCheck()) return 1;
      if (CheckDevice(entry) == DeviceCheck::kNoClass) return 0;
    }
    return 0;
  }
  virtual int TimeoutResult() const { return PageTimeout; }
  virtual std::int32_t RestartTick() const { return texts_.limit / 2; }
  virtual void StartAnimation() {
    HWND control = ::GetDlgItem(m_hWnd, kAnimation);
    if (animation_path_.empty() || control == nullptr) return;
    CAnimateCtrl animation;
    animation.Attach(control);
    if (animation.Open(animation_path_.c_str())) animation.Play(0, 0xFFFF, static_cast<UINT>(-1));
    animation.Detach();
  }

  const WaitTexts texts_;

 private:
  void End(int result) {
    KillTimer(timer_);
    EndDialog(result);
  }
  // The value of the final check holds the expected text, or any text when none is expected.
  bool FinalCheck() const {
    ReadKey key(texts_.key_path);
    BYTE value[kValueBuffer];
    DWORD size = 0;
    if (!key.Read(texts_.value_name.c_str(), value, size)) return false;
    return texts_.expected.empty() || ValueTextEquals(value, size, texts_.expected);
  }

  std::string animation_path_;
  const std::string second_path_;
  UINT_PTR timer_ = 0;
};

class CPlugUSBDlg : public CUSBDlg {
 public:
  CPlugUSBDlg(CWnd* parent, WaitTexts texts, LPCSTR first, LPCSTR second, LPCSTR banner)
      : CUSBDlg(185, parent, std::move(texts), banner, first, second) {}

 protected:
  void PaintPage(HDC dc) override {
    if (!PictureStep(dc, kPictureFrame, side_picture_, 186, PicturePlace::kAtFrame, kMissingFrame)) return;
    if (!PictureStep(dc, kSecondPictureFrame, second_picture_, 187, PicturePlace::kAtFrame, kMissingFrame)) return;
    if (BannerStep(dc, banner_picture_)) LineSteps(dc);
  }
  int PollRegistry() override {
    for (std::size_t entry = 0; entry < g_entries.count; ++entry) {
      if (g_entries.slots[entry][0] == '\0') continue;
      switch (CheckDevice(entry)) {
        case DeviceCheck::kFound:
          return 1;
        case DeviceCheck::kNoClass:
          return 0;
        case DeviceCheck::kNotThere:
          break;
      }
    }
    return 0;
  }
  int TimeoutResult() const override { return PageCancel; }
  std::int32_t RestartTick() const override { return 10; }
  void StartAnimation() override {}
};

WaitTexts TextsOf(LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back, LPCSTR next, LPCSTR cancel,
                  LPCSTR key_list, LPCSTR key_path, LPCSTR value_name, LPCSTR expected, int limit) {
  return {TextOf(window_title), TextOf(main_title), TextOf(text),     TextOf(back),
          TextOf(next),         TextOf(cancel),     TextOf(key_list), TextOf(key_path),
          TextOf(value_name),   TextOf(expected),   limit};
}

}  // namespace

}  // namespace velarion::setupwiz

using namespace velarion::setupwiz;

int DrawMFCDialogUSB(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                     LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR device_keys, LPCSTR key_path,
                     LPCSTR value_name, LPCSTR expected_value, int tick_limit, LPCSTR animation_avi, LPCSTR side_bmp,
                     LPCSTR banner_bmp) {
  return RunPageExport(
      [&](CWnd* owner) {
        WaitTexts texts = TextsOf(window_title, main_title, text, back_caption, next_caption, cancel_caption,
                                  device_keys, key_path, value_name, expected_value, tick_limit);
        CUSBDlg page(owner, std::move(texts), animation_avi, side_bmp, banner_bmp);
        g_armed = 0;
        page.cancel_lock_ = 1;
        return static_cast<int>(page.DoModal());
      },
      parent);
}

int DrawMFCDialogPlugUSB(HWND parent, LPCSTR window_title, LPCSTR main_title, LPCSTR text, LPCSTR back_caption,
                         LPCSTR next_caption, LPCSTR cancel_caption, LPCSTR device_keys, LPCSTR /*key_path*/,
                         LPCSTR /*value_name*/, LPCSTR /*expected_value*/, int tick_limit, LPCSTR first_bmp,
                         LPCSTR second_bmp, LPCSTR banner_bmp) {
  return RunPageExport(
      [&](CWnd* owner) {
        WaitTexts texts = TextsOf(window_title, main_title, text, back_caption, next_caption, cancel_caption,
                                  device_keys, "", "", "", tick_limit);
        CPlugUSBDlg page(owner, std::move(texts), first_bmp, second_bmp, banner_bmp);
        g_armed = 0;
        page.cancel_lock_ = 1;
        return static_cast<int>(page.DoModal());
      },
      parent);
}
