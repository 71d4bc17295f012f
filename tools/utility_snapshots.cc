// Pictures of the utility as it shows itself: for the USB and the Ethernet demo modem and for
// every language of its resources, the utility starts as TVXVelarion starts it (its objects in
// order, the application over the demo, on the virtual clock), the sheet is opened from the
// tray icon, the advanced pages are added, and every page is drawn into one PNG, with the
// tray's menu beside them. Each picture is checked before it is written: the caption, the tab
// titles in order and "Close" read back from the windows, and the classic look's pixels.
//
//   velarion-utility-snapshots [--out FOLDER] [--language NAME]

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/ui/menu.h"
#include "platform/ui/resources/resources.h"
#include "platform/ui/robot.h"
#include "platform/ui/ui.h"
#include "platform/win32/data_exchange.h"
#include "platform/win32/synch.h"
#include "tools/command_line.h"
#include "utility/ui/process_objects.h"
#include "utility/ui/resources/utility_resources.h"

using namespace velarion;
namespace robot = velarion::ui::robot;

namespace {

struct Options {
  std::filesystem::path out = std::filesystem::path(VELARION_BUILD_FOLDER) / "snapshots";
  std::string language;
};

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

struct Shot {
  std::vector<std::string> failures;
  int pictures = 0;
};

void Check(Shot& shot, bool good, const std::string& what) {
  if (!good) shot.failures.push_back(what);
}

// Everything the user would look at, once the sheet shows.
void Photograph(Shot& shot, const std::filesystem::path& folder, const std::string& prefix) {
  auto* sheet = dynamic_cast<CTheSheet*>(AfxGetMainWnd());
  if (sheet == nullptr) {
    shot.failures.push_back(prefix + ": no sheet");
    return;
  }
  HWND window = sheet->m_hWnd;
  Check(shot, sheet->IsWindowVisible(), prefix + ": the tray's click did not open the sheet");
  sheet->ToggleAdvancedPages();
  robot::Settle();
  std::string caption = LoadResourceString(57344);
  std::vector<std::string> titles;
  for (int i = 0; i < sheet->GetPageCount(); ++i) titles.push_back(std::string(sheet->GetPage(i)->GetTitle()));
  for (int i = 0; i < sheet->GetPageCount(); ++i) {
    sheet->SetActivePage(i);
    robot::Settle();
    std::string page = prefix + "_" + FileName(titles[static_cast<std::size_t>(i)]);
    Check(shot, robot::Text(window) == caption, page + ": caption '" + robot::Text(window) + "'");
    Check(shot, robot::TabTitles(sheet->GetTabControl()) == titles, page + ": tab titles out of order");
    Check(shot, robot::Text(window, IDCANCEL) == LoadResourceString(103), page + ": no Close button");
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
    for (int x = close.left - frame.left; x < close.right - frame.left; ++x) {
      if (pixels->GetPixel(x, (close.top + close.bottom) / 2 - frame.top) == RGB(0, 0, 0)) ++dark;
    }
    Check(shot, pixels->GetPixel(10, 8) == RGB(0, 0, 128), page + ": no caption bar");
    Check(shot, pixels->GetPixel(6, pixels->height() - 12) == RGB(192, 192, 192), page + ": no face");
    Check(shot, dark > 0, page + ": the Close button has no text");
    if (pixels->WritePng(folder / (page + ".png"))) ++shot.pictures;
  }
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
    core::Machine machine(machine_options);
    core::Machine::ScopedCurrent current(machine);
    core::Clock::Registration registration = machine.clock().RegisterThread("main");
    std::string prefix = demo + "_" + FileName(language.name);
    std::printf("%-40s seed %llu\n", prefix.c_str(), static_cast<unsigned long long>(machine.seed()));
    resources::SetUiLanguage(language.id);
    utility::AddUtilityResources(resources::ModuleResources(nullptr));
    utility::AttachUtilityVersion(utility::kUtilityProgramPath);
    {
      ProcessObjects objects;
      // A click on the tray icon opens the sheet once the double-click time is over.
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
        robot::After(GetDoubleClickTime() + 100, [&, prefix] { Photograph(shot, folder, prefix); });
      });
      AfxWinMain(nullptr, ("/demo=" + demo).c_str(), SW_SHOWNORMAL);
    }
    win32::JoinThreads();
    ui::ResetWindowSystem();
    resources::ResetResources();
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
  if (std::optional<int> end = line.Parse(argc, argv)) return *end;
  setenv("VELARION_LOG", "warning", 0);
  std::error_code error;
  std::filesystem::create_directories(options.out, error);
  if (error) return line.Refuse("cannot make " + options.out.string());
  int pictures = 0;
  std::vector<std::string> failures;
  for (const char* demo : {"usb", "eth"}) {
    for (const auto& language : resources::kLanguages) {
      if (!options.language.empty() && options.language != language.name) continue;
      Shot shot = RunOnce(demo, language, options.out);
      pictures += shot.pictures;
      failures.insert(failures.end(), shot.failures.begin(), shot.failures.end());
    }
  }
  for (const std::string& failure : failures) std::fprintf(stderr, "velarion-utility-snapshots: %s\n", failure.c_str());
  std::printf("%d pictures in %s, %zu failed checks\n", pictures, options.out.c_str(), failures.size());
  return failures.empty() ? 0 : 1;
}
