#pragma once

// The component object model as the installers' shell calls need it: the apartment started
// and ended per thread (counted, so a test sees every CoInitialize paired), objects made by
// class ID (the shell link), interfaces by ID, and the task allocator the shell's item lists
// and strings come in. Interfaces are C++ classes with the system's method order.

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "platform/setup/setupapi.h"
#include "platform/win32/win32_types.h"

using HRESULT = LONG;
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003);
inline constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
inline constexpr bool FAILED(HRESULT result) { return result < 0; }

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

inline bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// The task allocator's blocks: zero-filled is not promised, so callers fill what they use.
void* CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(void* block);

// S_OK for the thread's first start, S_FALSE for each further one; every success needs its
// CoUninitialize.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// Only in-process classes of our own (CLSID_ShellLink), on a thread that started COM.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

inline constexpr UINT CP_ACP = 0;
// Code page 1252 (CP_ACP) to UTF-16. count -1: up to and with the NUL. A size of 0 asks for the
// characters needed; a buffer too small gives 0 with ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int count, LPWSTR wide, int wide_size);

namespace velarion::com {

// How many CoInitialize calls the calling thread has not yet ended.
int ThreadInitializeCount();
// The task allocator's blocks not yet freed, in the whole process.
std::size_t LiveTaskBlocks();

// A class of the process that CoCreateInstance makes: the maker returns the new object's
// IUnknown with one reference, or null.
using ClassMaker = IUnknown* (*)();
void RegisterClass(const CLSID& clsid, ClassMaker maker);

}  // namespace velarion::com
