/*
 * Gives the helper tests a simulated machine whose Windows version can be changed in mid-test,
 * with shortcuts to its files, registry and debug output. Failure settings, modules and captured
 * output are reset around a test so that none carries over.
 */
#include "tests/setup/helpers/helpers_test.h"

#include <cstdio>

#include "platform/core/registry_api.h"
#include "platform/setup/setupapi.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/system.h"

namespace velarion::tvxusbvw {

void HelpersTest::SetUp() {
  MachineTest::SetUp();
  win32::ClearDebugOutput();
  setup_api::ResetSetupFailures();
}

void HelpersTest::TearDown() {
  setup_api::ResetSetupFailures();
  win32::ResetModules();
  MachineTest::TearDown();
}

core::MachineOptions HelpersTest::Options() {
  core::MachineOptions options = MachineTest::Options();
  options.os = os_;
  return options;
}

void HelpersTest::Use(core::OsVersion os) {
  // Stored before the reboot, so that Options and the running machine agree on the version.
  os_ = os;
  Reboot(os);
}

void HelpersTest::Write(const std::string& path, const std::string& text) {
  // For "C:\settings\modem.ini" this is "C:\settings", made first because opening a file does not
  // create its folder.
  std::string folder = path.substr(0, path.rfind('\\'));
  core::Machine::Current().drive().CreateDirectories(folder);
  std::FILE* file = win32::CrtOpen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

std::optional<std::string> HelpersTest::Read(const std::string& path) {
  std::FILE* file = win32::CrtOpen(path.c_str(), "rb");
  // A missing file is nullopt, which keeps it apart from an empty one.
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// True for folders as well as files, since both have attributes.
bool HelpersTest::Exists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool HelpersTest::KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::vector<std::string> HelpersTest::TakeDebugOutput() {
  // Copied before the clear, so the next call returns only newer lines.
  std::vector<std::string> lines = win32::DebugOutput();
  win32::ClearDebugOutput();
  return lines;
}

bool HelpersTest::DebugOutputHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    // The whole line must match, including any line break at its end.
    if (line == text) return true;
  }
  return false;
}

}  // namespace velarion::tvxusbvw
