/*
 * Drives the CryptoAPI calls through the order they depend on: acquire a provider, create a hash
 * on it, feed data, read the size or value, then destroy the hash and release the provider. One
 * test checks the MD5 result and the refusals for short buffers and dead handles. The other makes
 * chosen calls fail on demand.
 */
#include "tests/platform/win32/win32_test.h"

namespace velarion::testing {
namespace {

using CryptTest = Win32Test;

TEST_F(CryptTest, Md5ChainGivesTheRfc1321ValueAndChecksSizes) {
  HCRYPTPROV provider = 0;
  ASSERT_TRUE(CryptAcquireContext(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
  const char* text = "message digest";
  ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text), 14, 0));
  DWORD size = 0;
  // The length is read and written: it goes in as the capacity of the buffer.
  DWORD length = sizeof size;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &length, 0));
  EXPECT_EQ(size, 16u);
  BYTE value[16];
  // One byte less than the 16 that MD5 yields; the refusal must leave the hash usable, as the
  // retry below reads the value.
  length = 15;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  length = 16;
  ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
  // RFC 1321 appendix A.5: MD5("message digest") = f96b697d7cb7938d525a2f31aaf161d0.
  const BYTE expected[16] = {0xf9, 0x6b, 0x69, 0x7d, 0x7c, 0xb7, 0x93, 0x8d,
                             0x52, 0x5a, 0x2f, 0x31, 0xaa, 0xf1, 0x61, 0xd0};
  EXPECT_EQ(std::vector<BYTE>(value, value + 16), std::vector<BYTE>(expected, expected + 16));
  // Reading the value finished the hash, so it takes no more data.
  EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>(text), 1, 0)) << "hashed after the value was read";
  EXPECT_TRUE(CryptDestroyHash(hash));
  EXPECT_FALSE(CryptDestroyHash(hash));
  EXPECT_TRUE(CryptReleaseContext(provider, 0));
  EXPECT_FALSE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) << "a released context made a hash";
}

TEST_F(CryptTest, InjectedFailureHitsOnlyTheNamedCall) {
  HCRYPTPROV provider = 0;
  win32::FailCryptCall(win32::CryptCall::AcquireContext);
  EXPECT_FALSE(CryptAcquireContext(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_FAIL));
  // The acquire below succeeds, so the failure armed earlier no longer holds by then.
  win32::FailCryptCall(win32::CryptCall::GetHashValue);
  ASSERT_TRUE(CryptAcquireContext(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
  DWORD size = 0;
  DWORD length = sizeof size;
  // Size and value go through the same function; the injected failure has to tell them apart by
  // the parameter asked for.
  EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &length, 0));
  BYTE value[16];
  length = sizeof value;
  EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0));
  CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  EXPECT_FALSE(CryptAcquireContext(&provider, nullptr, nullptr, 24, 0)) << "an unknown provider type";
}

}  // namespace
}  // namespace velarion::testing
