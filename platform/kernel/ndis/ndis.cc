/*
 * Carries out the NDIS calls of a miniport driver against the current NdisHost. A call that takes
 * a handle first turns it into the host's object through Adapter, Find or the object table. The
 * work then goes to the registry, the drive, the executor, the pool or the host itself.
 * Configurations, files and descriptor pools live in the host's object tables under the driver
 * that made them, from their open or allocate call until the matching close or free. Calls with a
 * status result mostly store a failure and empty results first and overwrite them at the end, so
 * an early return leaves the caller with a plain failure.
 */
#include "platform/kernel/ndis/ndis.h"

#include <chrono>
#include <fstream>
#include <limits>
#include <new>

#include "platform/core/machine.h"
#include "platform/core/registry.h"
#include "platform/core/registry_api.h"
#include "platform/kernel/executor.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/ndis/ndis_internal.h"
#include "platform/kernel/ndis/ndis_wan.h"
#include "platform/kernel/verifier.h"

using velarion::kernel::Kernel;
using velarion::kernel::NdisAdapter;
using velarion::kernel::NdisHost;
namespace violation = velarion::kernel::violation;

namespace velarion::kernel {

// Reads the whole text as one unsigned number; a sign, a blank or any other stray character makes
// it fail instead of ending the number. The 0x prefix is optional and accepted only for hex, so
// "0x1F" and "1F" both give 31 with hex set, while "0x1F" without it fails at the x.
std::optional<ULONG> ParseNdisInteger(std::string_view text, bool hex) {
  if (hex && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  // Tested after the prefix is removed, so a bare "0x" is refused as well as an empty text.
  if (text.empty()) return std::nullopt;
  const std::uint64_t base = hex ? 16 : 10;
  std::uint64_t value = 0;
  for (char c : text) {
    std::uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is: before a
    // step it is at most 0xFFFFFFFF, and times 16 plus 15 still fits. "4294967295" passes and
    // "4294967296" does not.
    if (value > std::numeric_limits<ULONG>::max()) return std::nullopt;
  }
  return static_cast<ULONG>(value);
}

}  // namespace velarion::kernel

namespace {

// Gives the current host, or reports the call by name and returns null. Once this, Adapter or Find
// has succeeded, callers use NdisHost::CurrentOrNull() without testing it again.
NdisHost* Host(std::string_view call) {
  NdisHost* host = NdisHost::CurrentOrNull();
  if (host == nullptr) {
    Kernel::Current().verifier().Report(violation::kNdisHandle, std::string(call) + " with no NDIS host");
  }
  return host;
}

NdisAdapter* Adapter(NDIS_HANDLE handle, std::string_view call) {
  NdisHost* host = Host(call);
  return host ? host->FindAdapter(handle, call) : nullptr;
}

void ReportBadHandle(std::string_view call, const void* handle) {
  Kernel::Current().verifier().Report(violation::kNdisHandle,
                                      std::string(call) + " given a handle it never gave out (" +
                                          std::to_string(reinterpret_cast<std::uintptr_t>(handle)) + ")");
}

template <typename T>
T* Find(velarion::kernel::NdisObjects::Table<T> velarion::kernel::NdisObjects::*table, const void* handle,
        std::string_view call) {
  // The table is chosen by a pointer to member, so one lookup serves configurations, files and
  // both kinds of pool. A handle is looked up only in the table named by the caller, so a file
  // handle passed to a configuration call is not searched for among the files.
  NdisHost* host = Host(call);
  if (host == nullptr) return nullptr;
  T* object = host->objects().Find(host->objects().*table, handle);
  if (object == nullptr) ReportBadHandle(call, handle);
  return object;
}

// Needs at least four bytes, which the caller checks. Each byte goes through UCHAR first, since a
// plain char may be signed and a byte such as 0x80 would otherwise spread ones over the higher
// bits. The bytes 10 27 00 00 give 0x2710, which is 10000.
ULONG ReadLittleEndian32(const std::string& data) {
  return static_cast<ULONG>(static_cast<UCHAR>(data[0])) | static_cast<ULONG>(static_cast<UCHAR>(data[1])) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(data[2])) << 16 |
         static_cast<ULONG>(static_cast<UCHAR>(data[3])) << 24;
}

// A REG_SZ's bytes without the terminator the writer may have stored with it.
std::string_view RegistryText(const std::string& data) {
  // The view points into the caller's string and must not outlive it. More than one trailing zero
  // is dropped, and a text of nothing but zeros becomes empty.
  std::string_view text(data);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

}  // namespace

// ---- The adapter ----

void NdisMSetAttributesEx(NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE miniport_adapter_context, UINT,
                          ULONG attribute_flags, NDIS_INTERFACE_TYPE) {
  NdisAdapter* adapter = Adapter(miniport_adapter_handle, "NdisMSetAttributesEx");
  if (adapter == nullptr) return;
  // The context is the driver's own pointer and is stored as it is. The two unnamed parameters
  // have no effect here.
  adapter->context = miniport_adapter_context;
  adapter->attribute_flags = attribute_flags;
  adapter->attributes_set = true;
}

void NdisMGetDeviceProperty(NDIS_HANDLE miniport_adapter_handle, PDEVICE_OBJECT* physical_device_object,
                            PDEVICE_OBJECT* functional_device_object, PDEVICE_OBJECT* next_device_object,
                            PCM_RESOURCE_LIST* allocated_resources,
                            PCM_RESOURCE_LIST* allocated_resources_translated) {
  NdisAdapter* adapter = Adapter(miniport_adapter_handle, "NdisMGetDeviceProperty");
  // Each result is optional, and a driver passes null for those it does not want. With a bad
  // handle the requested ones are still written, as null, so the driver does not read stale
  // pointers. Both resource lists are reported as null for a good handle too.
  if (physical_device_object) *physical_device_object = adapter ? adapter->pdo : nullptr;
  if (functional_device_object) *functional_device_object = adapter ? adapter->fdo : nullptr;
  if (next_device_object) *next_device_object = adapter ? adapter->next : nullptr;
  if (allocated_resources) *allocated_resources = nullptr;
  if (allocated_resources_translated) *allocated_resources_translated = nullptr;
}

void NdisMRegisterAdapterShutdownHandler(NDIS_HANDLE miniport_handle, PVOID shutdown_context,
                                         ADAPTER_SHUTDOWN_HANDLER shutdown_handler) {
  NdisAdapter* adapter = Adapter(miniport_handle, "NdisMRegisterAdapterShutdownHandler");
  if (adapter == nullptr) return;
  // One handler is kept for each adapter, so registering again replaces the earlier handler
  // together with its context.
  adapter->shutdown_handler = shutdown_handler;
  adapter->shutdown_context = shutdown_context;
}

void NdisMDeregisterAdapterShutdownHandler(NDIS_HANDLE miniport_handle) {
  NdisAdapter* adapter = Adapter(miniport_handle, "NdisMDeregisterAdapterShutdownHandler");
  if (adapter == nullptr) return;
  adapter->shutdown_handler = nullptr;
  adapter->shutdown_context = nullptr;
}

// ---- Configuration ----

void NdisOpenConfiguration(PNDIS_STATUS status, PNDIS_HANDLE configuration_handle,
                           NDIS_HANDLE wrapper_configuration_context) {
  *status = NDIS_STATUS_FAILURE;
  *configuration_handle = nullptr;
  // The wrapper context a driver passes here has to be an adapter handle, since it is resolved
  // like one.
  NdisAdapter* adapter = Adapter(wrapper_configuration_context, "NdisOpenConfiguration");
  if (adapter == nullptr) return;
  NdisHost& host = *NdisHost::CurrentOrNull();
  std::string_view path = host.driver_key();
  // The first part of the path names the root key and the rest is opened beneath it: a path A\B\C
  // splits into root A and subkey B\C. Without a backslash, substr takes the whole path as the
  // root, and that key is used directly.
  std::size_t separator = path.find('\\');
  std::optional<velarion::core::OpenedKey> root = velarion::core::Registry::Root(path.substr(0, separator));
  if (!root) return;
  auto configuration = std::make_unique<velarion::kernel::NdisConfiguration>();
  velarion::core::Registry& registry = host.kernel().machine().registry();
  if (separator == std::string_view::npos) {
    configuration->key = *root;
  } else if (registry.OpenKey(*root, path.substr(separator + 1), KEY_READ, configuration->key) != ERROR_SUCCESS) {
    return;
  }
  *configuration_handle = host.objects().Add(host.objects().configurations, adapter->driver, std::move(configuration));
  *status = NDIS_STATUS_SUCCESS;
}

void NdisReadConfiguration(PNDIS_STATUS status, PNDIS_CONFIGURATION_PARAMETER* parameter_value,
                           NDIS_HANDLE configuration_handle, PNDIS_STRING keyword,
                           NDIS_PARAMETER_TYPE parameter_type) {
  *status = NDIS_STATUS_FAILURE;
  *parameter_value = nullptr;
  // Looks the keyword up under the configuration's key and converts the value to the type the
  // driver asks for. The parameter handed back, and the text it may point to, are stored in the
  // configuration object, so the driver must be done with them before it calls
  // NdisCloseConfiguration.
  auto* configuration = Find(&velarion::kernel::NdisObjects::configurations, configuration_handle,
                             "NdisReadConfiguration");
  if (configuration == nullptr || keyword == nullptr) return;
  DWORD type = REG_NONE;
  std::string data;
  if (NdisHost::CurrentOrNull()->kernel().machine().registry().QueryValue(
          configuration->key, velarion::kernel::ToUtf8(*keyword), type, data) != ERROR_SUCCESS) {
    return;
  }
  NDIS_CONFIGURATION_PARAMETER parameter{};
  if (type == REG_DWORD) {
    if (data.size() != 4) return;
    // A stored number comes back as a number even when a string was asked for, so ParameterType
    // tells the driver which member of ParameterData to read. Only the hex type is kept as asked;
    // any other request becomes NdisParameterInteger.
    parameter.ParameterType = parameter_type == NdisParameterHexInteger ? NdisParameterHexInteger : NdisParameterInteger;
    parameter.ParameterData.IntegerData = ReadLittleEndian32(data);
  } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::string_view text = RegistryText(data);
    if (parameter_type == NdisParameterInteger || parameter_type == NdisParameterHexInteger) {
      // Text is parsed in the base the driver asks for, so the same value "10" reads as 10 for an
      // integer and as 16 for a hex integer.
      std::optional<ULONG> value =
          velarion::kernel::ParseNdisInteger(text, parameter_type == NdisParameterHexInteger);
      if (!value) return;
      parameter.ParameterType = parameter_type;
      parameter.ParameterData.IntegerData = *value;
    } else if (parameter_type == NdisParameterString) {
      std::u16string& stored = configuration->strings.emplace_back(velarion::kernel::ToUtf16(text));
      // Length and MaximumLength are 16-bit byte counts, and the terminator has to fit as well.
      // The longest text accepted is 32766 units: 65532 bytes plus 2 make 65534, while one unit
      // more makes 65536.
      if (stored.size() * sizeof(WCHAR) + sizeof(WCHAR) > std::numeric_limits<USHORT>::max()) return;
      parameter.ParameterType = NdisParameterString;
      parameter.ParameterData.StringData.Length = static_cast<USHORT>(stored.size() * sizeof(WCHAR));
      parameter.ParameterData.StringData.MaximumLength =
          static_cast<USHORT>(parameter.ParameterData.StringData.Length + sizeof(WCHAR));
      parameter.ParameterData.StringData.Buffer = stored.data();
    } else {
      return;
    }
  } else {
    return;
  }
  *parameter_value = &configuration->parameters.emplace_back(parameter);
  *status = NDIS_STATUS_SUCCESS;
}

