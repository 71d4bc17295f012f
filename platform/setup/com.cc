/*
 * Provides the small part of COM the shell calls need: a start count per thread, a process-wide
 * table of class makers, a counted task allocator and the ANSI to UTF-16 conversion. A class must
 * be registered and the calling thread must have started COM before CoCreateInstance can make an
 * object. The start count is thread-local, the block count atomic, and the class table has a lock.
 */
#include "platform/setup/com.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/lock.h"
#include "platform/core/text.h"
#include "platform/win32/synch.h"

namespace velarion::com {
namespace {

thread_local int t_initialize_count = 0;
std::atomic<std::size_t> g_live_task_blocks{0};

struct ClassTable {
  core::Lock lock;
  std::vector<std::pair<CLSID, ClassMaker>> classes VEL_GUARDED_BY(lock);
};
ClassTable& Classes() {
  // Allocated on first use and never destroyed, so the table also works during static
  // initialisation and at process exit.
  static ClassTable& table = *new ClassTable;
  return table;
}

}  // namespace

int ThreadInitializeCount() { return t_initialize_count; }
std::size_t LiveTaskBlocks() { return g_live_task_blocks.load(); }

void RegisterClass(const CLSID& clsid, ClassMaker maker) {
  ClassTable& table = Classes();
  core::LockGuard guard(table.lock);
  for (auto& [registered, registered_maker] : table.classes) {
    if (registered == clsid) {
      // Registering a class ID again replaces its maker, so the table holds one entry per ID.
      registered_maker = maker;
      return;
    }
  }
  table.classes.emplace_back(clsid, maker);
}

}  // namespace velarion::com

void* CoTaskMemAlloc(SIZE_T bytes) {
  // malloc(0) may return null, which a caller would take for lack of memory, so an empty request
  // gets one byte.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) ++velarion::com::g_live_task_blocks;
  return block;
}

void CoTaskMemFree(void* block) {
  if (block == nullptr) return;
  --velarion::com::g_live_task_blocks;
  std::free(block);
}

HRESULT CoInitialize(void*) {
  return velarion::com::t_initialize_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // An end without a start is the caller's fault; it must not make the count go below zero.
  if (velarion::com::t_initialize_count > 0) --velarion::com::t_initialize_count;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (velarion::com::t_initialize_count == 0) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  velarion::com::ClassMaker maker = nullptr;
  {
    auto& table = velarion::com::Classes();
    velarion::core::LockGuard guard(table.lock);
    for (const auto& [registered, registered_maker] : table.classes) {
      if (registered == clsid) maker = registered_maker;
    }
  }
  if (maker == nullptr) return REGDB_E_CLASSNOTREG;
  // The maker runs after the table's lock is released, so it may itself use the class table.
  IUnknown* made = maker();
  if (made == nullptr) return E_OUTOFMEMORY;
  HRESULT result = made->QueryInterface(iid, object);
  // Gives up the maker's own reference. After a successful QueryInterface the caller's reference
  // remains; after a failed one nothing here keeps the object.
  made->Release();
  return result;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int count, LPWSTR wide, int wide_size) {
  if (code_page != CP_ACP || flags != 0 || text == nullptr || count == 0 || count < -1 || wide_size < 0 ||
      (wide_size > 0 && wide == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With count -1 the NUL is counted and converted too: "abc" gives 4.
  std::size_t length = count == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(count);
  if (wide_size == 0) return static_cast<int>(length);
  if (length > static_cast<std::size_t>(wide_size)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Each byte becomes one UTF-16 unit, which is why the length serves as the size needed. The cast
  // keeps bytes from 0x80 up from turning negative.
  for (std::size_t i = 0; i < length; ++i) wide[i] = velarion::core::UnicodeFromAnsi(static_cast<unsigned char>(text[i]));
  return static_cast<int>(length);
}
