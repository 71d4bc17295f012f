// The open dialog as a window, used by the robot as a person uses it: the folder it shows,
// the list of subfolders and the files the chosen type matches, the name field, the type list,
// Open and Cancel, with the flags the programs give it.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/shell/file_dialog.h"
#include "platform/shell/open_dialog.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/find_window.h"
#include "platform/user/robot.h"
#include "platform/win32/files.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {
namespace {

namespace robot = ui::robot;

constexpr char kTitle[] = "Select ROM Image File";
constexpr char kFilter[] = "ROM Image Files\0*.img\0All Files\0*.*\0";

void MakeFile(const std::string& path) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  CloseHandle(file);
}

std::vector<std::string> Items(HWND dialog) {
  HWND list = GetDlgItem(dialog, ui::kOpenList);
  std::vector<std::string> items;
  auto count = SendMessage(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char text[MAX_PATH] = {};
    SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    items.push_back(text);
  }
  return items;
}

// The middle of a row of the list as the screen shows it (below its 2-pixel edge).
POINT Row(HWND dialog, int row) {
  RECT list{};
  GetWindowRect(GetDlgItem(dialog, ui::kOpenList), &list);
  return POINT{list.left + 30, list.top + 2 + row * kListItemHeight + kListItemHeight / 2};
}

int RowOf(HWND dialog, const std::string& item) {
  std::vector<std::string> items = Items(dialog);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == item) return static_cast<int>(i);
  }
  ADD_FAILURE() << item << " is not in the list";
  return 0;
}

class OpenDialogTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ui::ResetFileDialogs();
    ui::ResetMessageBoxes();
    ui::ShowFileDialogsAsWindows(true);
    ASSERT_EQ(machine().drive().CreateDirectories("C:\\Firmware\\Old"), ERROR_SUCCESS);
    for (const char* file : {"C:\\top.img", "C:\\Firmware\\velarion-113.img", "C:\\Firmware\\Velarion-112.IMG",
                             "C:\\Firmware\\notes.txt", "C:\\Firmware\\Old\\velarion-100.img"}) {
      MakeFile(file);
    }
    owner_ = MakeWindow("Owner");
    SetWindowPos(owner_, nullptr, 0, 0, 120, 80, SWP_NOZORDER);
  }

  // Runs the steps, one every 100 ms of machine time, on the open dialog while it shows; each
  // step gets the dialog (null when none shows).
  void Steps(std::vector<std::function<void(HWND)>> steps) {
    UINT delay = 100;
    for (auto& step : steps) {
      robot::After(delay, [step] { step(FindWindow(nullptr, kTitle)); });
      delay += 100;
    }
  }

  BOOL Open(char* file, DWORD size, DWORD flags, char* title = nullptr, DWORD title_size = 0) {
    OPENFILENAME request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = owner_;
    request.lpstrFilter = kFilter;
    request.lpstrFile = file;
    request.nMaxFile = size;
    request.lpstrFileTitle = title;
    request.nMaxFileTitle = title_size;
    request.lpstrTitle = kTitle;
    request.Flags = flags;
    request.lpstrDefExt = "rom";
    BOOL chosen = GetOpenFileName(&request);
    offset_ = request.nFileOffset;
    extension_ = request.nFileExtension;
    return chosen;
  }

  HWND owner_ = nullptr;
  WORD offset_ = 0;
  WORD extension_ = 0;
};

