#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/user/find_window.h"
#include "platform/win32/process.h"
#include "setup/wizard/report_file.h"
#include "tests/setup/wizard/wizard_test.h"

namespace velarion::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The file's bytes, or nullopt when it cannot be opened.
std::optional<std::string> ReadDriveFile(const std::string& path) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  // An empty file skips the read and comes back as an empty string, which stays distinct from the
  // nullopt of a file that cannot be opened.
  if (!text.empty()) ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(file);
  // Cut to the count really read, so a failed read gives an empty string instead of a run of zero
  // bytes.
  return text.substr(0, read);
}

// The names of the drive's root folder that begin with the prefix, for files left behind.
std::vector<std::string> RootNames(const std::string& prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATA data;
  HANDLE find = FindFirstFile(("C:\\" + prefix + "*").c_str(), &data);
  // No match gives an empty list. The handle is not a search then and must not reach FindClose.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFile(find, &data));
  FindClose(find);
  return names;
}

class ReportFileTest : public WizardTest {
 protected:
  void TearDown() override {
    // Drops the injected calls even when a test ended early, so that the next test starts without
    // them.
    setupwiz::SetReportFileCalls(nullptr);
    WizardTest::TearDown();
  }
  static constexpr const char* kPath = "C:\\syscheck.ini";
};

// Two rules show in the table. A "[" past the first four bytes gets a CR LF before it unless the
// byte three before it is LF: in "v\r\n[B]" that byte is "v", so one is added, while in
// "\n\r\n[B]" it is LF, so none is. And "=" becomes a blank only between the first "[" and the
// next one, so "a=b" ahead of the first header keeps its sign.
TEST_F(ReportFileTest, TheRewriteSeparatesSectionsAndShowsTheFirstSectionsValuesWithBlanks) {
  struct Case {
    const char* name;
    std::string_view before;
    std::string_view after;
  };
  const Case cases[] = {
      {"the four lines", "[A]\r\nk=v\r\n[B]\r\nx=y", "[A]\r\nk v\r\n\r\n[B]\r\nx=y"},
      {"a \"[\" in the first four bytes", "k\r\n[A]\r\nk=v", "k\r\n[A]\r\nk v"},
      {"a header already after an empty line", "[A]\r\nk=v\r\n\r\n[B]\r\nx=y", "[A]\r\nk v\r\n\r\n[B]\r\nx=y"},
      // Only the byte three before the "[" counts: LF LF is no empty line to the rule.
      {"a header after LF LF", "[A]\nk=v\n\n[B]", "[A]\nk v\n\n\r\n[B]"},
      // Only the byte three before counts: one CR LF before the header is not enough.
      {"before the first header", "a=b\r\n[A]\r\nc=d", "a=b\r\n\r\n[A]\r\nc d"},
      // Display only: a "[" inside a value also starts a section.
      {"a \"[\" inside a value", "[A]\r\nkey=a[b]=c", "[A]\r\nkey a\r\n[b]=c"},
      {"a third section keeps its \"=\"", "[A]\r\na=1\r\n[B]\r\nb=2\r\n[C]\r\nc=3",
       "[A]\r\na 1\r\n\r\n[B]\r\nb=2\r\n\r\n[C]\r\nc=3"},
      {"brackets only", "[[[[[[", "[[[[\r\n[\r\n["},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setupwiz::RewriteReport(c.before), c.after);
    // A fatal failure inside a helper only leaves the helper. This wrapper ends the test too, so
    // no case runs against the previous case's file.
    ASSERT_NO_FATAL_FAILURE(WriteDriveFile(kPath, Bytes(c.before)));
    EXPECT_EQ(UpdateReportFile(kPath), 1);
    EXPECT_EQ(ReadDriveFile(kPath), std::string(c.after));
    EXPECT_THAT(RootNames("syscheck"), ElementsAre("syscheck.ini")) << "a temporary file was left";
  }
}

