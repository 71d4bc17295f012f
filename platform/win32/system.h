#pragma once

// System information of the Win32 layer: folders, the process environment, the Windows
// version from the machine's OS profile, the locale's number format and the debugger output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/win32_types.h"

UINT GetWindowsDirectory(LPSTR buffer, UINT size);
UINT GetSystemDirectory(LPSTR buffer, UINT size);
DWORD GetTempPath(DWORD size, LPSTR buffer);
DWORD GetEnvironmentVariable(LPCSTR name, LPSTR buffer, DWORD size);
BOOL SetEnvironmentVariable(LPCSTR name, LPCSTR value);

DWORD GetVersion();
// Takes OSVERSIONINFO or OSVERSIONINFOEX, told apart by dwOSVersionInfoSize.
BOOL GetVersionEx(OSVERSIONINFO* info);
BOOL GetVersionEx(OSVERSIONINFOEX* info);

int GetLocaleInfo(LCID locale, LCTYPE type, LPSTR buffer, int size);
int GetNumberFormat(LCID locale, DWORD flags, LPCSTR value, const NUMBERFMT* format, LPSTR buffer,
                    int size);

void OutputDebugString(LPCSTR text);

// number * numerator / denominator in 64 bits, rounded half away from zero; -1 for a zero
// denominator or a result beyond 32 bits.
int MulDiv(int number, int numerator, int denominator);

namespace velarion::win32 {

// Copies a text into a caller's buffer the way the folder calls do: the length without the
// NUL when it fits, else the size needed with the NUL and nothing written.
DWORD CopyOut(std::string_view text, LPSTR buffer, DWORD size);

// The process environment starts with what a logged-on user has (USERNAME, USERPROFILE, TMP,
// TEMP, windir); a test changes it with SetEnvironmentVariable and puts it back with this.
void ResetEnvironment();
std::optional<std::string> Environment(std::string_view name);

// The machine's number format, kept in its root folder (locale.conf) so that every process of
// the machine sees the same one.
struct LocaleSettings {
  std::string decimal = ".";
  std::string thousand = ",";
  std::string grouping = "3;0";
  int digits = 2;
  int leading_zero = 1;
  int negative_order = 1;
};
LocaleSettings MachineLocale();
void SetMachineLocale(const LocaleSettings& settings);

// What the process sent to the debugger, for tests.
std::vector<std::string> DebugOutput();
void ClearDebugOutput();

}  // namespace velarion::win32
