#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>

#include "driver/atm/atmuni.h"
#include "driver/atm/send_queue.h"
#include "platform/core/lock.h"
#include "sim/farend/far_end.h"

namespace velarion::testing {

// How the test PHY answers a send.
enum class PhyAnswer {
  CompleteAtOnce,      // result 0, the cells went to the far end and the completion ran inside the call
  Pending,             // result 2, the cells went to the far end; completed by CompletePending
  RefuseUntaken,       // result 1, the buffer was never taken (pipe stopped), nothing reached the far end
  NoResource,          // result 3
  RefuseAfterTaking,   // result 1 after the completion ran with the failed flag
  // Result 2 after the completion ran with the failed flag, nothing reaching the far end: the
  // lower driver pended the transfer and failed it at once, as for a device that has just gone.
  FailWhilePending,
  // As CompleteAtOnce, and what the far end answered went back up before the call returned: a
  // reply faster than the sender, as a receive completion on another processor can be.
  CompleteAndAnswer,
};

// The PHY below the ATM layer in the tests of the layers above USB: it hands every cell sent to
// the far end, which checks each cell on its own, and takes the far end's cells back up through
// the ATM layer's receive routine. The bind routine carries no context, so one TestPhy at a time
// is the one that Bind binds.
class TestPhy {
 public:
  static constexpr UCHAR kDeviceAddress[7] = {0x00, 0x30, 0x4F, 0x12, 0x34, 0x56, 0x01};

  explicit TestPhy(sim::farend::FarEnd& far_end);
  ~TestPhy();
  TestPhy(const TestPhy&) = delete;
  TestPhy& operator=(const TestPhy&) = delete;

  // The bind routine to hand the ATM layer (AtmUniCreate, Rfc2364Bind).
  static ULONG Bind(BindInput* input, BindOutput* output);

  // True from Bind until the ATM layer unbound the PHY.
  bool bound() const { return bound_; }
  void SetAnswer(PhyAnswer answer);
  // Completes the buffers the PHY holds, oldest first.
  void CompletePending(bool failed);
  std::size_t Sends();

  // A raw transfer straight into the receive routine.
  void Receive(std::span<const std::uint8_t> bytes);
  // Everything the far end has due now goes up in transfers of at most 64 cells.
  void Deliver();

 private:
  static ULONG Send(PVOID context, TxBuffer* buffer, PVOID send_context);
  static void Unbind(PVOID context);

  sim::farend::FarEnd& far_end_;
  BindInput input_{};
  bool bound_ = false;
  core::Lock lock_;
  PhyAnswer answer_ VEL_GUARDED_BY(lock_) = PhyAnswer::CompleteAtOnce;
  // Each held buffer with the send's context, which its completion hands back as a PHY does.
  std::deque<std::pair<TxBuffer*, PVOID>> pending_ VEL_GUARDED_BY(lock_);
  std::size_t sends_ VEL_GUARDED_BY(lock_) = 0;
};

// The free buffers of an ATM layer pool. Bounded, so that a list made circular by a buffer
// returned twice shows as a wrong count.
std::size_t FreeBuffers(AtmUniBufferPool& pool);
// The packets waiting in an adapter's send queue.
USHORT QueuedPackets(AtmUniSendQueue& queue);

}  // namespace velarion::testing
