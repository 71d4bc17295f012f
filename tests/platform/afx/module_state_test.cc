/*
 * The program and a library "testlib.dll" are given a dialog template, a string and an icon under
 * the same ids but with different contents, so whatever a lookup returns tells which module
 * answered it. Tests enter the library with AFX_MANAGE_STATE(library_.State()), which makes it the
 * current module up to the end of the enclosing block. They then check that resources, captions
 * and new user-interface threads follow that state, while a plain thread starts in the program's.
 * The fixture empties the module and resource tables around each test. The remaining tests cover
 * thread lifetime, injected one-time failures and the system's own icons.
 */
#include "platform/afx/module_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/afx/app.h"
#include "platform/afx/cdialog.h"
#include "platform/afx/cstring.h"
#include "platform/gdi/gdi.h"
#include "platform/resources/bitmap_resource.h"
#include "platform/resources/resource_formats.h"
#include "platform/resources/resources.h"
#include "platform/user/controls.h"
#include "platform/user/icon_resource.h"
#include "platform/user/message_box.h"
#include "platform/win32/data_exchange.h"
#include "platform/win32/modules.h"
#include "platform/afx/winthread.h"
#include "platform/win32/test_surface.h"
#include "tests/platform/user/ui_test.h"

namespace velarion::testing {
namespace {

constexpr UINT kSharedTemplate = 1000;
constexpr UINT kSharedString = 7;
constexpr WORD kSharedIcon = 5;

// A template 1000 whose control 1000 tells whose it is.
ui::DialogTemplate TemplateOf(const char* owner) {
  ui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION;
  dialog.cx = 100;
  dialog.cy = 50;
  dialog.caption = owner;
  // The control's text carries the owner's name, and it is what the tests read back through
  // GetDlgItemText.
  dialog.items.push_back(ui::DialogItemTemplate{"STATIC", owner, 0, 1000, WS_VISIBLE | SS_LEFT, 0, 5, 5, 80, 10});
  return dialog;
}

// A one-picture icon of a single colour.
void AddIcon(resources::ResourceModule& module, COLORREF colour) {
  auto surface = gdi::Surface::Create(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) surface->SetPixel(x, y, colour);
  module.Add(RT_ICON, 1, resources::kEnglish, resources::EncodeDib(*surface));
  // The group points at picture 1, the id under which the RT_ICON was just added; 32 is the side
  // of the surface above. The two must agree for the group to lead to its picture.
  module.Add(RT_GROUP_ICON, kSharedIcon, resources::kEnglish, resources::EncodeIconGroup({{32, 1}}));
}

void AddLibraryResources(resources::ResourceModule& module) {
  module.Add(RT_DIALOG, kSharedTemplate, resources::kEnglish, resources::EncodeDialog(TemplateOf("library")));
  module.SetString(resources::kEnglish, kSharedString, "the library's");
  AddIcon(module, RGB(0, 0, 255));
}

// Counts LibraryApp constructions, so a test can tell how often the library was loaded. SetUp
// zeroes it for each test.
int g_applications_made = 0;

// Gives CWinApp no name. The first test still expects m_pszAppName to be "testlib", the module's
// file name without its extension.
class LibraryApp : public CWinApp {
 public:
  LibraryApp() { ++g_applications_made; }
};

afx::LibraryModule::Definition TestLibrary() {
  return {"testlib.dll", {}, &AddLibraryResources, [] { return std::make_unique<LibraryApp>(); }};
}

class ModuleStateTest : public UiTest {
 protected:
  // The tables are reset before the program's resources go in, so that the program starts with
  // just these three. ModuleResources(nullptr) is the program's own module.
  void SetUp() override {
    UiTest::SetUp();
    win32::ResetModules();
    resources::ResetResources();
    auto& program = resources::ModuleResources(nullptr);
    program.Add(RT_DIALOG, kSharedTemplate, resources::kEnglish, resources::EncodeDialog(TemplateOf("program")));
    program.SetString(resources::kEnglish, kSharedString, "the program's");
    AddIcon(program, RGB(255, 0, 0));
    g_applications_made = 0;
  }
  // Unloads the library while the windows and module tables it worked with still exist. The resets
  // come last, so nothing of either module reaches the next test.
  void TearDown() override {
    library_.Unload();
    UiTest::TearDown();
    win32::ResetModules();
    resources::ResetResources();
  }

