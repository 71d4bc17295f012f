// The CMV decoder takes replies from the DSP: any 16 bytes must decode without reading past
// the message, and a reply that decodes must encode back, as a request, to the same words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "records/cmv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(CMV_MESSAGE)) return 0;
  CMV_MESSAGE message;
  std::memcpy(message.Bytes, data, sizeof message.Bytes);
  CMV_REQUEST reply{};
  std::uint32_t result = CmvDecode(reply, message);
  if (result != kCmvOk || reply.Type == kCmvTypeBoot) return 0;
  CMV_REQUEST request = reply;
  request.Type = kCmvTypeVariable;
  request.Subtype = kCmvSubtypeRead;
  request.Direction = kCmvDirectionToDsp;
  request.Reserved = 0;
  CMV_MESSAGE again{};
  if (CmvEncode(request, again) != kCmvOk) std::abort();
  for (std::uint32_t word : {0u, 2u, 3u, 4u, 5u, 6u, 7u})
    if (CmvWord(again, word) != CmvWord(message, word)) std::abort();
  return 0;
}
