/*
 * Loads the driver's two text files into the adapter record: a configuration file of one number
 * per line and a CMV file of CW and MW lines. WithFileText opens and copies a file and lends the
 * copy to a parser, which takes it line by line through LineReader. The configuration file has to
 * be read first, because its ConfigFlags decide whether CfgReadCmvFile adds the INFO entries and
 * what CfgResolveDspBootChoice selects. A refused line ends its parse, but what was stored before
 * it stays.
 */
#include "driver/files/data_files.h"

#include <cstdio>

#include "driver/files/driver_file.h"
#include "platform/core/byte_order.h"

namespace {

enum class LineResult { Line, End, TooLong };

// Hands out the lines of a text one at a time: a line ends at a line feed (not part of it) or
// at the end of the text; a carriage return stays in its line.
class LineReader {
 public:
  LineReader(const UCHAR* text, ULONG length) : text_(text), length_(length) {}

  LineResult Next(CHAR (&line)[kDataFileLineMax], ULONG* line_length) {
    *line_length = 0;
    // A line feed at the very end of the text therefore adds no empty line after it.
    if (position_ >= length_) return LineResult::End;
    while (position_ < length_) {
      CHAR c = static_cast<CHAR>(text_[position_++]);
      if (c == '\n') return LineResult::Line;
      // Tested after the line feed, so a line of exactly kDataFileLineMax characters still fits.
      // The line gets no terminator; its length is the only bound.
      if (*line_length == kDataFileLineMax) return LineResult::TooLong;
      line[(*line_length)++] = c;
    }
    return LineResult::Line;
  }

