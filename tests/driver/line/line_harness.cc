#include "tests/driver/line/line_harness.h"

#include <cstring>

#include "driver/files/dsp_boot.h"
#include "driver/line/line_poll.h"
#include "driver/line/state_machine.h"
#include "driver/usb/devspec.h"
#include "driver/usb/usbphy.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/irql.h"
#include "tests/driver/line/registry_defaults.h"

namespace velarion::testing {

DirectModemWire* g_wire = nullptr;

namespace {

constexpr ULONG kAdapterTag = kernel::PoolTag("CVLn");
constexpr ULONG kRecordTag = kernel::PoolTag("CVLu");
LineTest* g_test = nullptr;
std::function<void(ATMUSB_INSTANCE*)> g_configure;

void IndicateConnect(ATMUSB_INSTANCE* adapter) {
  NdisMIndicateStatus(adapter->MiniportAdapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
  NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
  adapter->LinkUp = 1;
}

void IndicateDisconnect(ATMUSB_INSTANCE* adapter) {
  NdisMIndicateStatus(adapter->MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
  NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
  adapter->LinkUp = 0;
}

NDIS_STATUS TestInitialize(PNDIS_STATUS, PUINT selected_medium_index, PNDIS_MEDIUM medium_array, UINT medium_array_size,
                           NDIS_HANDLE adapter_handle, NDIS_HANDLE) {
  if (medium_array_size == 0 || medium_array[0] != NdisMediumWan) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *selected_medium_index = 0;
  ATMUSB_INSTANCE* adapter;
  if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&adapter), sizeof(ATMUSB_INSTANCE), kAdapterTag) !=
      NDIS_STATUS_SUCCESS)
    return NDIS_STATUS_RESOURCES;
  NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
  adapter->MiniportAdapterHandle = adapter_handle;
  NdisMSetAttributesEx(adapter_handle, adapter, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfacePNPBus);
  SetRegistryDefaults(adapter);
  NdisAllocateSpinLock(&adapter->Line.MailboxLock);
  adapter->Line.Hooks.IndicateConnect = IndicateConnect;
  adapter->Line.Hooks.IndicateDisconnect = IndicateDisconnect;
  adapter->Line.Hooks.CompleteUserCmv = [](ATMUSB_INSTANCE*, const CMV_MESSAGE* reply, BOOLEAN success) {
    LineTest::Completion completion{success != FALSE, {}};
    if (reply != nullptr) completion.reply = *reply;
    g_test->RecordCompletion(completion);
  };
  if (g_configure) g_configure(adapter);
  g_Driver.Adapter = adapter;
  g_Driver.Stopped = 0;
  g_Driver.DevicePower = PowerDeviceD0;
  NdisMInitializeTimer(&adapter->LinePollTimer, adapter_handle, AtmUsbDmtTimer, adapter);
  g_wire->Attach(adapter);
  SmStart(adapter);
  return NDIS_STATUS_SUCCESS;
}

void TestHalt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  g_Driver.Stopped = 1;
  while (g_Driver.PollRunning) NdisMSleep(10);
  SmCompleteUserCmv(adapter, nullptr, FALSE);
  BOOLEAN cancelled;
  NdisMCancelTimer(&adapter->LinePollTimer, &cancelled);
  g_wire->Detach();
  g_Driver.Adapter = nullptr;
  NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
  NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
}