void NdisReadNetworkAddress(PNDIS_STATUS status, PVOID* network_address, PUINT network_address_length,
                            NDIS_HANDLE configuration_handle) {
  *status = NDIS_STATUS_FAILURE;
  *network_address = nullptr;
  *network_address_length = 0;
  // Reads an address override from the value NetworkAddress. The result points into the
  // configuration object, so a driver has to copy it before closing the handle. A missing value, a
  // type other than REG_SZ or a malformed text all give the same failure.
  auto* configuration = Find(&velarion::kernel::NdisObjects::configurations, configuration_handle,
                             "NdisReadNetworkAddress");
  if (configuration == nullptr) return;
  DWORD type = REG_NONE;
  std::string data;
  if (NdisHost::CurrentOrNull()->kernel().machine().registry().QueryValue(configuration->key, "NetworkAddress",
                                                                          type, data) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return;
  }
  std::string digits;
  for (char c : RegistryText(data)) {
    // Separators are dropped wherever they stand, so "02-00-00-00-00-01" and "020000000001" both
    // leave the twelve digits needed for six bytes.
    if (c != '-' && c != ':') digits += c;
  }
  if (digits.size() != 12) return;
  std::array<UCHAR, 6> address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    // Each pair is parsed as hex, and the prefix rule lets no odd pair through: "0x" loses its
    // prefix, is then empty and fails.
    std::optional<ULONG> byte = velarion::kernel::ParseNdisInteger(std::string_view(digits).substr(2 * i, 2), true);
    if (!byte) return;
    address[i] = static_cast<UCHAR>(*byte);
  }
  *network_address = configuration->addresses.emplace_back(address).data();
  *network_address_length = 6;
  *status = NDIS_STATUS_SUCCESS;
}

