// Arbitrary answers of the driver: a user request's form through the CMV engine's decoder and
// a 132-byte record through the VC list's. Each gives a result code; on failure the value is 0.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "utility/core/cmv_engine.h"
#include "utility/core/driver_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BYTE form[264];
  std::memset(form, 0x20, sizeof form);
  std::memcpy(form, data, size < sizeof form ? size : sizeof form);
  CmvResult result;
  result.value = 0xFFFFFFFF;
  velarion::utility::DecodeCmvAnswer(form, &result);
  if (result.status != 0 && result.status != 2 && result.status != 4 && result.status != kCmvNotDecoded) std::abort();
  if (result.status != 0 && result.value != 0) std::abort();
  BYTE record[132];
  std::memset(record, 0x20, sizeof record);
  std::memcpy(record, data, size < sizeof record ? size : sizeof record);
  DWORD key = 0;
  int listed = velarion::utility::FirstVcKeyOf(record, &key);
  if (listed != kConfigSuccess && listed != kConfigRequestFailed) std::abort();
  return 0;
}
