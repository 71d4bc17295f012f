#pragma once

// The NDIS layer's own records, shared by the driver-facing calls (ndis.cc) and the host
// (ndis_host.cc). Nothing here is part of what a driver sees.

#include <array>
#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/lock.h"
#include "platform/core/registry.h"
#include "platform/kernel/ndis/ndis.h"

namespace velarion::kernel {

struct NdisDriverBlock;

// One adapter: the miniport handle NDIS gives Initialize, and also its configuration context.
struct NdisAdapter {
  NdisDriverBlock* driver = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT fdo = nullptr;
  PDEVICE_OBJECT next = nullptr;
  NDIS_HANDLE context = nullptr;
  bool attributes_set = false;
  ULONG attribute_flags = 0;
  // From a successful Initialize to Halt; read by observers on other threads.
  std::atomic<bool> running = false;
  bool power_managed = false;
  ADAPTER_SHUTDOWN_HANDLER shutdown_handler = nullptr;
  PVOID shutdown_context = nullptr;
};

// What NdisMInitializeWrapper hands out as the wrapper handle: the driver's registration.
struct NdisDriverBlock {
  PDRIVER_OBJECT driver = nullptr;
  bool registered = false;
  bool terminated = false;
  bool wan = false;
  NDIS50_MINIPORT_CHARACTERISTICS characteristics{};
  std::vector<std::unique_ptr<NdisAdapter>> adapters;
};

struct NdisConfiguration {
  core::OpenedKey key;
  // Returned parameters, strings and addresses stay put until the close.
  std::deque<NDIS_CONFIGURATION_PARAMETER> parameters;
  std::deque<std::u16string> strings;
  std::deque<std::array<UCHAR, 6>> addresses;
};

struct NdisFile {
  std::string name;
  std::vector<std::byte> data;
  bool mapped = false;
};

struct NdisPacketPool {
  UINT capacity = 0;
  UINT protocol_reserved = 0;
  std::map<PNDIS_PACKET, std::unique_ptr<std::byte[]>> packets;
};

struct NdisBufferPool {
  UINT capacity = 0;
  std::map<PNDIS_BUFFER, std::unique_ptr<NDIS_BUFFER>> buffers;
};

// The objects the NDIS calls hand out by address, each with the driver it belongs to, so that
// an address that is not one of them is refused before it is used, and whatever a driver still
// holds at its unload is reported.
class NdisObjects {
 public:
  template <typename T>
  struct Table {
    std::map<const void*, std::pair<const void*, std::unique_ptr<T>>> live;
  };

  template <typename T>
  T* Add(Table<T>& table, const void* owner, std::unique_ptr<T> object) VEL_EXCLUDES(lock_) {
    core::LockGuard guard(lock_);
    T* raw = object.get();
    table.live[raw] = {owner, std::move(object)};
    return raw;
  }
  template <typename T>
  T* Find(Table<T>& table, const void* address) VEL_EXCLUDES(lock_) {
    core::LockGuard guard(lock_);
    auto it = table.live.find(address);
    return it == table.live.end() ? nullptr : it->second.second.get();
  }
  template <typename T>
  std::unique_ptr<T> Take(Table<T>& table, const void* address) VEL_EXCLUDES(lock_) {
    core::LockGuard guard(lock_);
    auto it = table.live.find(address);
    if (it == table.live.end()) return nullptr;
    std::unique_ptr<T> object = std::move(it->second.second);
    table.live.erase(it);
    return object;
  }
  // Removes what belongs to owner and returns how many there were.
  template <typename T>
  std::size_t Release(Table<T>& table, const void* owner) VEL_EXCLUDES(lock_) {
    core::LockGuard guard(lock_);
    return std::erase_if(table.live, [owner](const auto& entry) { return entry.second.first == owner; });
  }

  // The WAN handles a driver took (ndis_wan.h): value -> the driver. The objects themselves
  // sit in the machine's handle table as NdisWanObject.
  void AddWanHandle(ULONG value, const void* owner) VEL_EXCLUDES(lock_) {
    core::LockGuard guard(lock_);
    wan_handles_[value] = owner;
  }
  bool RemoveWanHandle(ULONG value) VEL_EXCLUDES(lock_) {
    core::LockGuard guard(lock_);
    return wan_handles_.erase(value) != 0;
  }
  // Takes the values that belong to owner.
  std::vector<ULONG> ReleaseWanHandles(const void* owner) VEL_EXCLUDES(lock_) {
    core::LockGuard guard(lock_);
    std::vector<ULONG> values;
    std::erase_if(wan_handles_, [&](const auto& entry) {
      if (entry.second != owner) return false;
      values.push_back(entry.first);
      return true;
    });
    return values;
  }

  Table<NdisConfiguration> configurations;
  Table<NdisFile> files;
  Table<NdisPacketPool> packet_pools;
  Table<NdisBufferPool> buffer_pools;

  // Guards the tables and the pools' contents.
  core::Lock lock_;

 private:
  std::map<ULONG, const void*> wan_handles_ VEL_GUARDED_BY(lock_);
};

// What a WAN handle names in the machine's handle table.
struct NdisWanObject {
  PVOID object = nullptr;
  const void* owner = nullptr;  // the driver block
};

// A status or handle value as the reports and the log show it: 0x and eight hex digits.
std::string Hex(ULONG value);

// A registry string as NDIS reads it for NdisParameterInteger (decimal digits) or
// NdisParameterHexInteger (hexadecimal digits after an optional "0x"): the whole text must be
// the number, and it must fit in 32 bits.
std::optional<ULONG> ParseNdisInteger(std::string_view text, bool hex);

}  // namespace velarion::kernel
