/*
 * Prepares INF templates, hands them to the system and clears out earlier copies. CopyINF makes a
 * temporary copy, has ModifyInfFile fill the placeholder runs in it and passes it to
 * SetupCopyOEMInf, which stores it under a name of the system's choosing. For that reason
 * DeleteOemInfs cannot go by file name: it reads the start of the INF files in two folders and
 * compares it with the marker. The marker therefore has to survive in the templates, or old copies
 * would no longer be found.
 */
#include "setup/helpers/inf_handling.h"

#include <cstdio>
#include <vector>

#include "platform/core/text.h"
#include "platform/setup/setupapi.h"
#include "platform/win32/files.h"
#include "platform/win32/system.h"
#include "setup/helpers/debug_output.h"
#include "setup/helpers/paths.h"

namespace velarion::tvxusbvw {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// Matches anywhere in the name, but only in all lower or all upper case: "a.Inf" is treated as a
// plain file.
bool IsInfName(std::string_view name) {
  return name.find(".inf") != std::string_view::npos || name.find(".INF") != std::string_view::npos;
}

// Only the lower-case form is changed: "net.inf" becomes "net.in_", while "NET.INF" is read under
// its own name.
std::string PackedName(const std::string& name) {
  std::string packed = name;
  std::size_t at = packed.find(".inf");
  if (at != std::string::npos) packed[at + 3] = '_';
  return packed;
}

bool IsPlaceholderText(std::string_view text) { return text.find_first_of("\r\n\"") == std::string_view::npos; }

// With first "AB", a run of four 0xE4 bytes becomes A, B, a quote and a blank. With "ABC" and two
// runs of two, the first takes "AB" and the second "C" and the quote. Blanking goes on to the
// line's end, not the run's, so whatever else follows on that line is lost.
void FillPlaceholders(std::string& data, std::string_view first, std::string_view second) {
  std::size_t positions[2] = {0, 0};
  const std::string_view strings[2] = {first, second};
  for (std::size_t i = 0; i < data.size(); ++i) {
    auto byte = static_cast<unsigned char>(data[i]);
    int which = byte == kFirstPlaceholder ? 0 : byte == kSecondPlaceholder ? 1 : -1;
    // An empty string leaves its placeholder bytes as they are.
    if (which < 0 || strings[which].empty()) continue;
    std::size_t& position = positions[which];
    data[i] = strings[which][position++];
    if (position < strings[which].size()) continue;
    position = 0;
    std::size_t next = i + 1;
    if (next < data.size() && !IsLineEnd(data[next])) {
      data[next++] = '"';
      while (next < data.size() && !IsLineEnd(data[next])) data[next++] = ' ';
    }
    // The loop's increment then lands on the line end, past the quote and blanks just written.
    i = next - 1;
  }
}

InfRewrite ModifyInfFile(const std::string& path, const char* first, const char* second) {
  if (first == nullptr && second == nullptr) return InfRewrite::NotAsked;
  std::string_view first_text = first == nullptr ? "" : first, second_text = second == nullptr ? "" : second;
  DebugMessage(path.c_str(), "Modifying");
  if (!IsPlaceholderText(first_text) || !IsPlaceholderText(second_text)) {
    DebugMessage(path.c_str(), "Error modifying file. A text holds a line end or a quote");
    return InfRewrite::Refused;
  }
  std::FILE* file = win32::CrtOpen(path.c_str(), "rb");
  if (file == nullptr) {
    DebugMessage(path.c_str(), "Error modifying file. It could not be open");
    return InfRewrite::Refused;
  }
  // One byte more than allowed is asked for, so that a file of 65501 bytes shows up as too long
  // instead of passing as a full read of 65500.
  std::string data(kMaxInfTemplate + 1, '\0');
  std::size_t read = std::fread(data.data(), 1, data.size(), file);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || read > kMaxInfTemplate) {
    DebugMessage(path.c_str(), "Error modifying file. It is too long");
    return InfRewrite::Refused;
  }
  data.resize(read);
  FillPlaceholders(data, first_text, second_text);
  // Written over the same bytes, without truncating first: the length stays, and a write that
  // fails cannot leave the file empty.
  file = win32::CrtOpen(path.c_str(), "r+b");
  if (file == nullptr) {
    DebugMessage(path.c_str(), "Error modifying file. It could not be open");
    return InfRewrite::Refused;
  }
  bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  // fclose writes out what is still buffered, so its result counts too. It stands first in the
  // condition so that the file is closed even after a short write.
  written = std::fclose(file) == 0 && written;
  if (!written) {
    DebugMessage(path.c_str(), "Error modifying file. It could not be written");
    return InfRewrite::Refused;
  }
  return InfRewrite::Rewritten;
}

int ModifyInf(const char* path, const char* first, const char* second) {
  if (path == nullptr) return 0;
  return ModifyInfFile(path, first, second) == InfRewrite::Rewritten ? 1 : 0;
}

