#include "platform/shell/shell_path.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

bool Fits(HDC dc, const std::string& text, UINT width) {
  SIZE size{};
  GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx >= 0 && static_cast<UINT>(size.cx) <= width;
}

}  // namespace

BOOL PathCompactPath(HDC dc, LPSTR path, UINT width) {
  if (path == nullptr) return FALSE;
  std::string whole = path;
  if (Fits(dc, whole, width)) return TRUE;
  auto write = [&](const std::string& text) {
    // The result is never longer than the path it replaces.
    std::memcpy(path, text.c_str(), text.size() + 1);
    return TRUE;
  };
  std::size_t last = whole.find_last_of('\\');
  std::string file = last == std::string::npos ? whole : whole.substr(last + 1);
  if (last != std::string::npos && last > 0) {
    // The folders before the file name: the first (the drive) always stays; the others are
    // kept from the left as long as the whole still fits.
    std::vector<std::size_t> ends;
    for (std::size_t at = whole.find('\\'); at != std::string::npos && at < last; at = whole.find('\\', at + 1)) {
      ends.push_back(at);
    }
    for (std::size_t keep = ends.size(); keep-- > 0;) {
      std::string candidate = whole.substr(0, ends[keep] + 1) + "...\\" + file;
      if (candidate.size() < whole.size() && Fits(dc, candidate, width)) return write(candidate);
    }
  }
  if (last != std::string::npos) {
    std::string candidate = "...\\" + file;
    if (candidate.size() <= whole.size() && Fits(dc, candidate, width)) return write(candidate);
  }
  // The file name alone is too wide: as much of it as fits, then "...".
  if (whole.size() < 3) return FALSE;
  for (std::size_t length = std::min(file.size(), whole.size() - 3) + 1; length-- > 0;) {
    std::string candidate = file.substr(0, length) + "...";
    if (Fits(dc, candidate, width)) return write(candidate);
  }
  return FALSE;
}
