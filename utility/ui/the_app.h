#pragma once

// The utility's process: the application object, the single-instance rule, the command line,
// and the process-wide objects in the order the program builds them (ProcessObjects).

#include <string>

#include "platform/afx/app.h"
#include "platform/afx/command_line.h"
#include "platform/win32/windows.h"
#include "utility/core/minidumper.h"

// The name of the single-instance mutex and of the message by which a new instance finds
// the running one.
inline constexpr char kInstanceName[] = "Tarvex Velarion {CE24532D-9709-40fd-AD50-5F8457360490}";

// The instance message's id, registered by name while the object lives.
class InstanceMessage {
 public:
  InstanceMessage();
  ~InstanceMessage();
  InstanceMessage(const InstanceMessage&) = delete;
  InstanceMessage& operator=(const InstanceMessage&) = delete;
  // The live object's id, or the name's registered id when none was built (a test's sheet).
  static UINT Id();

 private:
  UINT id_;
};

// Only one utility runs: the named mutex is made at construction, never owned or waited on;
// the instance counts as running when the name existed already or is another user's.
class SingleInstance {
 public:
  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  static SingleInstance* Instance();

  bool alreadyRunning = false;
  HANDLE mutex = nullptr;
};

// The demo switches: a switch starting with "demo" (any case) sets the demo flag; "demo="
// (lower case) with a text after it sets the type too; a later one replaces the type.
class CCommandLineInfoCommon : public CCommandLineInfo {
 public:
  void ParseParam(const char* text, BOOL is_switch, BOOL is_last) override;
};

// The exit and advanced switches after the demo rule; plain parameters are ignored.
class CMyCommandLineInfo : public CCommandLineInfoCommon {
 public:
  CMyCommandLineInfo();
  ~CMyCommandLineInfo() override;
  CMyCommandLineInfo(const CMyCommandLineInfo&) = delete;
  CMyCommandLineInfo& operator=(const CMyCommandLineInfo&) = delete;
  static CMyCommandLineInfo* Instance();

  void ParseParam(const char* text, BOOL is_switch, BOOL is_last) override;

  bool exitFlag = false;
  bool advancedFlag = false;
};

// What ActivateRunningInstance gets: the message to send and what to do with the window that
// answers it.
struct RunningInstanceContext {
  UINT message;
  int action;  // 0 show, 1 close
  HWND answered = nullptr;
};
// True (go on) for every window but the one that answered the instance message.
BOOL ActivateRunningInstance(HWND window, LPARAM context);

class TheApp : public CWinApp {
 public:
  TheApp();
  ~TheApp() override;

  // Runs the utility from start to stop; always false, which ends the program.
  BOOL InitInstance() override;
  // The empty Help handler (ID_HELP): its presence gives the pages their Help flag.
  BOOL OnCmdMsg(UINT id, int code, CCmdUI* update) override;

  MiniDumper m_MiniDumper{nullptr, nullptr};
};
