// Arbitrary registry values, of any type and content, under an adapter's Parameters key, read
// as Initialize reads them: both adapters' parameter tables through ReadRegistryParameterTable,
// and NdisReadNetworkAddress. Every row must end at its default or at a value inside its range
// (a 4-byte DWORD written in range is taken as it stands), and a network address is given back
// only for a string. Input: records of a row byte (a row of the WAN table, of the Ethernet
// table, or the network address), a type byte, a length byte and that many bytes of data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/files/registry_parameters.h"
#include "fuzz/fuzz_kernel.h"
#include "platform/core/byte_order.h"
#include "platform/core/registry.h"
#include "platform/core/registry_api.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "tests/support/wan_miniport.h"

namespace {

namespace kernel = velarion::kernel;
namespace core = velarion::core;

// The host takes this path whole, while the registry calls below open the root separately and need
// only the part after it.
constexpr char kKey[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RegistryFuzz\\Parameters";

struct Written {
  DWORD type;
  std::string data;
};
// What the current input has stored, by value name; a later record of the same name replaces the
// earlier one. CheckTable and Initialize judge the driver's results against it, so it must match
// the registry.
std::map<std::string, Written> g_written;

// Length counts bytes, not characters, hence the division. The cast keeps only the low byte of
// each character.
std::string Narrow(const NDIS_STRING& name) {
  std::string text;
  for (USHORT i = 0; i < name.Length / sizeof(WCHAR); ++i) text.push_back(static_cast<char>(name.Buffer[i]));
  return text;
}

// Reads the row's field out of the raw record by its offset and size, little-endian; a size other
// than 1 or 2 is read as four bytes.
ULONG Field(const UCHAR* record, const REGISTRY_PARAM_ENTRY& row) {
  switch (row.FieldSize) {
    case 1: return record[row.FieldOffset];
    case 2: return core::LoadLe16(record + row.FieldOffset);
    default: return core::LoadLe32(record + row.FieldOffset);
  }
}

void CheckTable(const REGISTRY_PARAM_ENTRY* table, ULONG rows, const UCHAR* record) {
  for (ULONG i = 0; i < rows; ++i) {
    const REGISTRY_PARAM_ENTRY& row = table[i];
    ULONG value = Field(record, row);
    // The largest value the field can hold: one byte gives (1 << 8) - 1 = 255. Four bytes need
    // their own case, because shifting a 32-bit value by 32 is undefined.
    ULONG width_max = row.FieldSize >= 4 ? 0xFFFFFFFFu : (1u << (8 * row.FieldSize)) - 1;
    ULONG narrow_default = row.Default & width_max;
    // The range is tested only where the field can hold Maximum, since a truncated value may fall
    // below Minimum. The default passes even if it lies outside the range.
    if (row.Maximum <= width_max && value != narrow_default && (value < row.Minimum || value > row.Maximum)) {
      std::abort();
    }
    // Values of another type or length get no exact expectation here, only the range test above.
    auto written = g_written.find(Narrow(row.Name));
    if (written == g_written.end()) {
      if (value != narrow_default) std::abort();
    } else if (written->second.type == REG_DWORD && written->second.data.size() == 4) {
      ULONG dword = core::LoadLe32(reinterpret_cast<const std::uint8_t*>(written->second.data.data()));
      // Both bounds are inclusive. With range 1 to 10 and default 5, a stored 10 stays 10 and 11
      // gives 5. The comparison then masks the result to the field's width.
      ULONG expected = dword >= row.Minimum && dword <= row.Maximum ? dword : row.Default;
      if (value != (expected & width_max)) std::abort();
    }
  }
}

// The checks run inside the miniport's initialization because the configuration handle is opened
// from the context passed in here.
NDIS_STATUS Initialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM mediums, UINT medium_count, NDIS_HANDLE handle,
                       NDIS_HANDLE configuration_context) {
  ATMUSB_INSTANCE* adapter = nullptr;
  NDIS_STATUS status = velarion::testing::StartWanAdapter(selected, mediums, medium_count, handle,
                                                          kernel::PoolTag("CVLn"), &adapter);
  if (status != NDIS_STATUS_SUCCESS) return status;
  NDIS_HANDLE configuration = nullptr;
  NdisOpenConfiguration(&status, &configuration, configuration_context);
  if (status != NDIS_STATUS_SUCCESS) std::abort();
  // The tables fill scratch records, not the live adapter, so arbitrary values never reach the
  // fields it runs with.
  auto wan = std::make_unique<ATMUSB_INSTANCE>();
  std::memset(wan.get(), 0, sizeof(ATMUSB_INSTANCE));
  ReadRegistryParameterTable(configuration, g_Rfc2364RegistryTable, g_Rfc2364RegistryTableSize, wan.get());
  CheckTable(g_Rfc2364RegistryTable, g_Rfc2364RegistryTableSize, reinterpret_cast<const UCHAR*>(wan.get()));
  auto lan = std::make_unique<ATMUSB_LAN_INSTANCE>();
  std::memset(lan.get(), 0, sizeof(ATMUSB_LAN_INSTANCE));
  ReadRegistryParameterTable(configuration, g_Rfc1483RegistryTable, g_Rfc1483RegistryTableSize, lan.get());
  CheckTable(g_Rfc1483RegistryTable, g_Rfc1483RegistryTableSize, reinterpret_cast<const UCHAR*>(lan.get()));

  // Cleared beforehand, so that the failure branch can tell that a refused read left no address or
  // length behind.
  PVOID address = nullptr;
  UINT length = 0;
  NdisReadNetworkAddress(&status, &address, &length, configuration);
  if (status == NDIS_STATUS_SUCCESS) {
    auto written = g_written.find("NetworkAddress");
    if (written == g_written.end() || written->second.type != REG_SZ || length != 6 || address == nullptr) std::abort();
  } else if (address != nullptr || length != 0) {
    std::abort();
  }
  NdisCloseConfiguration(configuration);
  g_Driver.Adapter = adapter;
  return NDIS_STATUS_SUCCESS;
}

// Gives back the adapter's memory and clears the global pointer that Initialize set, so the next
// input starts without an adapter.
void Halt(NDIS_HANDLE context) {
  NdisZeroMemory(context, sizeof(ATMUSB_INSTANCE));
  NdisFreeMemory(context, sizeof(ATMUSB_INSTANCE), 0);
  g_Driver.Adapter = nullptr;
}

NDIS_STATUS RefuseSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_FAILURE; }

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  return velarion::testing::RegisterWanMiniport(driver, registry_path,
                                                {.Initialize = Initialize, .Halt = Halt, .WanSend = RefuseSend});
}