NDIS_STATUS TestQuery(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_NOT_SUPPORTED; }
NDIS_STATUS TestWanSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_FAILURE; }

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  NDIS_HANDLE wrapper = nullptr;
  NdisMInitializeWrapper(&wrapper, driver, registry_path, nullptr);
  if (wrapper == nullptr) return STATUS_UNSUCCESSFUL;
  NDIS40_MINIPORT_CHARACTERISTICS characteristics{};
  characteristics.MajorNdisVersion = 4;
  characteristics.Reserved = NDIS_USE_WAN_WRAPPER;
  characteristics.InitializeHandler = TestInitialize;
  characteristics.HaltHandler = TestHalt;
  characteristics.QueryInformationHandler = TestQuery;
  characteristics.WanSendHandler = TestWanSend;
  if (NdisMRegisterMiniport(wrapper, &characteristics, sizeof characteristics) != NDIS_STATUS_SUCCESS) {
    NdisTerminateWrapper(wrapper, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

}  // namespace

// ---- The wire ----

DirectModemWire::~DirectModemWire() { Detach(); }

void DirectModemWire::Attach(ATMUSB_INSTANCE* adapter) {
  {
    core::LockGuard guard(lock_);
    adapter_ = adapter;
  }
  modem_.Attached(*this);
  SubmitInterruptRead();
}

void DirectModemWire::Detach() {
  {
    core::LockGuard guard(lock_);
    if (adapter_ == nullptr) return;
    adapter_ = nullptr;
  }
  modem_.Detached();
}

DirectModemWire::Seen DirectModemWire::seen() {
  core::LockGuard guard(lock_);
  return seen_;
}

void DirectModemWire::Record(const std::function<void(Seen&)>& change) {
  core::LockGuard guard(lock_);
  change(seen_);
}

USBD_STATUS DirectModemWire::Vendor(bool in, USHORT operation, USHORT argument, std::vector<std::uint8_t>& data) {
  USB_DEFAULT_PIPE_SETUP_PACKET setup{};
  setup.bmRequestType = static_cast<UCHAR>(BMREQUEST_VENDOR | (in ? BMREQUEST_DEVICE_TO_HOST : 0));
  setup.bRequest = in ? 1 : 0;
  setup.wValue = operation;
  setup.wIndex = argument;
  setup.wLength = static_cast<USHORT>(data.size());
  kernel::UsbTransferResult result = modem_.ControlTransfer(setup, in ? std::span<const std::uint8_t>() : data);
  if (in) data = result.data;
  return result.status;
}

void DirectModemWire::SubmitInterruptRead() {
  kernel::UsbTransferRequest request;
  {
    core::LockGuard guard(lock_);
    if (adapter_ == nullptr) return;
    request.id = next_id_++;
  }
  request.endpoint = sim::usbmodem::kInterruptEndpoint;
  request.type = UsbdPipeTypeInterrupt;
  request.in_length = 64;
  modem_.Transfer(request);
}

void DirectModemWire::CompleteTransfer(std::uint64_t, kernel::UsbTransferResult result) {
  // The modem completes under its own lock; the hand-over runs as a completion routine would,
  // at dispatch level, and then the read is submitted again.
  kernel::ScopedOwner owner(nullptr);
  std::vector<std::uint8_t> data = std::move(result.data);
  kernel_.executor().QueueDpc([this, data] { Deliver(data); }, "interrupt completion");
}

void DirectModemWire::Deliver(std::vector<std::uint8_t> data) {
  {
    core::LockGuard guard(lock_);
    if (adapter_ == nullptr || data.size() < 10) return;
    auto* record = static_cast<InterruptMessageRecord*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(InterruptMessageRecord), kRecordTag));
    auto* words = static_cast<USHORT*>(ExAllocatePoolWithTag(NonPagedPool, 40, kRecordTag));
    std::memset(record, 0, sizeof *record);
    std::memset(words, 0, 40);
    for (std::size_t i = 0; i < 20 && 8 + 2 * i + 1 < data.size(); ++i) words[i] = core::LoadLe16(&data[8 + 2 * i]);
    record->Message = words;
    record->WordCount = 20;
    AtmUsbInterruptDataCallback(adapter_, record);
  }
  SubmitInterruptRead();
}

void DirectModemWire::Schedule(core::Duration delay, std::function<void()> work) {
  // The modem's own timing belongs to no driver.
  kernel::ScopedOwner owner(nullptr);
  const void* key;
  {
    core::LockGuard guard(lock_);
    timers_.push_back(std::make_unique<char>());
    key = timers_.back().get();
  }
  kernel_.executor().SetTimer(key, delay, std::move(work), "modem");
}

// ---- The fixture ----

void LineTest::SetUp() {
  KernelTest::SetUp();
  g_test = this;
  auto dsp = std::make_unique<sim::usbmodem::LineDsp>(script_);
  dsp_ = dsp.get();
  sim::usbmodem::UsbModemOptions options;
  options.loaded = sim::usbmodem::SpecOf(sim::usbmodem::FirmwareImageKind::A).identity;
  modem_ = std::make_shared<sim::usbmodem::UsbModem>(options, std::move(dsp));
  wire_ = std::make_unique<DirectModemWire>(kernel(), *modem_);
  g_wire = wire_.get();
  host_ = std::make_unique<kernel::NdisHost>(kernel());
}

