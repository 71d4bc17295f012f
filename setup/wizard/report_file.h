#pragma once

// The report file's rewrite for the report page: an empty line before every section header
// after the first, and the first section's "key=value" lines shown as "key value".

#include <string>
#include <string_view>

#include "platform/win32/win32_types.h"

namespace velarion::setupwiz {

// The new text: a "[" at offset j > 3 whose byte at j - 3 is neither CR nor LF gets CR LF
// before it; a "=" while exactly one "[" has been seen becomes a blank; every other byte is
// kept. Every "[" counts, also one inside a value (it only changes how the text shows). At most
// three times as long as the text.
std::string RewriteReport(std::string_view text);

// The file calls UpdateReportFile makes after reading the report, so that a test can make one
// of them fail; a null member, or null for the whole set, is the system's own call.
struct ReportFileCalls {
  BOOL (*write)(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPVOID overlapped) = nullptr;
  BOOL (*close)(HANDLE handle) = nullptr;
  BOOL (*replace)(LPCSTR existing, LPCSTR new_name, DWORD flags) = nullptr;
};
void SetReportFileCalls(const ReportFileCalls* calls);

}  // namespace velarion::setupwiz