bool HasOemMarker(std::string_view head, std::string_view name) {
  constexpr std::string_view kMarker = ";TVX-";
  // The length check makes a file shorter than marker and name a plain mismatch.
  if (head.size() < kMarker.size() + name.size() || !head.starts_with(kMarker)) return false;
  return core::EqualsIgnoreCase(head.substr(kMarker.size(), name.size()), name);
}

bool CopyINF(const std::string& source, const std::string& name, const std::string& destination, const char* first,
             const char* second) {
  DiagLog::Printf("CopyINF(%s,%s,%s)\n", source.c_str(), name.c_str(), destination.c_str());
  std::string refused = "Error while copying INF file " + name + " from directory " + source + " to system";
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    std::string path;
    if (!JoinPath(source, name, path) || !SetupCopyOEMInf(path.c_str(), nullptr, SPOST_NONE, 0, nullptr, 0, nullptr, nullptr)) {
      DebugMessage(refused.c_str(), kInstallerCaption);
      return false;
    }
    return true;
  }
  std::string temporary, source_path;
  // "net.inf" gets the temporary name "net.tmp" in the destination folder.
  if (!JoinPath(destination, name.substr(0, dot) + ".tmp", temporary) ||
      !JoinPath(source, IsInfName(name) ? PackedName(name) : name, source_path)) {
    DebugMessage(refused.c_str(), kInstallerCaption);
    return false;
  }
  DiagLog::Printf("CopyFile(%s,%s)\n", source_path.c_str(), temporary.c_str());
  if (!CopyFileTraced(source_path, temporary, false)) {
    std::string message = "Error while copying file " + name + " from directory " + source + " to directory " + destination;
    DebugMessage(message.c_str(), kInstallerCaption);
  }
  // A read-only copy could neither be opened for the rewrite nor deleted at the end.
  ClearReadOnly(temporary);
  bool installed = false;
  if (ModifyInfFile(temporary, first, second) != InfRewrite::Refused) {
    DiagLog::Printf("about to SetupCopyOEMInf(%s)\n", temporary.c_str());
    // SPOST_NONE records no source location. The system takes its own copy, so the temporary file
    // can go afterwards, whether this worked or not.
    installed = SetupCopyOEMInf(temporary.c_str(), nullptr, SPOST_NONE, 0, nullptr, 0, nullptr, nullptr);
    if (!installed) {
      DebugMessage(refused.c_str(), kInstallerCaption);
      DiagLog::Printf("%s\n", refused.c_str());
    }
  }
  DeleteFile(temporary.c_str());
  return installed;
}

// The sub-folder must be empty or end in a backslash, because the search pattern and file names
// are appended to it directly.
void DeleteOemInfsIn(const std::string& name, const std::string& sub_folder) {
  std::string folder = WindowsFolder() + "\\inf\\" + sub_folder;
  DebugMessage(folder.c_str(), "Deletion directory");
  DebugMessage(name.c_str(), "INF file to delete");
  WIN32_FIND_DATA found{};
  HANDLE search = FindFirstFile((folder + "*.inf").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    std::string path = folder + found.cFileName;
    std::FILE* file = win32::CrtOpen(path.c_str(), "rb");
    if (file == nullptr) continue;
    // The 5 is the length of ";TVX-", so this reads just the bytes HasOemMarker compares.
    std::string head(name.size() + 5, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), file));
    // Closed before the deletion below, which an open handle would block.
    std::fclose(file);
    if (!HasOemMarker(head, name)) continue;
    // DeleteFile fails on a read-only file, so the attribute has to go first.
    if (IsReadOnly(path)) {
      DebugMessage(path.c_str(), "Read-only file");
      ClearReadOnly(path);
    }
    DebugMessage(path.c_str(), "File found and deleted");
    bool deleted = DeleteFile(path.c_str());
    std::size_t dot = path.rfind('.');
    // The pattern "*.inf" can also match longer extensions through short file names; only a real
    // ".inf" has a ".pnf" beside it.
    if (dot != std::string::npos && core::EqualsIgnoreCase(std::string_view(path).substr(dot), ".inf")) {
      // For "oem5.inf" this is "oem5.pnf", the form Windows precompiles from the INF. It is
      // removed even when deleting the INF failed, which is why that result is reported only
      // afterwards.
      std::string precompiled = path.substr(0, dot) + ".pnf";
      if (IsReadOnly(precompiled)) {
        DebugMessage(precompiled.c_str(), "File found and deleted");
        ClearReadOnly(precompiled);
      }
      DebugMessage(precompiled.c_str(), "File found and deleted");
      DeleteFile(precompiled.c_str());
    }
    if (!deleted) {
      std::string message = "Error while deleting INF file " + name + ".";
      DebugMessage(message.c_str(), kInstallerCaption);
    }
  } while (FindNextFile(search, &found));
  FindClose(search);
}

void DeleteOemInfs(const std::string& name) {
  DeleteOemInfsIn(name, "");
  DeleteOemInfsIn(name, "Other\\");
}

}  // namespace velarion::tvxusbvw