void LineTest::TearDown() {
  host_.reset();
  wire_.reset();
  g_wire = nullptr;
  modem_.reset();
  g_test = nullptr;
  g_configure = nullptr;
  KernelTest::TearDown();
}

void LineTest::Start(std::function<void(ATMUSB_INSTANCE*)> configure) {
  g_configure = std::move(configure);
  ASSERT_EQ(host_->LoadDriver("linetest", TestDriverEntry), STATUS_SUCCESS);
  ASSERT_EQ(host_->AddDevice(), STATUS_SUCCESS);
}

void LineTest::Halt() { ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS); }

bool LineTest::RunUntil(const std::function<bool()>& done, core::Duration limit, core::Duration step) {
  for (core::Duration waited{0}; waited <= limit; waited += step) {
    if (done()) return true;
    RunFor(step);
  }
  return false;
}

bool LineTest::RunUntilState(USHORT state, core::Duration limit) {
  return RunUntil([&] { return adapter() != nullptr && State() == state; }, limit);
}

std::size_t LineTest::Indications(NDIS_STATUS status) {
  std::size_t count = 0;
  for (const auto& indication : host_->status_indications())
    if (!indication.complete && indication.status == status) ++count;
  return count;
}

void LineTest::RecordCompletion(const Completion& completion) {
  core::LockGuard guard(completions_lock_);
  completions_.push_back(completion);
}

std::vector<LineTest::Completion> LineTest::Completions() {
  core::LockGuard guard(completions_lock_);
  return completions_;
}

}  // namespace velarion::testing

// ---- The driver's calls below the line module, over the wire ----

using velarion::testing::g_wire;

namespace {

void VendorOut(USHORT operation, USHORT argument, const UCHAR* bytes, std::size_t length) {
  std::vector<std::uint8_t> data(bytes, bytes + length);
  g_wire->Vendor(false, operation, argument, data);
}

constexpr USHORT kDataMemory = 0x4000;

}  // namespace

void DevSpecWriteDspWord(ATMUSB_INSTANCE*, USHORT address, USHORT value) {
  UCHAR bytes[2];
  velarion::core::StoreLe16(bytes, value);
  VendorOut(4, address | kDataMemory, bytes, 2);
}

void DevSpecWriteDspBlock(ATMUSB_INSTANCE*, USHORT address, const UCHAR* bytes, USHORT length) {
  VendorOut(1, address | kDataMemory, bytes, length);
}

void DevSpecSendCommand(ATMUSB_INSTANCE*, USHORT command) { VendorOut(3, command, nullptr, 0); }

void DspSetReset(ATMUSB_INSTANCE* adapter, BOOLEAN hold) {
  if (hold) {
    DevSpecSendCommand(adapter, adapter->IDMABoot ? 6 : 5);
    KeStallExecutionProcessor(200);
    DevSpecSendCommand(adapter, 7);
  } else {
    KeStallExecutionProcessor(200);
    DevSpecSendCommand(adapter, 8);
  }
}

void UsbPhySetIsoRate(UsbPhy*, ULONG line_rate_kbps) {
  g_wire->Record([&](velarion::testing::DirectModemWire::Seen& seen) { seen.iso_rates.push_back(line_rate_kbps); });
}

void UsbPhyRefreshPipes(UsbPhy*) {
  g_wire->Record([](velarion::testing::DirectModemWire::Seen& seen) { ++seen.pipe_refreshes; });
}

NTSTATUS DspIdmaBoot(ATMUSB_INSTANCE*) {
  g_wire->Record([](velarion::testing::DirectModemWire::Seen& seen) { ++seen.idma_boots; });
  return STATUS_SUCCESS;
}

NTSTATUS DspSendSwapPage(ATMUSB_INSTANCE* adapter, ULONG block, ULONG request_bits) {
  g_wire->Record([&](velarion::testing::DirectModemWire::Seen& seen) { seen.swap_pages.emplace_back(block, request_bits); });
  if (!g_Driver.Stopped) NdisMSetTimer(&adapter->LinePollTimer, 500);
  return STATUS_SUCCESS;
}
