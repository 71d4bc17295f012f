/*
 * Small independent helpers for random numbers, shell opening, number and hexadecimal texts, MD5
 * and dialog fields. The dialog number helper goes through the locale formatter, and the MD5
 * helper through the hexadecimal one. They share no state in this code.
 */
#include "utility/core/support.h"

#include <cstdio>
#include <vector>

#include "platform/shell/shell_execute.h"
#include "platform/user/dialog.h"

int RandomInRange(int a, int b) {
  if (a > b) std::swap(a, b);
  // Computed in 64 bits, since the full int range would overflow an int. Bounds 5 and 3 become 3
  // and 5 with a span of 3, so a draw of 7 gives 3 + 7 % 3 = 4.
  long long span = static_cast<long long>(b) - a + 1;
  return static_cast<int>(a + velarion::win32::CrtRand() % span);
}

bool ShellOpen(const std::string& target) {
  HINSTANCE result = ShellExecute(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOW);
  // The returned HINSTANCE is no real handle, only a number to compare with 32.
  return reinterpret_cast<std::intptr_t>(result) > 32;
}

void FormatNumberLocale(std::string& text) {
  if (text.empty()) return;
  char formatted[128];
  if (GetNumberFormat(LOCALE_USER_DEFAULT, 0, text.c_str(), nullptr, formatted, sizeof formatted) == 0) return;
  char decimal[5];
  std::string result = formatted;
  if (GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, sizeof decimal) > 0) {
    // With US English settings "1234" becomes "1,234.00" and is cut to "1,234".
    std::size_t at = result.find(decimal);
    if (at != std::string::npos) result.resize(at);
  }
  text = result;
}

void FormatDlgItemNumber(HWND dialog, int id) {
  char text[128] = {};
  GetDlgItemText(dialog, id, text, sizeof text);
  std::string number = text;
  FormatNumberLocale(number);
  SetDlgItemText(dialog, id, number.c_str());
}

std::string BytesToHexString(const BYTE* bytes, std::size_t count, const std::string& separator) {
  std::string out;
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    out += pair;
  }
  return out;
}

bool Md5HexString(const std::string& text, std::string& out) {
  out.clear();
  HCRYPTPROV provider = 0;
  // CRYPT_VERIFYCONTEXT asks for no stored key container, which plain hashing does not need.
  if (!CryptAcquireContext(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET)) {
    return false;
  }
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
    CryptReleaseContext(provider, 0);
    return false;
  }
  DWORD size = 0;
  DWORD size_length = sizeof size;
  bool ok = CryptHashData(hash, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0) &&
            CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &size_length, 0) && size > 0;
  // Stays empty when the size query failed; ok is then false, so the value query is skipped.
  std::vector<BYTE> value(size);
  DWORD value_length = size;
  // The value's query is checked as well as the size's, so that a failure is never reported
  // as a hash of whatever the buffer held.
  ok = ok && CryptGetHashParam(hash, HP_HASHVAL, value.data(), &value_length, 0) && value_length == size;
  if (ok) out = BytesToHexString(value.data(), value.size(), "");
  CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  return ok;
}

void DDV_MinCharsMsg(CDataExchange* exchange, const std::string& text, int minimum, UINT message_id) {
  // The signed 64-bit comparison keeps a negative minimum from turning into a huge unsigned one.
  if (!exchange->m_bSaveAndValidate || static_cast<long long>(text.size()) >= minimum) return;
  char number[16];
  std::snprintf(number, sizeof number, "%d", minimum);
  std::string message;
  AfxFormatString1(message, message_id, number);
  AfxMessageBox(message.c_str(), MB_ICONEXCLAMATION, message_id);
  // Comes after the message because in MFC Fail leaves by throwing.
  exchange->Fail();
}