TEST_F(ReportFileTest, AMissingFileGivesZero) {
  EXPECT_EQ(UpdateReportFile("C:\\missing.ini"), 0);
  EXPECT_EQ(UpdateReportFile(nullptr), 0);
  // The failed call must not create the file it was asked to update.
  EXPECT_THAT(RootNames("missing"), IsEmpty());
}

BOOL FailingWrite(HANDLE, LPCVOID, DWORD, LPDWORD written, LPVOID) {
  if (written != nullptr) *written = 0;
  return FALSE;
}
// Reports success but writes half: the 18-byte report below grows to 20 bytes, and a write of 20
// stores 10. Only comparing the written count with the size reveals it.
BOOL ShortWrite(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPVOID overlapped) {
  return WriteFile(file, buffer, size / 2, written, overlapped);
}
// Closes the handle for real before reporting failure. Otherwise the handle would stay open and
// could keep the temporary file from being deleted.
BOOL FailingClose(HANDLE file) {
  CloseHandle(file);
  return FALSE;
}
BOOL FailingReplace(LPCSTR, LPCSTR, DWORD) { return FALSE; }

// A failed write, close or replace leaves the report byte for byte as it was, and no file
// beside it.
TEST_F(ReportFileTest, AFailedWriteCloseOrReplaceGivesZeroAndLeavesTheReport) {
  struct Case {
    const char* name;
    setupwiz::ReportFileCalls calls;
  };
  // Each case fills one entry and leaves the other two null, so a wrong result points to a single
  // step.
  const Case cases[] = {
      {"write fails", {&FailingWrite, nullptr, nullptr}},
      {"write is short", {&ShortWrite, nullptr, nullptr}},
      {"close fails", {nullptr, &FailingClose, nullptr}},
      {"replace fails", {nullptr, nullptr, &FailingReplace}},
  };
  const std::string before = "[A]\r\nk=v\r\n[B]\r\nx=y";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(WriteDriveFile(kPath, Bytes(before)));
    setupwiz::SetReportFileCalls(&c.calls);
    EXPECT_EQ(UpdateReportFile(kPath), 0);
    setupwiz::SetReportFileCalls(nullptr);
    EXPECT_EQ(ReadDriveFile(kPath), before);
    EXPECT_THAT(RootNames("syscheck"), ElementsAre("syscheck.ini"));
  }
}

TEST_F(WizardTest, TheCheckBoxPageHasNoTemplateAndGivesMinusOneAtOnce) {
  std::int64_t start = NowMs();
  EXPECT_EQ(TvxAskOptChkBox(nullptr), -1);
  // The clock has not moved at all, so the call neither waits nor runs a page for a while.
  EXPECT_EQ(NowMs() - start, 0);
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

// Programs on the same PC, each in an emulated process of its own with one window that
// closes on WM_CLOSE, refuses (its close handler shows a box nobody answers, as the utility
// does while a test runs) or hangs (its thread takes no message at all).
enum class OnClose { Closes, Refuses, Hangs };

// Shared by the test and the emulated process that runs it. Both events are manual-reset, so once
// set they stay set, however late the other side waits.
struct StandIn {
  std::string title;
  OnClose on_close;
  // Written before ready is set and read after waiting for it. The value is kept after the window
  // is destroyed, so IsWindow tells whether it still exists.
  HWND window = nullptr;
  HANDLE process = nullptr;
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Stays -1 until WM_CLOSE is handled. Atomic because the program writes it while the test reads
  // it.
  std::atomic<std::int64_t> asked_at_ms{-1};
};

constexpr const char* kRefusalCaption = "Refusing to close";

std::int64_t MachineMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(core::Machine::Current().clock().Now()).count();
}

LRESULT StandInProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null for messages sent while the window is being created, since RunStandIn stores the pointer
  // afterwards. Those go to the default handling.
  auto* stand_in = reinterpret_cast<StandIn*>(GetWindowLongPtr(window, GWLP_USERDATA));
  if (stand_in != nullptr && message == WM_CLOSE) {
    // Taken before the box opens, because a refusing program does not get past MessageBox until
    // TearDown answers it.
    stand_in->asked_at_ms = MachineMs();
    if (stand_in->on_close == OnClose::Refuses) {
      MessageBox(window, "A test is running.", kRefusalCaption, MB_OK);
      return 0;
    }
    DestroyWindow(window);
    // Ends the message loop in RunStandIn, so a program that closes also ends its process without
    // the release event.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(window, message, wparam, lparam);
}