  // The text of control 1000 of template 1000 made from the current module.
  static std::string SharedTemplateText() {
    // Names no module: Create finds the template through the state current at the call. A failed
    // Create gives "(none)", which matches neither owner's name.
    CDialog dialog(kSharedTemplate);
    if (!dialog.Create(kSharedTemplate)) return "(none)";
    char text[64] = {};
    GetDlgItemText(dialog.m_hWnd, 1000, text, sizeof text);
    dialog.DestroyWindow();
    return text;
  }

  // Constructing this member does not yet make the library's application. The member exists before
  // SetUp zeroes the counter, yet the first test counts one application, so it is State() that
  // brings it about.
  afx::LibraryModule library_{TestLibrary()};
};

TEST_F(ModuleStateTest, ALibrarysExportAnswersForTheLibraryAndTheProgramAnswersAgainAfterIt) {
  CWinApp program("Program");
  {
    // The state lasts until the closing brace, so the same calls after the block must get the
    // program's answers again.
    AFX_MANAGE_STATE(library_.State());
    char path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileName(reinterpret_cast<HMODULE>(AfxGetInstanceHandle()), path, sizeof path), 0u);
    EXPECT_TRUE(std::string(path).ends_with("\\testlib.dll")) << path;
    EXPECT_EQ(AfxGetResourceHandle(), AfxGetInstanceHandle());
    ASSERT_NE(AfxGetApp(), nullptr);
    EXPECT_NE(AfxGetApp(), &program);
    EXPECT_STREQ(AfxGetApp()->m_pszAppName, "testlib");
    EXPECT_EQ(AfxGetApp()->m_hInstance, AfxGetInstanceHandle());
    EXPECT_EQ(SharedTemplateText(), "library");
    CString text;
    EXPECT_TRUE(text.LoadString(kSharedString));
    EXPECT_EQ(std::string(text), "the library's");
  }
  // The guard has ended, and the program's application, template and string are back without any
  // call to restore them.
  EXPECT_EQ(AfxGetApp(), &program);
  EXPECT_EQ(SharedTemplateText(), "program");
  CString text;
  EXPECT_TRUE(text.LoadString(kSharedString));
  EXPECT_EQ(std::string(text), "the program's");
  EXPECT_EQ(g_applications_made, 1);
}

TEST_F(ModuleStateTest, UncaptionedBoxesTakeTheCurrentModulesName) {
  CWinApp program("Program");
  HWND window = MakeWindow();
  CWnd wrapper;
  wrapper.Attach(window);
  // One wrapper on one window shows boxes under both states, so a difference in caption can come
  // only from the state current at the call, not from the window.
  wrapper.MessageBox("from the program");
  {
    AFX_MANAGE_STATE(library_.State());
    wrapper.MessageBox("from the library");
    // A caption given by the caller wins over the module's name.
    wrapper.MessageBox("captioned", "Mine");
    AfxMessageBox("the library's prompt", MB_OK);
  }
  AfxMessageBox("the program's prompt", MB_OK);
  // The window belongs to the fixture's side, not to the wrapper. An MFC CWnd that still holds a
  // handle in its destructor destroys that window.
  wrapper.Detach();
  auto shown = ui::ShownMessageBoxes();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].caption, "Program");
  EXPECT_EQ(shown[1].caption, "testlib");
  EXPECT_EQ(shown[2].caption, "Mine");
  EXPECT_EQ(shown[3].caption, "testlib");
  EXPECT_EQ(shown[4].caption, "Program");
}

