// The modem's answers to the driver's vendor requests on the default pipe, good or bad: DSP
// word reads and writes, modem commands and the control function's pass-through, each met by a
// fault chosen by the input (a stall, an error status, a request that never completes, a
// refused submission, a reply cut short) or by none, through the real USB layer to the
// simulated modem. A request is reported done only when the modem answered it: a word read
// that succeeds gives the word the modem holds (a reply short of the word's two bytes is
// refused, never taken as a word of zeros), a word write that succeeds met no fault, a
// pass-through succeeds only for a reply that came (whole or short, as USB allows), and no
// buffer of the caller is written past its end (each is exactly sized). The layer's failed
// mark is cleared before each step (as the return to D0 does), so that every step's request
// reaches the modem and meets its own fault.
//
// Input: steps of a fault byte (bits 0-2: none, stall, error, never completing, refused, cut
// to bits 3-7 bytes), a request byte (bits 0-1: word read, word write, command, pass-through)
// and two bytes of address or length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/adapter/driver_globals.h"
#include "driver/usb/devspec.h"
#include "driver/usb/usbphy.h"
#include "driver/usb/usbphy_internal.h"
#include "fuzz/fuzz_kernel.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/io/pnp.h"
#include "platform/kernel/usb/usb_pdo.h"
#include "sim/usbmodem/synthetic_images.h"
#include "sim/usbmodem/usb_modem.h"

namespace {

namespace kernel = velarion::kernel;
namespace modem = velarion::sim::usbmodem;
using kernel::UsbFault;

constexpr ULONG kTag = kernel::PoolTag("CVLu");
constexpr USHORT kDeviceIdOperation = 23;
constexpr USHORT kWordAddressMask = 0x3FFF;

void Receive(PVOID, PhyReceiveBuffer*) {}
void SendComplete(PVOID, TxBuffer*, PVOID, BOOLEAN) {}
void InterruptData(PVOID, InterruptMessageRecord* record) {
  std::memset(record->Message, 0, record->WordCount * sizeof(USHORT));
  ExFreePoolWithTag(record->Message, kTag);
  std::memset(record, 0, sizeof(*record));
  ExFreePoolWithTag(record, kTag);
}

struct Environment {
  fuzz_kernel::FuzzKernel machine{"vendor-replies-fuzz"};
  kernel::Kernel& kernel = kernel::Kernel::Current();
  kernel::ExecutorUsbScheduler scheduler{kernel.executor(), kernel.machine().clock()};
  kernel::UsbBus bus{scheduler};
  kernel::UsbPdoBus pdos{bus};
  std::shared_ptr<modem::UsbModem> device;
  PDEVICE_OBJECT pdo = nullptr;
  UsbPhy* phy = nullptr;
  ATMUSB_INSTANCE adapter{};

  Environment() {
    g_Driver = {};
    modem::UsbModemOptions options;
    options.loaded = modem::ShapeOf(modem::FirmwareImageKind::B).identity;
    device = std::make_shared<modem::UsbModem>(options);
    kernel::UsbDeviceId id = bus.Attach(device, kernel::UsbCompletionMode::Deferred);
    if (id == 0 || pdos.CreatePdo(id, &pdo) != STATUS_SUCCESS) std::abort();
    BindInput input{};
    input.ReceiveRoutine = Receive;
    input.SendCompleteRoutine = SendComplete;
    input.InterruptDataRoutine = InterruptData;
    input.PhyDeviceHandle = pdo;
    input.SendIrpCount = 8;
    input.BulkInIrpCount = 24;
    input.ReceiveBufferSize = 3392;
    input.IsoNumPackets = 12;
    BindOutput output{};
    UsbPhySetHooks({&g_Driver, nullptr, nullptr});
    if (UsbPhyBind(&input, &output) != ATM_UNI_SUCCESS) std::abort();
    phy = static_cast<UsbPhy*>(output.PhyContext);
    adapter.UsbPhyHandle = phy;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment* environment = new Environment;
  ATMUSB_INSTANCE* adapter = &environment->adapter;
  modem::UsbModem& device = *environment->device;
  while (size >= 4) {
    __atomic_fetch_and(&environment->phy->State, ~kUsbPhyStateFailed, __ATOMIC_SEQ_CST);
    g_Driver.Stopped = 0;
    const UCHAR fault_kind = data[0] & 7;
    const UCHAR reply_length = data[0] >> 3;
    const UCHAR request = data[1] & 3;
    const USHORT argument = static_cast<USHORT>(data[2] | data[3] << 8);
    data += 4;
    size -= 4;
    bool faulted = true;
    bool cut_short = false;
    UsbFault fault;
    switch (fault_kind) {
      case 1: fault = {UsbFault::Kind::Stall}; break;
      case 2: fault = {UsbFault::Kind::ErrorStatus, USBD_STATUS_CRC}; break;
      case 3: fault = {UsbFault::Kind::NeverComplete}; break;
      case 4: fault = {UsbFault::Kind::RefuseSubmit, USBD_STATUS_ERROR_BUSY}; break;
      case 5:
      case 6:
        fault = {.kind = UsbFault::Kind::ShortReply, .reply_length = reply_length};
        cut_short = true;
        break;
      default: faulted = false; break;
    }
    if (faulted && !device.InjectFault(0, fault)) std::abort();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    switch (request) {
      case 0: {
        const USHORT address = argument & kWordAddressMask;
        USHORT value = 0;
        status = DevSpecReadDspWordStatus(adapter, address, &value);
        if (NT_SUCCESS(status)) {
          if (faulted && !(cut_short && reply_length >= 2)) std::abort();
          if (value != device.DspWord(address)) std::abort();
        }
        break;
      }
      case 1:
        status = DevSpecWriteDspWordStatus(adapter, argument & kWordAddressMask, argument);
        if (NT_SUCCESS(status) && faulted && !cut_short) std::abort();
        break;
      case 2:
        DevSpecSendCommand(adapter, argument & 0xF);
        break;
      default: {
        const ULONG length = argument % 64 + 1;
        auto buffer = std::make_unique<UCHAR[]>(length);
        status = DevSpecControlTransfer(adapter, 0, kDeviceIdOperation, 0x10, buffer.get(), length);
        // The pass-through hands the caller what came, as a short transfer may be.
        if (NT_SUCCESS(status) && faulted && !cut_short) std::abort();
        break;
      }
    }
  }
  return 0;
}