DWORD RunStandIn(StandIn& stand_in) {
  stand_in.window = CreateWindowEx(0, "VelarionStandIn", stand_in.title.c_str(), WS_POPUP, 10, 10, 100, 100, nullptr,
                                   nullptr, nullptr, nullptr);
  // Must come before ready is set: a WM_CLOSE arriving without this pointer would get the default
  // handling, and its time would not be recorded.
  SetWindowLongPtr(stand_in.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&stand_in));
  SetEvent(stand_in.ready);
  if (stand_in.on_close == OnClose::Hangs) {
    // Waits without taking messages, so a WM_CLOSE sent to this window is not handled and
    // asked_at_ms stays -1.
    WaitForSingleObject(stand_in.release, INFINITE);
  } else {
    velarion::testing::UiTest::RunMessagesUntilQuitOr(stand_in.release);
  }
  if (IsWindow(stand_in.window)) DestroyWindow(stand_in.window);
  return 0;
}

class CloseAppTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    WNDCLASS window_class{};
    window_class.lpszClassName = "VelarionStandIn";
    window_class.lpfnWndProc = &StandInProc;
    RegisterClass(&window_class);
    // The refusal's box stays open: nobody answers it.
    ui::ShowMessageBoxesAsWindows(true);
  }
  void TearDown() override {
    // Answer the boxes still open, so that their programs can end.
    while (HWND box = FindWindow(nullptr, kRefusalCaption)) {
      SendMessage(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      Sleep(10);
    }
    for (auto& stand_in : stand_ins_) {
      SetEvent(stand_in->release);
      // The process uses its StandIn until it ends, so the record and its events must outlive this
      // wait.
      WaitForSingleObject(stand_in->process, INFINITE);
      CloseHandle(stand_in->process);
      CloseHandle(stand_in->ready);
      CloseHandle(stand_in->release);
    }
    WizardTest::TearDown();
  }
  // Returns once the window exists, so windows are created in the order of the calls and the last
  // one started is on top.
  StandIn& Start(std::string title, OnClose on_close) {
    // Held by pointer because the running processes keep references, which a growing vector would
    // otherwise invalidate.
    stand_ins_.push_back(std::make_unique<StandIn>());
    StandIn& stand_in = *stand_ins_.back();
    stand_in.title = std::move(title);
    stand_in.on_close = on_close;
    stand_in.process = win32::StartEmulatedProcess([&stand_in] { return RunStandIn(stand_in); });
    EXPECT_NE(stand_in.process, nullptr);
    WaitForSingleObject(stand_in.ready, INFINITE);
    return stand_in;
  }
  std::vector<std::unique_ptr<StandIn>> stand_ins_;
};

struct Program {
  const char* title;
  OnClose on_close;
};
struct CloseCase {
  const char* name;
  std::vector<Program> programs;  // started in this order: the last is on top
  const char* own_window;         // a window of the installation itself, on top, or null
  DWORD before_ms;                // machine time between the starts and the call
  const char* title;
  // Each program asked to close, with the time of its WM_CLOSE after the call began.
  std::vector<std::pair<std::string, std::int64_t>> asked;
  // In the cases, 2000 is the wait after a close request, and a further 2000 is the bound on a
  // send that gets no answer. A refusing program therefore costs 4000, and one already counted as
  // hung costs 2000, with no send.
  std::int64_t took_ms;
  std::vector<std::string> still_there;
};