// Browsing as a person does: the drive's root with its folders and the images, a folder
// entered with a double click, another type chosen, a missing name refused with the system's
// message, a file picked in the list and Open.
TEST_F(OpenDialogTest, APersonBrowsesIntoAFolderChoosesATypeAndPicksAFile) {
  char file[MAX_PATH] = "";
  char title[32] = "";
  std::vector<std::string> seen_root, seen_folder, seen_all;
  std::string folder_text, name_after_pick;
  bool read_only_box = true;
  Steps({
      [&](HWND dialog) {
        ASSERT_NE(dialog, nullptr) << "no dialog shows";
        EXPECT_EQ(GetParent(dialog), owner_) << "owned by the program's window";
        EXPECT_FALSE(IsWindowEnabled(owner_)) << "modal over its owner";
        // Centred over an owner in the screen's corner that is smaller than it, it is kept
        // on the screen.
        RECT shown{};
        GetWindowRect(dialog, &shown);
        EXPECT_GE(shown.left, 0);
        EXPECT_GE(shown.top, 0);
        seen_root = Items(dialog);
        read_only_box = GetDlgItem(dialog, ui::kOpenReadOnly) != nullptr;
        ui::DoubleClick(Row(dialog, RowOf(dialog, "[Firmware]")));
      },
      [&](HWND dialog) {
        folder_text = robot::Text(dialog, ui::kOpenFolder);
        seen_folder = Items(dialog);
        ASSERT_TRUE(robot::Key(dialog, ui::kOpenType, VK_DOWN));  // All Files
      },
      [&](HWND dialog) {
        seen_all = Items(dialog);
        ASSERT_TRUE(robot::Click(dialog, ui::kOpenName));
        robot::Type("missing");
        robot::Click(dialog, IDOK);
      },
      [&](HWND dialog) {
        ASSERT_NE(dialog, nullptr) << "a missing name closed the dialog";
        ui::Click(Row(dialog, RowOf(dialog, "velarion-113.img")));
      },
      [&](HWND dialog) {
        name_after_pick = robot::Text(dialog, ui::kOpenName);
        robot::Click(dialog, IDOK);
      },
  });
  ASSERT_TRUE(Open(file, sizeof file, OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST, title, sizeof title));
  EXPECT_STREQ(file, "C:\\Firmware\\velarion-113.img");
  EXPECT_STREQ(title, "velarion-113.img");
  EXPECT_EQ(offset_, 12);
  EXPECT_EQ(extension_, 25);
  EXPECT_TRUE(IsWindowEnabled(owner_));

  EXPECT_FALSE(read_only_box) << "OFN_HIDEREADONLY hides the read-only box";
  // Folders first, as "[name]", then the files the first type matches.
  EXPECT_EQ(seen_root, (std::vector<std::string>{"[Firmware]", "[Program Files]", "[WINDOWS]", "top.img"}));
  EXPECT_EQ(folder_text, "C:\\Firmware");
  EXPECT_EQ(seen_folder, (std::vector<std::string>{"[..]", "[Old]", "Velarion-112.IMG", "velarion-113.img"}))
      << "*.img matches either case, sorted ignoring case";
  EXPECT_EQ(seen_all,
            (std::vector<std::string>{"[..]", "[Old]", "notes.txt", "Velarion-112.IMG", "velarion-113.img"}));
  EXPECT_EQ(name_after_pick, "velarion-113.img");
  // "missing" without an extension got the default one and was refused, with the system's text.
  EXPECT_EQ(ui::RefusedFileNames(), std::vector<std::string>{"C:\\Firmware\\missing.rom"});
  ASSERT_EQ(ui::ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(ui::ShownMessageBoxes()[0].text,
            "C:\\Firmware\\missing.rom\nFile not found.\nPlease verify the correct file name was given.");
  EXPECT_EQ(ui::ShownMessageBoxes()[0].caption, kTitle);
  EXPECT_EQ(ui::ShownMessageBoxes()[0].type & 0xF0, MB_ICONEXCLAMATION);
  auto shown = ui::ShownFileDialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].filter, "ROM Image Files|*.img|All Files|*.*||");
  EXPECT_EQ(shown[0].flags, OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST);
}

