/*
 * Computes MD5 digests behind the CryptoAPI calls. Providers and hashes sit in one process-wide
 * table, and callers hold only their handles. A caller acquires a provider, creates a hash on it,
 * feeds it data and then reads the value, which ends the feeding. Failures set the last error and
 * return FALSE, and FailCryptCall can force one in the calls that test Injected.
 */
#include "platform/win32/crypt.h"

#include <nettle/md5.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/core/handle_table.h"
#include "platform/win32/synch.h"

namespace velarion::win32 {

namespace {

constexpr LONG NTE_BAD_HASH_STATE = static_cast<LONG>(0x8009000C);
constexpr LONG NTE_BAD_UID = static_cast<LONG>(0x80090001);
constexpr LONG NTE_BAD_FLAGS = static_cast<LONG>(0x80090009);

// -1 matches no CryptCall, since their values start at 0, so nothing is injected until
// FailCryptCall names a call.
std::atomic<int> g_failing{-1};

struct Provider {};
struct Hash {
  md5_ctx context;
  bool finished = false;
  BYTE value[MD5_DIGEST_SIZE];
};

// Crypto handles belong to the process.
core::HandleTable& Handles() {
  // Allocated once and never destroyed, so calls made while static objects are torn down still
  // find the table.
  static core::HandleTable& table = *new core::HandleTable;
  return table;
}

// Sets the last error itself, so callers just return FALSE. The setting is not used up by a hit:
// the named call keeps failing.
bool Injected(CryptCall call) {
  if (g_failing.load() != static_cast<int>(call)) return false;
  SetLastError(static_cast<DWORD>(NTE_FAIL));
  return true;
}

BOOL Fail(LONG error) {
  SetLastError(static_cast<DWORD>(error));
  return FALSE;
}

std::shared_ptr<Hash> LookupHash(HCRYPTHASH hash) {
  return Handles().Lookup<Hash>(static_cast<std::uint32_t>(hash));
}

}  // namespace

void FailCryptCall(std::optional<CryptCall> call) { g_failing = call ? static_cast<int>(*call) : -1; }

}  // namespace velarion::win32

using namespace velarion;
using win32::CryptCall;

BOOL CryptAcquireContext(HCRYPTPROV* provider, LPCSTR, LPCSTR, DWORD type, DWORD) {
  if (provider == nullptr) return win32::Fail(ERROR_INVALID_PARAMETER);
  // A null out pointer is reported ahead of an injected failure, an unsupported type only after
  // it.
  if (win32::Injected(CryptCall::AcquireContext)) return FALSE;
  if (type != PROV_RSA_FULL) return win32::Fail(NTE_PROV_TYPE_NOT_DEF);
  *provider = win32::Handles().Insert(std::make_shared<win32::Provider>());
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (flags != 0) return win32::Fail(win32::NTE_BAD_FLAGS);
  if (!win32::Handles().Lookup<win32::Provider>(static_cast<std::uint32_t>(provider))) {
    return win32::Fail(win32::NTE_BAD_UID);
  }
  win32::Handles().Remove(static_cast<std::uint32_t>(provider));
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (hash == nullptr || key != 0 || flags != 0) return win32::Fail(ERROR_INVALID_PARAMETER);
  // The provider is only checked here and not recorded in the hash, so the hash does not depend on
  // it afterwards.
  if (!win32::Handles().Lookup<win32::Provider>(static_cast<std::uint32_t>(provider))) {
    return win32::Fail(win32::NTE_BAD_UID);
  }
  if (win32::Injected(CryptCall::CreateHash)) return FALSE;
  if (algorithm != CALG_MD5) return win32::Fail(NTE_BAD_ALGID);
  auto made = std::make_shared<win32::Hash>();
  md5_init(&made->context);
  *hash = win32::Handles().Insert(made);
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  auto found = win32::LookupHash(hash);
  if (!found) return win32::Fail(NTE_BAD_HASH);
  if (flags != 0 || (data == nullptr && length != 0)) return win32::Fail(ERROR_INVALID_PARAMETER);
  if (win32::Injected(CryptCall::HashData)) return FALSE;
  // md5_digest resets the context, so data added after the value was read would start a new digest
  // instead of extending the old one.
  if (found->finished) return win32::Fail(win32::NTE_BAD_HASH_STATE);
  md5_update(&found->context, length, data);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags) {
  auto found = win32::LookupHash(hash);
  if (!found) return win32::Fail(NTE_BAD_HASH);
  if (length == nullptr || flags != 0) return win32::Fail(ERROR_INVALID_PARAMETER);
  // Without a data pointer only the needed size is reported. A 2-byte buffer fails with
  // ERROR_MORE_DATA and *length set to 4, so the caller can retry.
  auto put_dword = [&](DWORD value) {
    if (data == nullptr) {
      *length = sizeof value;
      return TRUE;
    }
    if (*length < sizeof value) {
      *length = sizeof value;
      return win32::Fail(ERROR_MORE_DATA);
    }
    std::memcpy(data, &value, sizeof value);
    *length = sizeof value;
    return TRUE;
  };
  switch (parameter) {
    case HP_ALGID:
      return put_dword(CALG_MD5);
    case HP_HASHSIZE:
      if (win32::Injected(CryptCall::GetHashSize)) return FALSE;
      return put_dword(MD5_DIGEST_SIZE);
    case HP_HASHVAL:
      if (win32::Injected(CryptCall::GetHashValue)) return FALSE;
      // A size query, like a buffer that is too small below, returns before the digest is taken,
      // so more data can still be hashed afterwards.
      if (data == nullptr) {
        *length = MD5_DIGEST_SIZE;
        return TRUE;
      }
      if (*length < MD5_DIGEST_SIZE) {
        *length = MD5_DIGEST_SIZE;
        return win32::Fail(ERROR_MORE_DATA);
      }
      // Reading the value finishes the hash; later reads give the same value.
      if (!found->finished) {
        md5_digest(&found->context, MD5_DIGEST_SIZE, found->value);
        found->finished = true;
      }
      std::memcpy(data, found->value, MD5_DIGEST_SIZE);
      *length = MD5_DIGEST_SIZE;
      return TRUE;
    default:
      return win32::Fail(static_cast<LONG>(0x80090015));  // NTE_BAD_TYPE for parameters
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  // Remove gets only the number, so this lookup is what checks that the handle names a hash.
  if (!win32::Handles().Lookup<win32::Hash>(static_cast<std::uint32_t>(hash))) return win32::Fail(NTE_BAD_HASH);
  win32::Handles().Remove(static_cast<std::uint32_t>(hash));
  return TRUE;
}
