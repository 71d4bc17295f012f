// Two clients of the device socket at once, as the kernel host serves them, sending opens,
// device controls (plain and with a buffer) and closes of any path, handle, code and contents
// to the driver's control device, with raw bytes mixed into their streams now and then. Each
// request a client sends is answered exactly once (a pending one at the latest when the client
// goes away), with the request's sequence number, on that client's own connection, and a device
// control that reached the driver and was not answered in the call is first said pending,
// once, before its answer; a handle
// the client did not open, its neighbour's among them, is refused and never reaches the
// driver; the device opens for one handle at a time; an answer never carries more output than
// was asked for. A client that breaks the protocol is dropped, and everything it had open is
// closed.
//
// Input: records of a control byte (bit 0 the client; bits 1-3 the request: open of the
// control device, open of another path, device control, device control with a buffer, close,
// raw bytes) and the request's bytes. Each record is served as it comes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/atm/atmuni.h"
#include "driver/ioctl/ioctlwrp.h"
#include "driver/line/state_machine.h"
#include "fuzz/control_device_environment.h"
#include "platform/core/byte_order.h"
#include "platform/device_socket/device_protocol.h"
#include "platform/kernel/io/device_session.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/kernel.h"

namespace {

namespace kernel = velarion::kernel;
namespace protocol = velarion::device_protocol;
using velarion::core::LoadLe16;
using velarion::core::LoadLe32;

using control_device_environment::kDevicePath;
using control_device_environment::Environment;

// What one client sent and what came back on its connection; replies may come from the
// driver's work items.
struct Client {
  struct Asked {
    std::uint32_t output_length;
    bool refused;  // it names a handle the client does not hold
    bool control;  // a device control (either kind)
  };
  std::mutex lock;
  std::map<std::uint32_t, Asked> asked;  // by sequence
  std::map<std::uint32_t, int> answers;  // replies by sequence
  std::map<std::uint32_t, int> notices;  // pending notices by sequence
  std::vector<std::byte> stream;
  std::uint32_t next_sequence = 1;
  bool dropped = false;
  // Raw bytes went in: from then on the stream may hold frames of any sequence.
  bool raw = false;
};

void Settle(ATMUSB_INSTANCE* adapter) {
  for (int i = 0; InterlockedCompareExchange(&adapter->WorkItemsOutstanding, 0, 0) != 0; ++i) {
    if (i == 1000) std::abort();
    LARGE_INTEGER millisecond{.QuadPart = -10000};
    KeDelayExecutionThread(KernelMode, FALSE, &millisecond);
  }
}

// A handle as the input names it: one of the client's own (bit 7 clear), one of the other
// client's (bit 6 set), or the raw number that follows.
std::uint32_t HandleFrom(const std::uint8_t*& data, std::size_t& size, const std::set<std::uint32_t>& own,
                         const std::set<std::uint32_t>& other) {
  if (size < 1) return 0;
  const UCHAR pick = data[0];
  ++data;
  --size;
  const std::set<std::uint32_t>& from = (pick & 0x40) ? other : own;
  if ((pick & 0x80) == 0 && !from.empty()) return *std::next(from.begin(), pick % from.size());
  if (size < 4) return pick;
  std::uint32_t raw = LoadLe32(data);
  data += 4;
  size -= 4;
  return raw;
}

std::vector<std::byte> BytesFrom(const std::uint8_t*& data, std::size_t& size, std::size_t length) {
  length = std::min(length, size);
  std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(data), reinterpret_cast<const std::byte*>(data) + length);
  data += length;
  size -= length;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment* environment = new Environment("device-session-fuzz");
  ATMUSB_INSTANCE* adapter = environment->adapter.get();
  kernel::IoManager& io = Environment::io();
  Client clients[2];
  auto make_send = [](Client& client) {
    return [&client](const protocol::Reply& reply, std::uint32_t sequence) {
      std::lock_guard guard(client.lock);
      auto asked = client.asked.find(sequence);
      if (reply.pending) {
        if (client.raw) return;
        if (asked == client.asked.end() || !asked->second.control || asked->second.refused) std::abort();
        if (client.answers.contains(sequence) || ++client.notices[sequence] != 1) std::abort();
        return;
      }
      ++client.answers[sequence];
      if (asked == client.asked.end()) {
        if (!client.raw) std::abort();
        return;
      }
      if (reply.output.size() > asked->second.output_length) std::abort();
      if (asked->second.refused && reply.status != static_cast<std::uint32_t>(STATUS_INVALID_HANDLE)) std::abort();
    };
  };
  {
    kernel::DeviceSession sessions[2] = {{io, make_send(clients[0])}, {io, make_send(clients[1])}};
    while (size >= 1) {
      const UCHAR control = data[0];
      ++data;
      --size;
      const int which = control & 1;
      Client& client = clients[which];
      kernel::DeviceSession& session = sessions[which];
      // Once raw bytes went in, the client's stream is no longer its requests alone.
      if (client.dropped || client.raw) continue;
      const std::set<std::uint32_t>& own = session.handles();
      const std::set<std::uint32_t>& other = sessions[1 - which].handles();
      protocol::Request request;
      switch ((control >> 1) & 7) {
        case 0:
          request.type = protocol::kOpen;
          request.path = kDevicePath;
          break;
        case 1: {
          request.type = protocol::kOpen;
          std::vector<std::byte> path = BytesFrom(data, size, size >= 1 ? data[0] % 32 + 1 : 0);
          request.path.assign(reinterpret_cast<const char*>(path.data()), path.size());
          // A client cannot send a path with a NUL in it; that is a broken frame, for the raw bytes.
          std::replace(request.path.begin(), request.path.end(), '\0', '?');
          if (request.path.empty()) request.path = "\\\\.\\";
          break;
        }
        case 2:
        case 3: {
          request.type = ((control >> 1) & 7) == 2 ? protocol::kDeviceControl : protocol::kDeviceControlBuffer;
          request.handle = HandleFrom(data, size, own, other);
          std::size_t input_length = 0;
          std::size_t buffer_length = 0;
          if (size >= 8) {
            request.code = LoadLe32(data);
            request.output_length = LoadLe16(data + 4) % 301;
            input_length = data[6] % 64;
            buffer_length = data[7] % 64;
            data += 8;
            size -= 8;
          }
          request.input = BytesFrom(data, size, input_length);
          if (request.type == protocol::kDeviceControlBuffer) {
            if (request.input.size() < 4) request.input.resize(4);
            request.token_offset = static_cast<std::uint32_t>(buffer_length % (request.input.size() - 3));
            request.buffer = BytesFrom(data, size, buffer_length);
          }
          break;
        }
        case 4:
          request.type = protocol::kClose;
          request.handle = HandleFrom(data, size, own, other);
          break;
        default: {
          std::vector<std::byte> bytes = BytesFrom(data, size, size >= 1 ? data[0] : 0);
          {
            std::lock_guard guard(client.lock);
            client.raw = true;
          }
          client.stream.insert(client.stream.end(), bytes.begin(), bytes.end());
          break;
        }
      }
      if (request.type != 0) {
        const bool refused = request.type != protocol::kOpen && !own.contains(request.handle);
        const bool any_open = !own.empty() || !other.empty();
        const std::size_t before = own.size();
        std::uint32_t sequence = client.next_sequence++;
        {
          std::lock_guard guard(client.lock);
          const bool control = request.type == protocol::kDeviceControl || request.type == protocol::kDeviceControlBuffer;
          client.asked[sequence] = {refused || !control ? 0 : request.output_length, refused, control};
        }
        std::vector<std::byte> frame = protocol::Encode(protocol::EncodeRequest(request, sequence));
        client.stream.insert(client.stream.end(), frame.begin(), frame.end());
        if (!session.Serve(client.stream)) std::abort();
        // The control device opens for one handle at a time.
        if (request.type == protocol::kOpen && any_open && session.handles().size() > before) std::abort();
      } else if (!session.Serve(client.stream)) {
        client.dropped = true;
        session.CloseAll();
      }
      Settle(adapter);
    }
    // The clients go away: what they left open is closed, which answers a pended request.
    for (kernel::DeviceSession& session : sessions) session.CloseAll();
    Settle(adapter);
  }
  for (Client& client : clients) {
    std::lock_guard guard(client.lock);
    for (auto& [sequence, asked] : client.asked) {
      auto answered = client.answers.find(sequence);
      if (answered == client.answers.end()) std::abort();
      if (answered->second != 1 && !client.raw) std::abort();
    }
  }
  if (adapter->Line.PendingUserRequest != nullptr) std::abort();
  SmWriteRequestFlags(adapter, 0);
  adapter->Oam.LoopbackAge = 0;
  adapter->DMTTime = 100;
  return 0;
}