TEST_F(ModuleStateTest, IconsAreDrawnFromTheirOwnModule) {
  HICON program_icon = LoadIcon(AfxGetInstanceHandle(), MAKEINTRESOURCE(kSharedIcon));
  HICON library_icon;
  {
    AFX_MANAGE_STATE(library_.State());
    // Same id as the program's icon, but the instance handle is now the library's. Both icons are
    // drawn later, under the program's state, so each handle has to remember its own module.
    library_icon = LoadIcon(AfxGetInstanceHandle(), MAKEINTRESOURCE(kSharedIcon));
  }
  EXPECT_EQ(ui::IconResourceId(program_icon), kSharedIcon);
  EXPECT_EQ(ui::IconResourceId(library_icon), kSharedIcon);
  // Room for two 32 by 32 icons side by side. The probes at x = 16 and x = 48 (32 + 16) hit the
  // middle of each.
  auto surface = gdi::Surface::Create(64, 32);
  HBITMAP bitmap = gdi::CreateBitmapFromSurface(surface);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  EXPECT_TRUE(DrawIcon(dc, 0, 0, program_icon));
  EXPECT_TRUE(DrawIcon(dc, 32, 0, library_icon));
  EXPECT_EQ(GetPixel(dc, 16, 16), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 48, 16), RGB(0, 0, 255));
  // GDI does not delete a bitmap that is selected into a device context, so the old one goes back
  // first.
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

TEST_F(ModuleStateTest, AnotherThreadStartsInTheProgramsState) {
  AFX_MANAGE_STATE(library_.State());
  AFX_MODULE_STATE* seen = nullptr;
  std::thread other([&] { seen = AfxGetModuleState(); });
  other.join();
  // The other thread was started under the library's state but did not inherit it. The next check
  // shows that this thread is still in the library's state, so the two really differ.
  EXPECT_EQ(seen, AfxGetAppModuleState());
  EXPECT_NE(AfxGetModuleState(), AfxGetAppModuleState());
}

// A user-interface thread made in a library's export speaks for the library: its window comes
// from the library's template. It runs its loop until WM_QUIT, whose code it ends with.
class TemplateThread : public CWinThread {
 public:
  TemplateThread(HANDLE ready, bool start_page) : ready_(ready), start_page_(start_page) {}
  ~TemplateThread() override { ++destroyed; }

  // Stores the text before setting the event, because the creator reads it as soon as its wait
  // returns. Returning FALSE makes MFC skip Run and go straight to ExitInstance.
  BOOL InitInstance() override {
    text = SharedTemplateTextOf(page_);
    SetEvent(ready_);
    return start_page_;
  }
  int Run() override {
    ran = true;
    return CWinThread::Run();
  }
  // Runs on the thread that made the page, the only one Windows lets destroy that window. The
  // handle is null when Create failed.
  int ExitInstance() override {
    if (page_.m_hWnd != nullptr) page_.DestroyWindow();
    exited = true;
    return CWinThread::ExitInstance();
  }

  // Leaves the dialog open, unlike the fixture's helper, so the caller must destroy it.
  static std::string SharedTemplateTextOf(CDialog& page) {
    if (!page.Create(kSharedTemplate)) return "(none)";
    char shown[64] = {};
    GetDlgItemText(page.m_hWnd, 1000, shown, sizeof shown);
    return shown;
  }

  std::string text;
  bool ran = false;
  bool exited = false;
  // Static because it is read after the object is gone. SetUp does not clear it, so a test zeroes
  // it before counting.
  static inline int destroyed = 0;

 private:
  // Borrowed from the test, which closes it.
  HANDLE ready_;
  bool start_page_;
  CDialog page_{kSharedTemplate};
};

TEST_F(ModuleStateTest, AUserInterfaceThreadSpeaksForItsCreatorsModuleUntilItsQuit) {
  AFX_MANAGE_STATE(library_.State());
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto* thread = new TemplateThread(ready, true);
  // Suspended, so that m_bAutoDelete is cleared before the thread runs any code. Otherwise the
  // object would delete itself at its end, and the test still reads its members and thread handle
  // after that.
  ASSERT_TRUE(thread->CreateThread(CREATE_SUSPENDED));
  thread->m_bAutoDelete = FALSE;
  thread->ResumeThread();
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(thread->text, "library");
  EXPECT_EQ(win32::RunningThreadCount(), 1u);
  // By now the thread has made a window and therefore has a message queue to post to. The 7 ends
  // the loop in Run and comes back as the exit code.
  ASSERT_TRUE(thread->PostThreadMessage(WM_QUIT, 7, 0));
  ASSERT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(thread->ran);
  EXPECT_TRUE(thread->exited);
  EXPECT_EQ(win32::RunningThreadCount(), 0u);
  // The thread left its object to its creator.
  TemplateThread::destroyed = 0;
  delete thread;
  EXPECT_EQ(TemplateThread::destroyed, 1);
  CloseHandle(ready);
}

