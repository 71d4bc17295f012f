#pragma once

// The CryptoAPI calls for an MD5 digest, over nettle.

#include <optional>

#include "platform/win32/win32_types.h"

BOOL CryptAcquireContext(HCRYPTPROV* provider, LPCSTR container, LPCSTR provider_name, DWORD type, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

namespace velarion::win32 {

// Failure injection for tests: the named call fails with NTE_FAIL until cleared. The two hash
// parameter queries are told apart.
enum class CryptCall { AcquireContext, CreateHash, HashData, GetHashSize, GetHashValue };
void FailCryptCall(std::optional<CryptCall> call);

}  // namespace velarion::win32