void NdisCloseConfiguration(NDIS_HANDLE configuration_handle) {
  NdisHost* host = Host("NdisCloseConfiguration");
  if (host == nullptr) return;
  // Take removes the entry from the table, so closing the same handle a second time finds nothing
  // and is reported.
  if (!host->objects().Take(host->objects().configurations, configuration_handle)) {
    ReportBadHandle("NdisCloseConfiguration", configuration_handle);
  }
}

// ---- Files ----

void NdisOpenFile(PNDIS_STATUS status, PNDIS_HANDLE file_handle, PUINT file_length, PNDIS_STRING file_name,
                  NDIS_PHYSICAL_ADDRESS) {
  *status = NDIS_STATUS_FILE_NOT_FOUND;
  *file_handle = nullptr;
  *file_length = 0;
  NdisHost* host = Host("NdisOpenFile");
  if (host == nullptr || file_name == nullptr) return;
  velarion::core::Machine& machine = host->kernel().machine();
  std::string name = velarion::kernel::ToUtf8(*file_name);
  velarion::core::Drive::Resolved resolved;
  // The name is taken relative to the machine's drivers directory. An empty name, a path that does
  // not resolve, a missing file and a directory all leave NDIS_STATUS_FILE_NOT_FOUND in place.
  if (name.empty() ||
      machine.drive().Resolve(machine.os().drivers_directory() + "\\" + name, resolved) != ERROR_SUCCESS ||
      !resolved.exists || !std::filesystem::is_regular_file(resolved.host)) {
    return;
  }
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(resolved.host, error);
  if (error) return;
  // Tested before the resize, so a file larger than the pool's largest block is refused without
  // memory being taken for it.
  if (size > velarion::kernel::Pool::kLargestBlock) {
    *status = NDIS_STATUS_RESOURCES;
    return;
  }
  auto file = std::make_unique<velarion::kernel::NdisFile>();
  file->name = resolved.windows;
  file->data.resize(static_cast<std::size_t>(size));
  std::ifstream in(resolved.host, std::ios::binary);
  // The whole file is read now, so a later NdisMapFile needs no I/O. A stream that did not open or
  // that ends early fails here, and the unique_ptr releases the half-filled object.
  if (!in.read(reinterpret_cast<char*>(file->data.data()), static_cast<std::streamsize>(size))) {
    *status = NDIS_STATUS_FAILURE;
    return;
  }
  *file_length = static_cast<UINT>(size);
  // This call receives no adapter handle, so the owner is the host's driver block; the descriptor
  // pools further down do the same.
  const void* owner = host->driver_block();
  *file_handle = host->objects().Add(host->objects().files, owner, std::move(file));
  *status = NDIS_STATUS_SUCCESS;
}