TEST_F(ModuleStateTest, AThreadThatRefusesToStartEndsAtOnceAndDeletesItself) {
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  TemplateThread::destroyed = 0;
  auto* thread = new TemplateThread(ready, false);
  ASSERT_TRUE(thread->CreateThread());
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  // The event is set inside InitInstance, before the object is deleted, so waiting for it is not
  // enough to read the count. The pointer is not used after CreateThread, since the object may
  // already be gone.
  win32::JoinThreads();
  EXPECT_EQ(TemplateThread::destroyed, 1);
  EXPECT_EQ(win32::RunningThreadCount(), 0u);
  CloseHandle(ready);
}

TEST_F(ModuleStateTest, InjectedFaultsFailTheThreadTheEventAndTheModelessDialogOnce) {
  win32::FailNextCall("CreateThread");
  // On the stack, which works only because the thread never starts: a started one deletes itself
  // by default. With no start, the null event is not used either.
  TemplateThread thread(nullptr, false);
  EXPECT_FALSE(thread.CreateThread());
  EXPECT_EQ(thread.m_hThread, nullptr);
  EXPECT_EQ(thread.m_nThreadID, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  win32::FailNextCall("CreateEvent");
  EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, nullptr), nullptr);
  // The same call succeeds the second time, so the injected fault was used up by the first.
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(event, nullptr);
  CloseHandle(event);
  win32::FailNextCall("CDialog::Create");
  CDialog first(kSharedTemplate);
  EXPECT_EQ(TemplateThread::SharedTemplateTextOf(first), "(none)");
  CDialog second(kSharedTemplate);
  // No library state is entered in this test, hence the program's text. Only this second dialog
  // has a window to destroy.
  EXPECT_EQ(TemplateThread::SharedTemplateTextOf(second), "program");
  second.DestroyWindow();
}

TEST_F(ModuleStateTest, AFreshModuleTableLoadsTheLibraryAgain) {
  // The first load, counted as one application. The resets then drop the module and its resources,
  // so State() has to be asked again for a count of 2 and for the template to be found.
  library_.State();
  win32::ResetModules();
  resources::ResetResources();
  AFX_MANAGE_STATE(library_.State());
  EXPECT_EQ(g_applications_made, 2);
  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileName(reinterpret_cast<HMODULE>(AfxGetInstanceHandle()), path, sizeof path), 0u);
  EXPECT_TRUE(std::string(path).ends_with("\\testlib.dll")) << path;
  EXPECT_EQ(SharedTemplateText(), "library");
}

TEST_F(ModuleStateTest, SystemIconsHaveTheirOwnPictures) {
  struct Case {
    LPCSTR id;
    COLORREF sign;  // at the sign's stroke
    POINT at;
  };
  const Case cases[] = {
      {IDI_QUESTION, RGB(0, 0, 255), {15, 6}},
      {IDI_INFORMATION, RGB(0, 0, 255), {15, 6}},
      {IDI_WARNING, RGB(0, 0, 0), {15, 10}},
      {IDI_ERROR, RGB(255, 255, 255), {8, 9}},
  };
  for (const Case& c : cases) {
    HICON icon = LoadIcon(nullptr, c.id);
    // The id is a small integer in a pointer's type. It is cast before printing because streaming
    // it as an LPCSTR would read memory at that address.
    EXPECT_EQ(ui::IconResourceId(icon), 0) << reinterpret_cast<std::uintptr_t>(c.id);
    auto surface = gdi::Surface::Create(32, 32);
    HBITMAP bitmap = gdi::CreateBitmapFromSurface(surface);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    EXPECT_TRUE(DrawIcon(dc, 0, 0, icon));
    EXPECT_EQ(GetPixel(dc, c.at.x, c.at.y), c.sign) << reinterpret_cast<std::uintptr_t>(c.id);
    // The corner is transparent: the white underneath stays.
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  EXPECT_FALSE(DrawIcon(nullptr, 0, 0, LoadIcon(nullptr, MAKEINTRESOURCE(12))));
}

}  // namespace
}  // namespace velarion::testing
