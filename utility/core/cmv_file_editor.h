#pragma once

// The CMV file editor: sets one CMV variable (group, address, value, with a mask of the bits to
// change) in the CMV text file the driver configures the modem's DSP from, keeping every other
// line. The modem model uses it to change the ADSL standard the modem trains with.

#include <string>

#include "platform/win32/windows.h"

// Results beyond the device operations' codes.
inline constexpr int kCmvFileUnopened = 12;   // the file does not open for reading or writing
inline constexpr int kCmvFileMalformed = 13;  // a "CW" line is malformed, or the file too big

// The editor's limits: lines held, and characters of a line with its line end.
inline constexpr std::size_t kCmvFileMaxLines = 500;
inline constexpr std::size_t kCmvFileMaxLineLength = 255;

// OPTN 4 := value, only bits 0x33 changed, in the file the driver reads for the modem's
// revision (or the generic file when that one is missing). 3 when the driver does not
// answer; 12 when neither file is there.
int CvlWriteUserSelectedAdslStandard(DWORD value);
// The general edit. 0 done (also when nothing needed to change), 5 a group that is not four
// letters, 12, or 13 with nothing written.
int CvlUpdateCmvFile(const char* path, const char* group, int address, DWORD value, DWORD mask);
// Rewrites the file from the held lines through a temporary file renamed over it, so a failed
// write leaves the old file. 0, or 12.
int CvlWriteCmvFileLines(const char* path, int line_count, const std::string* lines);

namespace velarion::utility {

// The edit on a file's text, without the file: 0 with *rewritten set when the text changes
// (and *changed true), or the result code. For the fuzz target and the file routine alike.
int EditCmvText(const std::string& text, const char* group, int address, DWORD value, DWORD mask,
                std::string* rewritten, bool* changed);

}  // namespace velarion::utility