 private:
  const UCHAR* text_;
  ULONG length_;
  ULONG position_ = 0;
};

bool IsLetterOrDigit(CHAR c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct CmvLineTokens {
  CHAR Text[4][kCmvTokenMax + 1];
  ULONG Count;  // 5 stands for "more than four"
};

bool IsSeparator(CHAR c) { return c == ' ' || c == '\t'; }

// Splits at every single blank or tab (two in a row make an empty token); only four tokens are
// kept and a fifth separator ends the scan. When the scan gets to the end of the line, the
// line's last character goes if it is not a letter or a digit. False when a kept token would not
// fit its slot.
bool SplitCmvLine(const CHAR* line, ULONG length, CmvLineTokens* tokens) {
  ULONG separators = 0;
  for (ULONG i = 0; i < length && separators < 5; ++i) separators += IsSeparator(line[i]);
  // This takes off the carriage return of a CR LF line. With five or more separators the scan
  // stops early and the ending does not matter.
  if (separators < 5 && length > 0 && !IsSeparator(line[length - 1]) && !IsLetterOrDigit(line[length - 1])) {
    --length;
  }
  ULONG lengths[4] = {};
  ULONG index = 0;
  for (ULONG i = 0; i < length; ++i) {
    if (IsSeparator(line[i])) {
      if (++index == 5) break;
      continue;
    }
    // Characters of a fifth token are neither kept nor measured; the token just raises Count to 5,
    // which both line forms refuse.
    if (index >= 4) continue;
    if (lengths[index] == kCmvTokenMax) return false;
    tokens->Text[index][lengths[index]++] = line[i];
  }
  for (ULONG t = 0; t < 4; ++t) tokens->Text[t][lengths[t]] = '\0';
  tokens->Count = index + 1 > 5 ? 5 : index + 1;
  return true;
}

ULONG TokenLength(const CHAR* token) {
  ULONG n = 0;
  while (token[n] != '\0') ++n;
  return n;
}

// One line of the CMV file; false refuses it (and ends the parse).
bool ParseCmvLine(const CHAR* line, ULONG length, DriverDataFiles* files) {
  // Short lines and lines without a keyword are skipped as accepted. "Cw" in mixed case is no
  // keyword, whereas "CWX" passes this test and is refused below for its first token's length.
  if (length < 2) return true;
  bool cw = (line[0] == 'C' && line[1] == 'W') || (line[0] == 'c' && line[1] == 'w');
  bool mw = (line[0] == 'M' && line[1] == 'W') || (line[0] == 'm' && line[1] == 'w');
  if (!cw && !mw) return true;
  CmvLineTokens tokens;
  if (!SplitCmvLine(line, length, &tokens)) return false;
  // The line starts with its keyword, so a first token of two characters is the keyword alone.
  if (cw) {
    if (tokens.Count != 4 || TokenLength(tokens.Text[0]) != 2) return false;
    if (files->CmvEntryCount >= kCmvFileEntryMax) return false;
    const CHAR* group = tokens.Text[1];
    if (TokenLength(group) != 4) return false;
    // Built aside and stored after the last check, so a refused line leaves no partial entry.
    CMV_FILE_ENTRY entry{};
    for (int i = 0; i < 4; ++i) {
      CHAR c = group[i];
      if (c >= 'a' && c <= 'z') c = static_cast<CHAR>(c - 'a' + 'A');
      if (c < 'A' || c > 'Z') return false;
      entry.Group[i] = c;
    }
    entry.Address = CfgDecimalToUlong(tokens.Text[2], TokenLength(tokens.Text[2]));
    // A negative number is refused here too: "-1" converts to 4294967295.
    if (entry.Address > 65535) return false;
    entry.Value = FwHexToUlong(tokens.Text[3], TokenLength(tokens.Text[3]));
    files->CmvEntries[files->CmvEntryCount++] = entry;
    return true;
  }
  if (tokens.Count != 3 || TokenLength(tokens.Text[0]) != 2) return false;
  if (files->MemoryWriteCount >= kCmvFileEntryMax) return false;
  CMV_MEMORY_WRITE_ENTRY& entry = files->MemoryWrites[files->MemoryWriteCount++];
  entry.Address = FwHexToUlong(tokens.Text[1], TokenLength(tokens.Text[1]));
  entry.Value = FwHexToUlong(tokens.Text[2], TokenLength(tokens.Text[2]));
  return true;
}

enum class FileText { NotOpened, Read, Unreadable };

// Opens a data file, copies it whole into a buffer of its length, hands the copy to `parse` and
// releases it.
template <class Parse>
FileText WithFileText(const char* name, ULONG* length, Parse parse) {
  DriverFile file;
  if (DriverFileOpen(name, &file) != NDIS_STATUS_SUCCESS) return FileText::NotOpened;
  *length = file.Length;
  FileText result = FileText::Read;
  PUCHAR text = file.Length > 0 ? DriverFileAllocate(file.Length) : nullptr;
  // An empty file needs no buffer and is still parsed, with length 0. After a failed allocation or
  // copy the parser is not called, but the file is closed all the same.
  if (file.Length > 0 && (text == nullptr || DriverFileCopy(&file, text, file.Length) != NDIS_STATUS_SUCCESS)) {
    result = FileText::Unreadable;
  } else {
    parse(text, file.Length);
  }
  DriverFileFree(text, file.Length);
  DriverFileClose(&file);
  return result;
}

}  // namespace

// Stops at the first character that is not a digit, so "35\r" gives 35, and text without digits
// gives 0. Values wrap at 32 bits.
ULONG CfgDecimalToUlong(const CHAR* text, ULONG n) {
  ULONG i = 0;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  ULONG value = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<ULONG>(text[i] - '0');
  return negative ? 0u - value : value;
}

// Nothing is refused: a character that is no hex digit counts as 0, so "0x1F" gives 0x1F and "1G"
// gives 0x10. Beyond eight digits the earliest are shifted out.
ULONG FwHexToUlong(const CHAR* text, ULONG n) {
  if (n > 128) n = 128;
  ULONG value = 0;
  for (ULONG i = 0; i < n && text[i] != '\0'; ++i) {
    CHAR c = text[i];
    ULONG digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<ULONG>(c - '0');
    else if (c >= 'A' && c <= 'F') digit = static_cast<ULONG>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') digit = static_cast<ULONG>(c - 'a' + 10);
    value = value << 4 | digit;
  }
  return value;
}

// A setting is known by its position among the lines that are not empty. A null circuit pointer
// skips the store but not the position, and a file that ends early leaves the remaining settings
// as they were.
NDIS_STATUS CfgParseAdslConfigFile(const UCHAR* text, ULONG length, ATMUSB_ADAPTER* adapter) {
  LineReader reader(text, length);
  CHAR line[kDataFileLineMax];
  ULONG line_length = 0;
  ULONG number = 0;
  for (;;) {
    LineResult result = reader.Next(line, &line_length);
    if (result == LineResult::TooLong) return NDIS_STATUS_FAILURE;
    if (result == LineResult::End) return NDIS_STATUS_SUCCESS;
    if (line_length == 0) continue;
    ULONG value = CfgDecimalToUlong(line, line_length);
    switch (++number) {
      case 1:
        if (adapter->Circuit.Vpi != nullptr) *adapter->Circuit.Vpi = static_cast<UCHAR>(value);
        break;
      case 2:
        if (adapter->Circuit.Vci != nullptr) *adapter->Circuit.Vci = static_cast<USHORT>(value);
        break;
      case 3:
        if (adapter->Circuit.Mode != nullptr) *adapter->Circuit.Mode = value;
        break;
      case 4: adapter->InChannel = static_cast<UCHAR>(value); break;
      case 5: adapter->MaxDataRate = static_cast<USHORT>(value); break;
      case 6: adapter->Files.ConfigFlags = value; break;
      default: break;
    }
  }
}

// Only the memory writes are cleared here. The CMV entries may already hold the INFO pair, so
// CfgReadCmvFile clears them beforehand.
NDIS_STATUS CfgParseCmvFile(const UCHAR* text, ULONG length, ATMUSB_ADAPTER* adapter) {
  DriverDataFiles& files = adapter->Files;
  NdisZeroMemory(files.MemoryWrites, sizeof(files.MemoryWrites));
  files.MemoryWriteCount = 0;
  LineReader reader(text, length);
  CHAR line[kDataFileLineMax];
  ULONG line_length = 0;
  for (;;) {
    LineResult result = reader.Next(line, &line_length);
    if (result == LineResult::TooLong) return NDIS_STATUS_FAILURE;
    if (result == LineResult::End) return NDIS_STATUS_SUCCESS;
    if (!ParseCmvLine(line, line_length, &files)) return NDIS_STATUS_FAILURE;
  }
}

BOOLEAN CfgAddInfoCmvs(ATMUSB_ADAPTER* adapter) {
  DriverDataFiles& files = adapter->Files;
  // Asks for four free slots and fills two. Identifier bytes 01 02 03 04 05 become the values
  // 0x01020304 and 0x05000000.
  if (kCmvFileEntryMax - files.CmvEntryCount < 4) return FALSE;
  const UCHAR* id = adapter->DeviceId;
  CMV_FILE_ENTRY info0{{'I', 'N', 'F', 'O', '\0'}, 0, velarion::core::LoadBe32(id)};
  CMV_FILE_ENTRY info1{{'I', 'N', 'F', 'O', '\0'}, 1, static_cast<ULONG>(id[4]) << 24};
  files.CmvEntries[files.CmvEntryCount++] = info0;
  files.CmvEntries[files.CmvEntryCount++] = info1;
  return TRUE;
}

void CfgReadAdslConfigFile(ATMUSB_ADAPTER* adapter) {
  ULONG length = 0;
  WithFileText("cvldsl.cfg", &length,
               [&](const UCHAR* text, ULONG n) { (void)CfgParseAdslConfigFile(text, n, adapter); });
}

void CfgReadCmvFile(ATMUSB_ADAPTER* adapter, USHORT revision) {
  if (adapter->LineType != 10) return;
  DriverDataFiles& files = adapter->Files;
  NdisZeroMemory(files.CmvEntries, sizeof(files.CmvEntries));
  files.CmvEntryCount = 0;
  CHAR name[16];
  CfgCmvFileName(revision, name);
  auto parse = [&](const UCHAR* text, ULONG n) {
    // The INFO entries go in before the file's own, and only when a file has been read. A name
    // that did not open never got here, so the second attempt cannot add them twice.
    if (files.ConfigFlags & kConfigFlagInfoEntries) (void)CfgAddInfoCmvs(adapter);
    (void)CfgParseCmvFile(text, n, adapter);
  };
  FileText result = WithFileText(name, &files.FileLength, parse);
  // Revision 0's own name is already the generic one.
  if (result == FileText::NotOpened && revision != 0) result = WithFileText(kGenericCmvFileName, &files.FileLength, parse);
  if (result == FileText::NotOpened) return;
  // The file counts as found even when it could not be read or a line was refused.
  adapter->Flags |= kAdapterFlagCmvFileFound;
  if (result == FileText::Unreadable) adapter->Status |= kAdapterStatusCmvFileUnreadable;
}

BOOLEAN CfgResolveDspBootChoice(ATMUSB_ADAPTER* adapter, USHORT revision) {
  switch (adapter->Files.ConfigFlags & kConfigFlagBootChoiceMask) {
    case kConfigBootIdma: adapter->IDMABoot = 1; break;
    // Revision 0x6012 masks to 0x6000 and gives 0; 0x5012 gives 1. A choice not listed leaves
    // IDMABoot as it was.
    case kConfigBootIdmaUnlessGroup6: adapter->IDMABoot = (revision & 0xF000) == 0x6000 ? 0 : 1; break;
    case kConfigBootNoIdma: adapter->IDMABoot = 0; break;
    default: break;
  }
  return adapter->IDMABoot != 0;
}