// In the second case no window has the asked title, so the utility's exact title is asked at 0
// and, after its 2000 ms wait, the remaining window holding the word at 2000, for 4000 in all.
TEST_F(CloseAppTest, EachStepClosesWhatItFindsWithinItsBoundedWaits) {
  const std::vector<CloseCase> cases = {
      {"an exact title closes that window only",
       {{"Tarvex Velarion ADSL", OnClose::Closes}, {"Other Velarion", OnClose::Closes}, {"Setup Log", OnClose::Closes}},
       nullptr, 0, "Setup Log", {{"Setup Log", 0}}, 2000, {"Tarvex Velarion ADSL", "Other Velarion"}},
      {"no such title: the utility's title, then the first holding the word",
       {{"Tarvex Velarion ADSL", OnClose::Closes}, {"Tarvex Velarion ADSL Utility", OnClose::Closes}},
       nullptr, 0, "Setup Log", {{"Tarvex Velarion ADSL", 0}, {"Tarvex Velarion ADSL Utility", 2000}}, 4000, {}},
      {"the first holding \"Velarion\", case-sensitive",
       {{"Second Velarion", OnClose::Closes}, {"First Velarion", OnClose::Closes}, {"a velarion", OnClose::Closes}},
       nullptr, 0, "", {{"First Velarion", 0}}, 2000, {"Second Velarion", "a velarion"}},
      {"a refusing utility is left open",
       {{"Tarvex Velarion ADSL Utility", OnClose::Refuses}},
       nullptr, 0, "Tarvex Velarion ADSL Utility", {{"Tarvex Velarion ADSL Utility", 0}}, 4000,
       {"Tarvex Velarion ADSL Utility"}},
      {"a utility that has just hung: the send's bound and the wait",
       {{"Tarvex Velarion ADSL Utility", OnClose::Hangs}},
       nullptr, 0, "Tarvex Velarion ADSL Utility", {}, 4000, {"Tarvex Velarion ADSL Utility"}},
      {"a utility hung for 6 s: no send at all, the wait",
       {{"Tarvex Velarion ADSL Utility", OnClose::Hangs}},
       nullptr, 6000, "Tarvex Velarion ADSL Utility", {}, 2000, {"Tarvex Velarion ADSL Utility"}},
      {"the installation's own window is passed over",
       {{"Velarion Helper", OnClose::Closes}},
       "Velarion Setup", 0, "Setup Log", {{"Velarion Helper", 0}}, 2000, {}},
      {"nothing to close", {}, "Velarion Setup", 0, "Setup Log", {}, 0, {}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Program& program : c.programs) Start(program.title, program.on_close);
    // Made after the programs, so it lies above them and would be the first match for the word if
    // it were not passed over.
    HWND own = c.own_window != nullptr ? MakeWindow(c.own_window, WS_POPUP | WS_VISIBLE) : nullptr;
    Sleep(c.before_ms);
    std::int64_t start = MachineMs();
    // The result is 0 in every case, also when a program refuses or nothing is found, so the
    // checks below carry the outcome.
    EXPECT_EQ(CloseApp(c.title), 0);
    EXPECT_EQ(MachineMs() - start, c.took_ms);
    std::vector<std::pair<std::string, std::int64_t>> asked;
    std::vector<std::string> still_there;
    for (auto& stand_in : stand_ins_) {
      if (stand_in->asked_at_ms >= 0) asked.emplace_back(stand_in->title, stand_in->asked_at_ms - start);
      if (IsWindow(stand_in->window)) still_there.push_back(stand_in->title);
    }
    // The records are in start order, while the expected list is in the order of asking. The list
    // of remaining windows keeps start order.
    std::sort(asked.begin(), asked.end(), [](auto& a, auto& b) { return a.second < b.second; });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(still_there, c.still_there);
    if (own != nullptr) {
      EXPECT_TRUE(IsWindow(own)) << "the installation's own window was closed";
      // Read before the DestroyWindow below, which is the test's own doing.
      EXPECT_THAT(Log(), ::testing::Not(::testing::Contains("destroy")));
      DestroyWindow(own);
    }
    TearDown();
    // Needed after each TearDown, which closes the handles but keeps the records: a later TearDown
    // would wait on and close them again. The SetUp that follows is paired with the framework's
    // final TearDown.
    stand_ins_.clear();
    SetUp();
  }
}

}  // namespace
}  // namespace velarion::testing
