// Arbitrary interrupt transfers from the modem, as the USB layer hands them up, into the line
// code's interrupt-data routine: CMV replies into the two mailboxes, swap-page requests (with the
// IDMA boot off) through the work item that re-arms the line poll, anything else dropped. Each
// reply must land in the mailbox the outstanding CMV chose with its eight words as sent, every
// record and work item must be back in the pool, and the verifier must stay silent. Input: a
// control byte (bit 0: a CMV is outstanding), a length byte and that many bytes of transfer,
// over and over.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/adapter/adapter.h"
#include "driver/line/cmv_mailbox.h"
#include "driver/line/line_poll.h"
#include "driver/usb/phy_bind.h"
#include "driver/usb/usbparse.h"
#include "fuzz/fuzz_adapter.h"
#include "fuzz/fuzz_kernel.h"
#include "platform/kernel/kernel.h"

namespace {

namespace kernel = velarion::kernel;

constexpr ULONG kTag = kernel::PoolTag("CVLu");

void NoPoll(PVOID, PVOID, PVOID, PVOID) {}

void Prepare(ATMUSB_INSTANCE* adapter) {
  NdisAllocateSpinLock(&adapter->Line.MailboxLock);
  NdisMInitializeTimer(&adapter->LinePollTimer, adapter->MiniportAdapterHandle, NoPoll, adapter);
  adapter->TimersInitialised = TRUE;
}

void Release(ATMUSB_INSTANCE* adapter) {
  BOOLEAN cancelled;
  NdisMCancelTimer(&adapter->LinePollTimer, &cancelled);
}

struct Environment {
  fuzz_kernel::FuzzKernel kernel{"interrupt-message-fuzz"};
  std::unique_ptr<kernel::NdisHost> host =
      fuzz_adapter::StartWanMiniport("interruptfuzz", {.prepare = Prepare, .release = Release});
  ATMUSB_INSTANCE* adapter = WanAdapter();
};

void Settle(ATMUSB_INSTANCE* adapter) {
  for (int i = 0; InterlockedCompareExchange(&adapter->WorkItemsOutstanding, 0, 0) != 0; ++i) {
    if (i == 1000) std::abort();
    LARGE_INTEGER millisecond{.QuadPart = -10000};
    KeDelayExecutionThread(KernelMode, FALSE, &millisecond);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment environment;
  ATMUSB_INSTANCE* adapter = environment.adapter;
  if (adapter == nullptr) std::abort();
  adapter->IDMABoot = 0;
  std::size_t before = environment.kernel.kernel().pool().outstanding();
  while (size >= 2) {
    bool outstanding = (data[0] & 1) != 0;
    std::size_t length = std::min<std::size_t>(data[1], size - 2);
    const UCHAR* transfer = data + 2;
    data += 2 + length;
    size -= 2 + length;

    USHORT words[kInterruptMessageWords];
    if (!UsbPhyParseInterruptTransfer(transfer, static_cast<ULONG>(length), words)) continue;
    auto* message = static_cast<USHORT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(words), kTag));
    auto* record = static_cast<InterruptMessageRecord*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(InterruptMessageRecord), kTag));
    if (message == nullptr || record == nullptr) std::abort();
    std::memcpy(message, words, sizeof(words));
    record->Message = message;
    record->WordCount = kInterruptMessageWords;

    NdisAcquireSpinLock(&adapter->Line.MailboxLock);
    adapter->Line.Outstanding = outstanding ? TRUE : FALSE;
    adapter->Line.MailboxFull[kMailboxSync] = adapter->Line.MailboxFull[kMailboxAsync] = FALSE;
    NdisReleaseSpinLock(&adapter->Line.MailboxLock);
    AtmUsbInterruptDataCallback(adapter, record);
    Settle(adapter);

    CMV_MESSAGE reply;
    ULONG expected = outstanding ? kMailboxSync : kMailboxAsync;
    ULONG other = outstanding ? kMailboxAsync : kMailboxSync;
    if (words[0] == kInterruptCmvReply) {
      if (adapter->Line.Outstanding) std::abort();
      if (CmvGetReply(adapter, expected, &reply) != 1) std::abort();
      for (ULONG i = 0; i < kCmvMessageWords; ++i) {
        if (CmvWord(reply, i) != words[1 + i]) std::abort();
      }
    } else if (CmvGetReply(adapter, expected, &reply) != 0 ||
               (adapter->Line.Outstanding ? TRUE : FALSE) != (outstanding ? TRUE : FALSE)) {
      std::abort();
    }
    if (CmvGetReply(adapter, other, &reply) != 0) std::abort();
  }
  if (environment.kernel.kernel().pool().outstanding() != before) std::abort();
  return 0;
}