void NdisMapFile(PNDIS_STATUS status, PVOID* mapped_buffer, NDIS_HANDLE file_handle) {
  *status = NDIS_STATUS_FAILURE;
  *mapped_buffer = nullptr;
  auto* file = Find(&velarion::kernel::NdisObjects::files, file_handle, "NdisMapFile");
  // A file can be mapped once at a time: a second call fails until NdisUnmapFile clears the flag.
  // The driver gets the file's own bytes, not a copy, so what it writes there is still present at
  // the next mapping.
  if (file == nullptr || file->mapped) return;
  file->mapped = true;
  *mapped_buffer = file->data.data();
  *status = NDIS_STATUS_SUCCESS;
}

void NdisUnmapFile(NDIS_HANDLE file_handle) {
  auto* file = Find(&velarion::kernel::NdisObjects::files, file_handle, "NdisUnmapFile");
  if (file != nullptr) file->mapped = false;
}

void NdisCloseFile(NDIS_HANDLE file_handle) {
  NdisHost* host = Host("NdisCloseFile");
  if (host == nullptr) return;
  if (!host->objects().Take(host->objects().files, file_handle)) ReportBadHandle("NdisCloseFile", file_handle);
}

// ---- Timers ----

namespace {
constexpr ULONG kTimerSignature = 0x6D54644E;  // "NdTm"

bool CheckTimer(PNDIS_MINIPORT_TIMER timer, std::string_view call, const velarion::kernel::CallSite& where) {
  // Needs readable storage when the pointer is not null, because the signature is read from the
  // timer itself. That field is what tells a timer set up by NdisMInitializeTimer from raw memory.
  if (timer != nullptr && timer->Signature == kTimerSignature) return true;
  Kernel::Current().verifier().Report(violation::kUninitialisedObject,
                                      std::string(call) + " of a timer never initialised, at " +
                                          velarion::kernel::Where(where));
  return false;
}
}  // namespace

void NdisMInitializeTimer(PNDIS_MINIPORT_TIMER timer, NDIS_HANDLE miniport_adapter_handle,
                          PNDIS_TIMER_FUNCTION timer_function, PVOID function_context, velarion::kernel::CallSite) {
  // With a bad adapter handle the timer is left untouched, signature included, so fresh storage is
  // still reported as uninitialised when NdisMSetTimer gets it.
  if (Adapter(miniport_adapter_handle, "NdisMInitializeTimer") == nullptr) return;
  timer->MiniportTimerFunction = timer_function;
  timer->MiniportTimerContext = function_context;
  timer->Miniport = miniport_adapter_handle;
  timer->Signature = kTimerSignature;
}

void NdisMSetTimer(PNDIS_MINIPORT_TIMER timer, UINT milliseconds_to_delay, velarion::kernel::CallSite where) {
  if (!CheckTimer(timer, "NdisMSetTimer", where)) return;
  NdisAdapter* adapter = Adapter(timer->Miniport, "NdisMSetTimer");
  if (adapter == nullptr) return;
  // The routine and its context are taken now: the timer's storage may be gone (freed with a
  // halted adapter's record) by the time it comes due, and then the routine does not run.
  PNDIS_TIMER_FUNCTION routine = timer->MiniportTimerFunction;
  PVOID context = timer->MiniportTimerContext;
  // What a thread queues belongs to its current owner, so the timer is queued in the adapter's
  // name whatever code is calling.
  velarion::kernel::ScopedOwner owner(adapter);
  // The timer's address identifies it to the executor, and NdisMCancelTimer passes the same
  // address. The routine gets the driver's context as its second argument and null for the other
  // three.
  Kernel::Current().executor().SetTimer(
      timer, std::chrono::milliseconds(milliseconds_to_delay),
      [routine, context] { routine(nullptr, context, nullptr, nullptr); },
      velarion::kernel::CallbackName("NDIS timer set", where));
}

