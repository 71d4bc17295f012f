// Arbitrary control codes, buffer lengths and record contents into the control device's
// dispatch, through the I/O manager's user-mode entry as a client would send them, on an
// adapter with an ATM layer and one VC. Byte 0-3 of the input is the code, 4-5 the input
// length, 6-7 the output length (each up to 300), the rest the input's bytes. A user CMV left
// pending is completed before the next input, and nothing of the driver's may stay behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/line/state_machine.h"
#include "fuzz/control_device_environment.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/io/io_manager.h"

namespace {

using control_device_environment::Environment;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment* environment = new Environment("control-device-fuzz");
  if (size < 8) return 0;
  ULONG code = velarion::core::LoadLe32(data);
  std::size_t input_length = velarion::core::LoadLe16(data + 4) % 301;
  ULONG output_length = velarion::core::LoadLe16(data + 6) % 301;
  std::vector<std::uint8_t> input(input_length, 0x20);
  // An empty vector's data() may be null, and memcpy must not be given one even for 0 bytes.
  if (input_length != 0) std::memcpy(input.data(), data + 8, std::min(input_length, size - 8));

  std::uint32_t handle = 0;
  if (Environment::io().Open("\\\\.\\CvlUsbAdsl", &handle) != STATUS_SUCCESS) std::abort();
  bool answered = false;
  Environment::io().SubmitDeviceControl(handle, code, std::as_bytes(std::span(input)), output_length,
                                        [&](NTSTATUS, std::span<const std::byte> output) {
                                          if (output.size() > output_length) std::abort();
                                          answered = true;
                                        });
  // The closing cleanup completes a CMV the input left pending; every request is then answered.
  Environment::io().Close(handle);
  if (!answered) std::abort();

  ATMUSB_INSTANCE* adapter = environment->adapter.get();
  if (adapter->Line.PendingUserRequest != nullptr) std::abort();
  // A DSP word item ends just after its caller was answered.
  for (int i = 0; InterlockedCompareExchange(&adapter->WorkItemsOutstanding, 0, 0) != 0; ++i) {
    if (i == 1000) std::abort();
    LARGE_INTEGER millisecond{.QuadPart = -10000};
    KeDelayExecutionThread(KernelMode, FALSE, &millisecond);
  }
  SmWriteRequestFlags(adapter, 0);
  adapter->Oam.LoopbackAge = 0;
  adapter->DMTTime = 100;
  return 0;
}
