/*
 * Plays the PHY under the ATM layer: Bind keeps the layer's routines in the instance that
 * `current` names, Send passes cells to the far end and completes as the chosen answer says, and
 * Receive and Deliver carry cells up. The lock covers the answer, the held buffers and the send
 * count. It is let go before any call into the layer, so a completion may come back into Send.
 */
#include "tests/support/test_phy.h"

#include <cstring>
#include <vector>

namespace velarion::testing {
namespace {

TestPhy* current = nullptr;

}  // namespace

TestPhy::TestPhy(sim::farend::FarEnd& far_end) : far_end_(far_end) { current = this; }

TestPhy::~TestPhy() {
  // A TestPhy made later may have taken `current` over, and must then stay the bound one.
  if (current == this) current = nullptr;
}

ULONG TestPhy::Bind(BindInput* input, BindOutput* output) {
  // A TestPhy must be alive by now, as the bind input names none.
  TestPhy& phy = *current;
  phy.input_ = *input;
  phy.bound_ = true;
  output->PhyContext = &phy;
  output->PhySend = Send;
  output->PhyUnbind = Unbind;
  std::memcpy(output->PhyUniqueId, kDeviceAddress, sizeof(kDeviceAddress));
  return 0;
}

ULONG TestPhy::Send(PVOID context, TxBuffer* buffer, PVOID send_context) {
  auto& phy = *static_cast<TestPhy*>(context);
  PhyAnswer answer;
  {
    core::LockGuard guard(phy.lock_);
    answer = phy.answer_;
    ++phy.sends_;
  }
  // The cells go up before any completion runs, since the completion hands the buffer back and its
  // bytes may then be reused.
  if (answer == PhyAnswer::CompleteAtOnce || answer == PhyAnswer::Pending || answer == PhyAnswer::CompleteAndAnswer) {
    phy.far_end_.ReceiveUpstream(std::span<const std::uint8_t>(buffer->Data, buffer->Length));
  }
  switch (answer) {
    case PhyAnswer::CompleteAtOnce:
      phy.input_.SendCompleteRoutine(phy.input_.UserContext, buffer, send_context, FALSE);
      return 0;
    case PhyAnswer::CompleteAndAnswer:
      phy.input_.SendCompleteRoutine(phy.input_.UserContext, buffer, send_context, FALSE);
      phy.Deliver();
      return 0;
    case PhyAnswer::Pending: {
      core::LockGuard guard(phy.lock_);
      phy.pending_.emplace_back(buffer, send_context);
      return 2;
    }
    case PhyAnswer::RefuseUntaken: return 1;
    case PhyAnswer::NoResource: return 3;
    case PhyAnswer::RefuseAfterTaking:
      phy.input_.SendCompleteRoutine(phy.input_.UserContext, buffer, send_context, TRUE);
      return 1;
    case PhyAnswer::FailWhilePending:
      phy.input_.SendCompleteRoutine(phy.input_.UserContext, buffer, send_context, TRUE);
      return 2;
  }
  return 1;
}

// As the USB layer's unbind, which waits for its I/O: what it still holds completes, failed.
void TestPhy::Unbind(PVOID context) {
  auto& phy = *static_cast<TestPhy*>(context);
  phy.CompletePending(true);
  phy.bound_ = false;
}

void TestPhy::SetAnswer(PhyAnswer answer) {
  core::LockGuard guard(lock_);
  answer_ = answer;
}

// Takes one buffer at a time under the lock and completes it outside. The queue is looked at
// afresh each round, so a buffer that a completion causes to be held is completed in the same
// call.
void TestPhy::CompletePending(bool failed) {
  for (;;) {
    std::pair<TxBuffer*, PVOID> held;
    {
      core::LockGuard guard(lock_);
      if (pending_.empty()) return;
      held = pending_.front();
      pending_.pop_front();
    }
    input_.SendCompleteRoutine(input_.UserContext, held.first, held.second, failed);
  }
}

std::size_t TestPhy::Sends() {
  core::LockGuard guard(lock_);
  return sends_;
}

void TestPhy::Receive(std::span<const std::uint8_t> bytes) {
  // The receive routine gets a writable copy that lives only until the call returns.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  PhyReceiveBuffer buffer{copy.data(), static_cast<ULONG>(copy.size())};
  input_.ReceiveRoutine(input_.UserContext, &buffer);
}

void TestPhy::Deliver() {
  for (auto transfer = far_end_.TakeDownstream(kAtmUniPhyReceiveBufferSize); !transfer.empty();
       transfer = far_end_.TakeDownstream(kAtmUniPhyReceiveBufferSize)) {
    Receive(transfer);
  }
}

std::size_t FreeBuffers(AtmUniBufferPool& pool) {
  std::size_t count = 0;
  NdisAcquireSpinLock(&pool.Lock);
  // Stops one past the pool's size: with a BufferCount of 4, a circular list counts to 5, which no
  // sound list can reach.
  for (AtmUniBuffer* buffer = pool.FreeList; buffer != nullptr && count <= pool.BufferCount; buffer = buffer->Next) {
    ++count;
  }
  NdisReleaseSpinLock(&pool.Lock);
  return count;
}

USHORT QueuedPackets(AtmUniSendQueue& queue) {
  NdisAcquireSpinLock(&queue.Lock);
  USHORT count = queue.Count;
  NdisReleaseSpinLock(&queue.Lock);
  return count;
}

}  // namespace velarion::testing