void NdisMCancelTimer(PNDIS_MINIPORT_TIMER timer, PBOOLEAN timer_cancelled, velarion::kernel::CallSite where) {
  *timer_cancelled = FALSE;
  // The result is already FALSE here, so a timer that was never initialised reads as not
  // cancelled.
  if (!CheckTimer(timer, "NdisMCancelTimer", where)) return;
  *timer_cancelled = Kernel::Current().executor().CancelTimer(timer) ? TRUE : FALSE;
}

// ---- Memory, locks and time ----

NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* virtual_address, UINT length, ULONG tag, velarion::kernel::CallSite where) {
  *virtual_address = Kernel::Current().pool().Allocate(length, tag, where);
  return *virtual_address ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

void NdisFreeMemory(PVOID virtual_address, UINT length, UINT, velarion::kernel::CallSite where) {
  // The driver names no tag when it frees, so none is passed on; the length it gives goes to the
  // pool along with the call site.
  Kernel::Current().pool().Free(virtual_address, std::nullopt, length, where);
}

void NdisAllocateSpinLock(PNDIS_SPIN_LOCK lock) {
  KeInitializeSpinLock(&lock->SpinLock);
  lock->OldIrql = PASSIVE_LEVEL;
}

// Nothing to give back: the lock lies in the driver's own storage, and NdisAllocateSpinLock only
// sets its fields.
void NdisFreeSpinLock(PNDIS_SPIN_LOCK) {}

void NdisStallExecution(UINT microseconds_to_stall) { KeStallExecutionProcessor(microseconds_to_stall); }

void NdisMSleep(ULONG microseconds_to_sleep, velarion::kernel::CallSite where) {
  LARGE_INTEGER interval;
  // A negative interval is relative to now and counts units of 100 ns, ten to a microsecond, so
  // 1000 microseconds become -10000. The cast comes before the product is formed, which keeps long
  // sleeps from wrapping in 32 bits.
  interval.QuadPart = -10 * static_cast<LONGLONG>(microseconds_to_sleep);
  KeDelayExecutionThread(KernelMode, FALSE, &interval, where);
}

void NdisGetCurrentSystemTime(PLARGE_INTEGER system_time) { KeQuerySystemTime(system_time); }

// ---- Packets and buffers ----

namespace {

// A pool freed while it still has descriptors taken loses them; the driver's fault.
template <typename Pool, typename Map>
void FreePool(velarion::kernel::NdisObjects::Table<Pool> velarion::kernel::NdisObjects::*table, Map Pool::*taken,
              NDIS_HANDLE pool_handle, std::string_view call, std::string_view what) {
  NdisHost* host = Host(call);
  if (host == nullptr) return;
  // The pool leaves the table first, so its handle is dead from here on whether or not descriptors
  // are outstanding. The pool object stays alive in this variable, which lets the count below
  // still be read.
  auto pool = host->objects().Take(host->objects().*table, pool_handle);
  if (!pool) return ReportBadHandle(call, pool_handle);
  if (!((*pool).*taken).empty()) {
    host->kernel().verifier().Report(violation::kNdisPool, std::string(what) + " pool freed with " +
                                                              std::to_string(((*pool).*taken).size()) +
                                                              " still taken");
  }
}

// The descriptor is found among the pools by its address alone: a descriptor freed twice is
// freed memory, so nothing in it (its pool field) can be read.
template <typename Pool, typename Map>
void FreeDescriptor(velarion::kernel::NdisObjects::Table<Pool> velarion::kernel::NdisObjects::*table,
                    Map Pool::*taken, const void* descriptor, std::string_view call) {
  NdisHost* host = Host(call);
  if (host == nullptr || descriptor == nullptr) return;
  velarion::kernel::NdisObjects& objects = host->objects();
  // The const is cast away only to match the map's key type; the key is compared as an address and
  // nothing is read through it.
  auto key = static_cast<typename Map::key_type>(const_cast<void*>(descriptor));
  {
    velarion::core::LockGuard guard(objects.lock_);
    // Walks the live pools of this kind under the lock that the allocating calls also hold.
    // Erasing the entry frees the descriptor's storage and makes room in its pool for another one.
    for (auto& [address, entry] : (objects.*table).live) {
      if (((*entry.second).*taken).erase(key) == 1) return;
    }
  }
  // Reported once the guard's scope has ended, so the verifier is not called with the object lock
  // held.
  host->kernel().verifier().Report(violation::kNdisPool, std::string(call) + " of a descriptor no pool gave out");
}

}  // namespace


void NdisAllocatePacketPool(PNDIS_STATUS status, PNDIS_HANDLE pool_handle, UINT number_of_descriptors,
                            UINT protocol_reserved_length) {
  *status = NDIS_STATUS_RESOURCES;
  *pool_handle = nullptr;
  NdisHost* host = Host("NdisAllocatePacketPool");
  // The reserved length is added to the size of each packet, so it is bounded here; 0x10000 itself
  // is still accepted.
  if (host == nullptr || protocol_reserved_length > 0x10000) return;
  auto pool = std::make_unique<velarion::kernel::NdisPacketPool>();
  pool->capacity = number_of_descriptors;
  pool->protocol_reserved = protocol_reserved_length;
  *pool_handle = host->objects().Add(host->objects().packet_pools, host->driver_block(), std::move(pool));
  *status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacketPool(NDIS_HANDLE pool_handle) {
  FreePool(&velarion::kernel::NdisObjects::packet_pools, &velarion::kernel::NdisPacketPool::packets, pool_handle,
           "NdisFreePacketPool", "packet");
}

void NdisAllocatePacket(PNDIS_STATUS status, PNDIS_PACKET* packet, NDIS_HANDLE pool_handle) {
  *status = NDIS_STATUS_RESOURCES;
  *packet = nullptr;
  auto* pool = Find(&velarion::kernel::NdisObjects::packet_pools, pool_handle, "NdisAllocatePacket");
  if (pool == nullptr) return;
  velarion::kernel::NdisObjects& objects = NdisHost::CurrentOrNull()->objects();
  {
    velarion::core::LockGuard guard(objects.lock_);
    // The capacity limits the packets taken at one time, not the total handed out, so freeing one
    // lets the next allocation succeed. A pool made for 0 descriptors gives out none.
    if (pool->packets.size() >= pool->capacity) return;
    // The protocol's reserved bytes share one block with the packet: with 16 reserved, the block
    // is 16 bytes longer than NDIS_PACKET.
    std::size_t size = sizeof(NDIS_PACKET) + pool->protocol_reserved;
    auto storage = std::make_unique<std::byte[]>(size);  // zeroed
    auto* taken = new (storage.get()) NDIS_PACKET{};
    taken->Private.Pool = pool_handle;
    // The map owns the storage and is keyed by the packet's address, which is all that
    // NdisFreePacket has to go by.
    pool->packets.emplace(taken, std::move(storage));
    *packet = taken;
  }
  *status = NDIS_STATUS_SUCCESS;
}

void NdisFreePacket(PNDIS_PACKET packet) {
  FreeDescriptor(&velarion::kernel::NdisObjects::packet_pools, &velarion::kernel::NdisPacketPool::packets,
                 packet, "NdisFreePacket");
}

void NdisAllocateBufferPool(PNDIS_STATUS status, PNDIS_HANDLE pool_handle, UINT number_of_descriptors) {
  *status = NDIS_STATUS_RESOURCES;
  *pool_handle = nullptr;
  NdisHost* host = Host("NdisAllocateBufferPool");
  if (host == nullptr) return;
  auto pool = std::make_unique<velarion::kernel::NdisBufferPool>();
  pool->capacity = number_of_descriptors;
  *pool_handle = host->objects().Add(host->objects().buffer_pools, host->driver_block(), std::move(pool));
  *status = NDIS_STATUS_SUCCESS;
}

void NdisFreeBufferPool(NDIS_HANDLE pool_handle) {
  FreePool(&velarion::kernel::NdisObjects::buffer_pools, &velarion::kernel::NdisBufferPool::buffers, pool_handle,
           "NdisFreeBufferPool", "buffer");
}

void NdisAllocateBuffer(PNDIS_STATUS status, PNDIS_BUFFER* buffer, NDIS_HANDLE pool_handle, PVOID virtual_address,
                        UINT length) {
  *status = NDIS_STATUS_RESOURCES;
  *buffer = nullptr;
  auto* pool = Find(&velarion::kernel::NdisObjects::buffer_pools, pool_handle, "NdisAllocateBuffer");
  if (pool == nullptr) return;
  velarion::core::LockGuard guard(NdisHost::CurrentOrNull()->objects().lock_);
  if (pool->buffers.size() >= pool->capacity) return;
  // The descriptor only notes the address and length of the driver's memory; it does not own that
  // memory, and freeing the buffer leaves it alone. The link starts out null, so a new buffer is a
  // chain of one.
  auto taken = std::make_unique<NDIS_BUFFER>(NDIS_BUFFER{nullptr, virtual_address, length, pool_handle});
  *buffer = taken.get();
  // The address is read before the pointer is moved: std::move is only a cast, and the map's node
  // takes ownership inside emplace, after both arguments are formed.
  pool->buffers.emplace(taken.get(), std::move(taken));
  *status = NDIS_STATUS_SUCCESS;
}

void NdisFreeBuffer(PNDIS_BUFFER buffer) {
  FreeDescriptor(&velarion::kernel::NdisObjects::buffer_pools, &velarion::kernel::NdisBufferPool::buffers,
                 buffer, "NdisFreeBuffer");
}

namespace {
// Takes a chain of at least one buffer; null is not allowed. The chain must end in a null link, or
// the walk does not stop.
PNDIS_BUFFER LastOf(PNDIS_BUFFER buffer) {
  while (buffer->Next != nullptr) buffer = buffer->Next;
  return buffer;
}
}  // namespace

void NdisChainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER buffer) {
  // The argument may itself be a chain. Putting C, D in front of A, B links D to A and gives C, D,
  // A, B with the tail still at B. The old head has to be linked before Head is overwritten, or
  // the old buffers would be lost.
  PNDIS_BUFFER last = LastOf(buffer);
  last->Next = packet->Private.Head;
  packet->Private.Head = buffer;
  // Only an empty packet needs a tail here; otherwise the last buffer stays the same.
  if (packet->Private.Tail == nullptr) packet->Private.Tail = last;
  packet->Private.ValidCounts = FALSE;
}

void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer) {
  if (packet->Private.Tail != nullptr) {
    packet->Private.Tail->Next = buffer;
  } else {
    packet->Private.Head = buffer;
  }
  // The tail is the end of the added chain, not its first buffer; a later NdisChainBufferAtBack
  // would otherwise cut off the buffers behind the first.
  packet->Private.Tail = LastOf(buffer);
  packet->Private.ValidCounts = FALSE;
}

void NdisUnchainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER* buffer) {
  PNDIS_BUFFER tail = packet->Private.Tail;
  *buffer = tail;
  if (tail == nullptr) return;
  // A single buffer is both head and tail, so both are cleared and the packet is empty again.
  if (packet->Private.Head == tail) {
    packet->Private.Head = packet->Private.Tail = nullptr;
  } else {
    // The links run forward only, so the buffer before the tail is found by walking from the head.
    // This relies on Tail being reachable from Head, which the chaining calls maintain.
    PNDIS_BUFFER previous = packet->Private.Head;
    while (previous->Next != tail) previous = previous->Next;
    previous->Next = nullptr;
    packet->Private.Tail = previous;
  }
  // Cleared so that the buffer handed back can be chained to another packet as a chain of one.
  tail->Next = nullptr;
  packet->Private.ValidCounts = FALSE;
}

void NdisQueryPacket(PNDIS_PACKET packet, PUINT physical_buffer_count, PUINT buffer_count, PNDIS_BUFFER* first_buffer,
                     PUINT total_packet_length) {
  UINT count = 0;
  UINT total = 0;
  // Counts afresh on each call without consulting ValidCounts, so a buffer whose length was
  // changed while chained is counted right. Buffers of 14 and 100 bytes give a count of 2 and a
  // total of 114.
  for (PNDIS_BUFFER buffer = packet->Private.Head; buffer != nullptr; buffer = buffer->Next) {
    ++count;
    total += buffer->Length;
  }
  // Each buffer counts as one physical piece here, so both counts are the same number.
  packet->Private.Count = packet->Private.PhysicalCount = count;
  packet->Private.TotalLength = total;
  packet->Private.ValidCounts = TRUE;
  if (physical_buffer_count) *physical_buffer_count = count;
  if (buffer_count) *buffer_count = count;
  if (first_buffer) *first_buffer = packet->Private.Head;
  if (total_packet_length) *total_packet_length = total;
}

