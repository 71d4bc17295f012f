#pragma once

// The utility's process-wide objects, built in this one place in the program's order before
// the application runs and destroyed in the reverse order (C++ orders nothing across files).

#include "utility/core/guard.h"
#include "utility/core/modem_data.h"
#include "utility/core/modem_factory.h"
#include "utility/ui/the_app.h"
#include "utility/ui/the_sheet.h"

// The driver-configuration object, made here rather than at its first use, and forgotten at
// its place in the reverse order.
class ProcessDriverConfigHolder {
 public:
  ProcessDriverConfigHolder();
  ~ProcessDriverConfigHolder();
  ProcessDriverConfigHolder(const ProcessDriverConfigHolder&) = delete;
  ProcessDriverConfigHolder& operator=(const ProcessDriverConfigHolder&) = delete;
};

// The diagnostics' operating-system flags, read once at start-up.
struct DiagnosticsSystemFlags {
  DiagnosticsSystemFlags();
  bool windows95;
  bool windowsNt4;
};

struct ProcessObjects {
  ModemInstancePointer modemPointer;         // 1
  Guard guard;                               // 2
  ModemFactoryLock factoryLock;              // 3
  InstanceMessage instanceMessage;           // 4
  ModemScanSignal scanSignal;                // 5
  TheApp app;                                // 6 (its MiniDumper installs the crash filter)
  SingleInstance singleInstance;             // 7
  CMyCommandLineInfo commandLine;            // 8
  ProcessDriverConfigHolder driverConfig;    // 9
  DiagnosticsSystemFlags systemFlags;        // 10
  DemoModeOption demoMode;                   // 11
  // 12, the tracking tool-tips' instance list, is made at the first tool-tip and kept to
  // the end of the process (utility/ui/tracking_tool_tip.cc).
  TrayMessages trayMessages;                 // 13
  // 14, the IP-configuration capture's strings, belong to each capture (utility/diag).
};
