/*
 * Counts network adapters and lists their descriptions for the installation script, reading them
 * through CNicTable. GetAllNICsCount returns the bare count, while CheckNicEx first asks
 * SystemCheckPasses, then has QueryNicRecords fill a buffer, and lastly WriteDescriptions joins
 * the text. Each query builds and starts its own table, so two queries in one call can see
 * different adapters.
 */
#include "setup/helpers/adapter_check.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "platform/core/registry_api.h"
#include "platform/win32/system.h"
#include "setup/helpers/tvxnicvw.h"
#include "utility/diag/nic_table.h"

namespace velarion::tvxnicvw {
namespace {

constexpr int kRecordSize = static_cast<int>(sizeof(NicRecord));
// Room for ten records at first.
constexpr int kFirstBufferSize = 10 * kRecordSize;
// Neither dial-up interfaces nor ones without a physical address.
constexpr int kUsableAdapters = 1;

// On Windows 2000 the interface tables mean something only once TCP/IP is installed.
bool SystemCheckPasses() {
  OSVERSIONINFO version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionEx(&version)) return false;
  // Only versions x.0 from 5 up go on to the registry check: 5.0 and 6.0 do, while 4.10 and 5.1
  // pass here.
  if (version.dwMajorVersion < 5 || version.dwMinorVersion != 0) return true;
  HKEY key = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Tcpip", &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The descriptions joined, whole pieces only, within the caller's buffer.
void WriteDescriptions(const std::vector<NicRecord>& records, int count, char* out) {
  std::size_t length = 0;
  out[0] = '\0';
  for (int i = 0; i < count; ++i) {
    const NicRecord& record = records[static_cast<std::size_t>(i)];
    std::string_view description(record.description, strnlen(record.description, sizeof record.description));
    if (description.empty()) continue;
    // The three extra characters are the "[;]" that follows each description, the last one too.
    std::size_t piece = description.size() + 3;
    // The 1 is for the closing NUL. Stopping here, not skipping, keeps a shorter later description
    // from taking the place of one that did not fit.
    if (length + piece + 1 > TVXNICVW_CHECK_NIC_EX_OUT_SIZE) break;
    std::memcpy(out + length, description.data(), description.size());
    std::memcpy(out + length + description.size(), "[;]", 3);
    length += piece;
    out[length] = '\0';
  }
}

}  // namespace

int QueryNicRecords(int flags, void* buffer, int size) {
  CNicTable table(NicTableOptions::AdapterCheck());
  if (table.Init() < 0) return -1;
  int count = table.EnumerateByFlags(flags);
  if (count <= 0) return 0;
  int needed = count * kRecordSize;
  // A buffer that is too small stays untouched, but the size needed is still returned, so the
  // caller can allocate and ask again.
  if (buffer != nullptr && size >= needed) table.GetRecords(static_cast<NicRecord*>(buffer), size / kRecordSize);
  return needed;
}

}  // namespace velarion::tvxnicvw

using velarion::tvxnicvw::QueryNicRecords;

extern "C" int GetAllNICsCount(int flags) {
  CNicTable table(NicTableOptions::AdapterCheck());
  if (table.Init() < 0) return -1;
  return table.EnumerateByFlags(flags);
}

extern "C" int CheckNicEx(char* out) {
  using velarion::tvxnicvw::kFirstBufferSize;
  using velarion::tvxnicvw::kRecordSize;
  if (!velarion::tvxnicvw::SystemCheckPasses()) return -1;
  std::vector<NicRecord> records(kFirstBufferSize / kRecordSize);
  int result = QueryNicRecords(velarion::tvxnicvw::kUsableAdapters, records.data(), kFirstBufferSize);
  if (result > kFirstBufferSize) {
    // Room for one record more than reported, in case an adapter appears between the queries: 12
    // records give 1104 bytes, so 1196 are offered.
    int size = (result / kRecordSize) * kRecordSize + kRecordSize;
    records.assign(static_cast<std::size_t>(size / kRecordSize), NicRecord{});
    result = QueryNicRecords(velarion::tvxnicvw::kUsableAdapters, records.data(), size);
    if (result > size) return result;
  }
  // The adapters may have gone between the two queries.
  if (result <= 0) return result;
  int count = result / kRecordSize;
  velarion::tvxnicvw::WriteDescriptions(records, count, out);
  return count;
}