void NdisQueryBuffer(PNDIS_BUFFER buffer, PVOID* virtual_address, PUINT length) {
  if (virtual_address) *virtual_address = buffer->VirtualAddress;
  if (length) *length = buffer->Length;
}

void NdisGetNextBuffer(PNDIS_BUFFER current_buffer, PNDIS_BUFFER* next_buffer) { *next_buffer = current_buffer->Next; }

void NdisGetFirstBufferFromPacket(PNDIS_PACKET packet, PNDIS_BUFFER* first_buffer, PVOID* first_buffer_address,
                                  PUINT first_buffer_length, PUINT total_buffer_length) {
  PNDIS_BUFFER first = packet->Private.Head;
  *first_buffer = first;
  *first_buffer_address = first ? first->VirtualAddress : nullptr;
  *first_buffer_length = first ? first->Length : 0;
  // Done for the total, which may be null if the driver does not want it, but the packet's stored
  // counts are refreshed as well. The other three results are written without a test and must not
  // be null.
  NdisQueryPacket(packet, nullptr, nullptr, nullptr, total_buffer_length);
}

// ---- Indications and completions ----

void NdisMIndicateStatus(NDIS_HANDLE miniport_handle, NDIS_STATUS general_status, PVOID status_buffer,
                         UINT status_buffer_size) {
  NdisAdapter* adapter = Adapter(miniport_handle, "NdisMIndicateStatus");
  if (adapter == nullptr) return;
  std::span<std::byte> buffer;
  // A null buffer gives an empty span whatever size came with it, so the host does not see a
  // length without data.
  if (status_buffer != nullptr) buffer = {static_cast<std::byte*>(status_buffer), status_buffer_size};
  NdisHost::CurrentOrNull()->IndicateStatus(*adapter, general_status, buffer);
}

void NdisMIndicateStatusComplete(NDIS_HANDLE miniport_handle) {
  NdisAdapter* adapter = Adapter(miniport_handle, "NdisMIndicateStatusComplete");
  // The call carries no status of its own, so it is recorded as NDIS_STATUS_SUCCESS with an empty
  // buffer.
  if (adapter != nullptr) NdisHost::CurrentOrNull()->RecordStatus(*adapter, NDIS_STATUS_SUCCESS, {}, true);
}