// The row byte, modulo this list's size, picks the name. A name found in both tables would stand
// twice, and either position writes the same value.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (ULONG i = 0; i < g_Rfc2364RegistryTableSize; ++i) names.push_back(Narrow(g_Rfc2364RegistryTable[i].Name));
  for (ULONG i = 0; i < g_Rfc1483RegistryTableSize; ++i) names.push_back(Narrow(g_Rfc1483RegistryTable[i].Name));
  names.push_back("NetworkAddress");
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The kernel and its registry are built once and outlive each input, so values written by one
  // run stay until deleted.
  static fuzz_kernel::FuzzKernel standalone{"registry-parameters-fuzz"};
  static const std::vector<std::string> names = Names();
  core::Registry& registry = standalone.kernel().machine().registry();
  core::OpenedKey root = *core::Registry::Root("HKEY_LOCAL_MACHINE");
  // Drops "HKEY_LOCAL_MACHINE" and its backslash, 18 + 1 = 19 characters, as the root key is
  // already open.
  std::string path = std::string(kKey).substr(19);
  core::OpenedKey key;
  DWORD disposition = 0;
  if (registry.CreateKey(root, path, KEY_ALL_ACCESS, key, disposition) != ERROR_SUCCESS) std::abort();
  g_written.clear();
  while (size >= 3) {
    const std::string& name = names[data[0] % names.size()];
    DWORD type = data[1] % 12;
    // Clamped to the bytes left: with size 5 and a length byte of 200, the value gets 2 bytes and
    // size ends at 0.
    std::size_t length = std::min<std::size_t>(data[2], size - 3);
    std::string value(reinterpret_cast<const char*>(data + 3), length);
    data += 3 + length;
    size -= 3 + length;
    // Only accepted writes are recorded; after a refused one, any earlier value of that name stays
    // the expected one.
    if (registry.SetValue(key, name, type, value) == ERROR_SUCCESS) g_written[name] = {type, value};
  }
  {
    // The values must be in place before the device is added, since Initialize reads them. The
    // inner scope destroys the host before they are deleted.
    kernel::NdisHost host(kernel::Kernel::Current());
    host.SetDriverKey(kKey);
    if (host.LoadDriver("registryfuzz", Entry) != STATUS_SUCCESS || host.AddDevice() != STATUS_SUCCESS) std::abort();
    host.RemoveDevice(kernel::Removal::Orderly);
  }
  // Without this, the next input would find values missing from g_written, and CheckTable would
  // abort where it expects a default.
  for (const auto& [name, written] : g_written) registry.DeleteValue(key, name);
  return 0;
}
