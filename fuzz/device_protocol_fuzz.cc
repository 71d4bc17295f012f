// Feeds arbitrary bytes to the device socket's frame reader as the kernel host receives them:
// every frame taken must be within the limits, and every request or reply that parses must
// encode back to the same frame.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/device_socket/device_protocol.h"

namespace protocol = velarion::device_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  std::vector<std::byte> stream(bytes, bytes + size);
  protocol::HeaderError error;
  while (auto frame = protocol::TakeFrame(stream, &error)) {
    if (frame->payload.size() > protocol::kMaxPayload) std::abort();
    protocol::Request request;
    if (protocol::ParseRequest(*frame, &request)) {
      if (protocol::Encode(protocol::EncodeRequest(request, frame->sequence)) !=
          protocol::Encode(*frame)) {
        std::abort();
      }
    }
    protocol::Reply reply;
    if (protocol::ParseReply(*frame, &reply)) {
      if (protocol::Encode(protocol::EncodeReply(reply, frame->sequence)) != protocol::Encode(*frame)) {
        std::abort();
      }
    }
  }
  return 0;
}