void NdisMSendComplete(NDIS_HANDLE miniport_adapter_handle, PNDIS_PACKET packet, NDIS_STATUS status) {
  // The adapter only proves that the handle is good; the completion is matched by the packet
  // alone. NdisMWanSendComplete works the same way for WAN packets, and each passes its own name
  // along.
  if (Adapter(miniport_adapter_handle, "NdisMSendComplete") == nullptr) return;
  NdisHost::CurrentOrNull()->CompleteSend(packet, status, "NdisMSendComplete");
}

void NdisMWanSendComplete(NDIS_HANDLE miniport_adapter_handle, PNDIS_WAN_PACKET packet, NDIS_STATUS status) {
  if (Adapter(miniport_adapter_handle, "NdisMWanSendComplete") == nullptr) return;
  NdisHost::CurrentOrNull()->CompleteSend(packet, status, "NdisMWanSendComplete");
}

void NdisMWanIndicateReceive(PNDIS_STATUS status, NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE ndis_link_context,
                             PUCHAR packet, ULONG packet_size) {
  *status = NDIS_STATUS_FAILURE;
  if (Adapter(miniport_adapter_handle, "NdisMWanIndicateReceive") == nullptr) return;
  std::span<const std::byte> data;
  if (packet != nullptr) data = {reinterpret_cast<const std::byte*>(packet), packet_size};
  *status = NdisHost::CurrentOrNull()->IndicateWanReceive(ndis_link_context, data);
}

void NdisMWanIndicateReceiveComplete(NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE ndis_link_context) {
  if (Adapter(miniport_adapter_handle, "NdisMWanIndicateReceiveComplete") == nullptr) return;
  NdisHost::CurrentOrNull()->IndicateWanReceiveComplete(ndis_link_context);
}

void NdisMEthIndicateReceive(NDIS_HANDLE miniport_adapter_handle, NDIS_HANDLE miniport_receive_context,
                             PVOID header_buffer, UINT header_buffer_size, PVOID lookahead_buffer,
                             UINT lookahead_buffer_size, UINT packet_size) {
  // The header and the lookahead stay two separate views of the driver's memory. The packet size
  // is passed on beside them, since the lookahead may hold only the front of the packet; the
  // receive context goes along for the same packet.
  NdisAdapter* adapter = Adapter(miniport_adapter_handle, "NdisMEthIndicateReceive");
  if (adapter == nullptr) return;
  std::span<const std::byte> header;
  std::span<const std::byte> lookahead;
  if (header_buffer != nullptr) header = {static_cast<const std::byte*>(header_buffer), header_buffer_size};
  if (lookahead_buffer != nullptr) lookahead = {static_cast<const std::byte*>(lookahead_buffer), lookahead_buffer_size};
  NdisHost::CurrentOrNull()->IndicateEthReceive(*adapter, miniport_receive_context, header, lookahead, packet_size);
}

void NdisMEthIndicateReceiveComplete(NDIS_HANDLE miniport_adapter_handle) {
  if (Adapter(miniport_adapter_handle, "NdisMEthIndicateReceiveComplete") == nullptr) return;
  NdisHost::CurrentOrNull()->IndicateEthReceiveComplete();
}

// ---- WAN handles ----

NDIS_WAN_HANDLE NdisMCreateWanHandle(NDIS_HANDLE miniport_adapter_handle, PVOID object) {
  NdisAdapter* adapter = Adapter(miniport_adapter_handle, "NdisMCreateWanHandle");
  if (adapter == nullptr) return 0;
  auto entry = std::make_shared<velarion::kernel::NdisWanObject>();
  entry->object = object;
  entry->owner = adapter->driver;
  // The machine's handle table holds the entry and gives back a ULONG that stands for the driver's
  // pointer. The value is also noted in the host's objects under the driver, and
  // NdisMCloseWanHandle needs both records. A bad adapter handle gives 0.
  ULONG value = Kernel::Current().machine().handles().Insert(entry);
  NdisHost::CurrentOrNull()->objects().AddWanHandle(value, adapter->driver);
  return value;
}

PVOID NdisMLookupWanHandle(NDIS_WAN_HANDLE handle) {
  NdisHost* host = NdisHost::CurrentOrNull();
  auto entry = Kernel::Current().machine().handles().Lookup<velarion::kernel::NdisWanObject>(handle);
  // A handle that is unknown, of another kind or made by another driver gives null without a
  // report, so a driver can use this call to test whether a late handle is still good.
  if (host == nullptr || entry == nullptr || entry->owner != host->driver_block()) return nullptr;
  return entry->object;
}

void NdisMCloseWanHandle(NDIS_WAN_HANDLE handle) {
  NdisHost* host = Host("NdisMCloseWanHandle");
  if (host == nullptr) return;
  // The lookup comes first, so a handle of another kind or another driver is turned away before a
  // record is changed. Removing it from the host's record then has to succeed too before the entry
  // leaves the machine's table.
  if (NdisMLookupWanHandle(handle) == nullptr || !host->objects().RemoveWanHandle(handle)) {
    Kernel::Current().verifier().Report(violation::kNdisHandle,
                                        "NdisMCloseWanHandle given a WAN handle that is not live (" +
                                            std::to_string(handle) + ")");
    return;
  }
  Kernel::Current().machine().handles().Remove(handle);
}