// What the name field takes on Open, typed by a person: a folder is entered, ".." climbs, a
// pattern filters the list, a file's own folder path is followed, and Cancel or Escape leaves
// the program's buffer as it was.
TEST_F(OpenDialogTest, TypedNamesEnterFoldersFilterAndCancelLeavesTheBuffer) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;  // each then Open; "" means Escape
    const char* folder;              // shown after the last Open ("" when it closed)
    std::vector<std::string> items;  // the list then
    BOOL result;
    const char* file;
  };
  const Case cases[] = {
      {"a folder, then up", {"firmware\\old", ".."}, "C:\\Firmware", {"[..]", "[Old]", "Velarion-112.IMG", "velarion-113.img"}, FALSE, "keep"},
      {"a pattern", {"C:\\Firmware\\*.txt"}, "C:\\Firmware", {"[..]", "[Old]", "notes.txt"}, FALSE, "keep"},
      {"a name that gets the wrong extension", {"Firmware\\Old\\velarion-100"}, "C:\\",
       {"[Firmware]", "[Program Files]", "[WINDOWS]", "top.img"}, FALSE, "keep"},
      {"by its path with the extension", {"\\Firmware\\Old\\velarion-100.img"}, "", {}, TRUE, "C:\\Firmware\\Old\\velarion-100.img"},
      {"escape", {""}, "", {}, FALSE, "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::ResetMessageBoxes();
    char file[MAX_PATH] = "keep";
    std::string folder;
    std::vector<std::string> items;
    std::vector<std::function<void(HWND)>> steps;
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      std::string typed = c.typed[i];
      bool last = i + 1 == c.typed.size();
      steps.push_back([&, typed, last](HWND dialog) {
        ASSERT_NE(dialog, nullptr);
        if (typed.empty()) {
          robot::Key(dialog, ui::kOpenName, VK_ESCAPE);
          return;
        }
        SetDlgItemText(dialog, ui::kOpenName, typed.c_str());
        robot::Click(dialog, IDOK);
        if (last && IsWindow(dialog) && IsWindowVisible(dialog)) {
          folder = robot::Text(dialog, ui::kOpenFolder);
          items = Items(dialog);
        }
      });
    }
    // Whatever the case left open ends with Cancel.
    steps.push_back([](HWND dialog) {
      if (dialog != nullptr) robot::Click(dialog, IDCANCEL);
    });
    Steps(steps);
    // velarion-100 without an extension gets ".rom", which is not there: refused, the dialog stays.
    EXPECT_EQ(Open(file, sizeof file, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST), c.result);
    EXPECT_STREQ(file, c.file);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(items, c.items);
  }
}

// A path longer than the program's buffer is not cut short: the dialog reports FALSE and
// leaves the buffer empty. Without OFN_HIDEREADONLY the read-only box shows, and the dialog's
// picture is saved for a person to look at.
TEST_F(OpenDialogTest, APathThatDoesNotFitIsRefusedAndThePictureIsSaved) {
  char small[8] = "";
  Steps({[](HWND dialog) {
    ASSERT_NE(dialog, nullptr);
    SetDlgItemText(dialog, ui::kOpenName, "top.img");
    robot::Click(dialog, IDOK);
  }});
  EXPECT_FALSE(Open(small, sizeof small, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST));
  EXPECT_STREQ(small, "");

  char file[MAX_PATH] = "";
  const std::filesystem::path picture = std::filesystem::path(VELARION_ARTIFACT_DIR) / "open_dialog.png";
  bool box = false;
  Steps({[&](HWND dialog) {
           ASSERT_NE(dialog, nullptr);
           box = GetDlgItem(dialog, ui::kOpenReadOnly) != nullptr;
           ui::DoubleClick(Row(dialog, RowOf(dialog, "[Firmware]")));
         },
         [&](HWND dialog) { ui::Click(Row(dialog, RowOf(dialog, "velarion-113.img"))); },
         [&](HWND dialog) {
           EXPECT_TRUE(ui::SaveWindowPng(dialog, picture));
           robot::Click(dialog, IDCANCEL);
         }});
  EXPECT_FALSE(Open(file, sizeof file, OFN_FILEMUSTEXIST));
  EXPECT_TRUE(box);
}

}  // namespace
}  // namespace velarion::testing
