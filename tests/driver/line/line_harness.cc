/*
 * Registers a minimal WAN miniport whose initialize routine builds one adapter record, points the
 * line module's hooks at NDIS and at the running fixture, attaches the transport and starts the
 * state machine. The miniport's callbacks get no fixture pointer, so the fixture publishes itself,
 * the transport and the configure function through globals of this file. SetUp and Start fill
 * these before the driver needs them, and TearDown clears them after the host is gone, so one
 * fixture can be live at a time.
 */
#include "tests/driver/line/line_harness.h"

#include "driver/line/line_poll.h"
#include "driver/line/state_machine.h"
#include "platform/kernel/executive.h"
#include "platform/kernel/irql.h"
#include "tests/driver/line/registry_defaults.h"
#include "tests/support/wan_miniport.h"

namespace velarion::testing {


namespace {

constexpr ULONG kAdapterTag = kernel::PoolTag("CVLn");
LineTest* g_test = nullptr;
LineTransport* g_transport = nullptr;
std::function<void(ATMUSB_INSTANCE*)> g_configure;

// The status is followed by its complete call, as NDIS expects. Indications() skips the complete
// records, so one connect counts as 1, not 2.
void IndicateConnect(ATMUSB_ADAPTER* adapter) {
  NdisMIndicateStatus(adapter->MiniportAdapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
  NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
  adapter->LinkUp = 1;
}

void IndicateDisconnect(ATMUSB_ADAPTER* adapter) {
  NdisMIndicateStatus(adapter->MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
  NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
  adapter->LinkUp = 0;
}

NDIS_STATUS TestInitialize(PNDIS_STATUS, PUINT selected_medium_index, PNDIS_MEDIUM medium_array, UINT medium_array_size,
                           NDIS_HANDLE adapter_handle, NDIS_HANDLE) {
  ATMUSB_INSTANCE* adapter = nullptr;
  NDIS_STATUS started =
      StartWanAdapter(selected_medium_index, medium_array, medium_array_size, adapter_handle, kAdapterTag, &adapter);
  if (started != NDIS_STATUS_SUCCESS) return started;
  AtmUsbSetWanCircuit(adapter);
  adapter->MiniportAdapterHandle = adapter_handle;
  SetRegistryDefaults(adapter);
  NdisAllocateSpinLock(&adapter->Line.MailboxLock);
  adapter->Line.Hooks.IndicateConnect = IndicateConnect;
  adapter->Line.Hooks.IndicateDisconnect = IndicateDisconnect;
  // A null reply, as TestHalt passes, leaves the recorded reply zeroed. Otherwise the message is
  // copied into the record.
  adapter->Line.Hooks.CompleteUserCmv = [](ATMUSB_ADAPTER*, const CMV_MESSAGE* reply, BOOLEAN success) {
    LineTest::Completion completion{success != FALSE, {}};
    if (reply != nullptr) completion.reply = *reply;
    g_test->RecordCompletion(completion);
  };
  // Runs after the defaults, so it can override them, and before Attach, which may already read
  // the record: the USB transport takes InChannel from it.
  if (g_configure) g_configure(adapter);
  g_Driver.Adapter = adapter;
  g_Driver.Stopped = 0;
  g_Driver.DevicePower = PowerDeviceD0;
  NdisMInitializeTimer(&adapter->LinePollTimer, adapter_handle, AtmUsbDmtTimer, adapter);
  g_transport->Attach(adapter);
  SmStart(adapter);
  return NDIS_STATUS_SUCCESS;
}

// Stopped is raised before the wait for a running poll to end. A pending user CMV is then failed,
// the timer cancelled and the transport detached, all while the record still exists. Freeing comes
// last because the timer and the transport were given this pointer.
void TestHalt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  g_Driver.Stopped = 1;
  while (g_Driver.PollRunning) NdisMSleep(10);
  SmCompleteUserCmv(adapter, nullptr, FALSE);
  BOOLEAN cancelled;
  NdisMCancelTimer(&adapter->LinePollTimer, &cancelled);
  g_transport->Detach();
  g_Driver.Adapter = nullptr;
  NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
  NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
}

NDIS_STATUS TestQuery(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_NOT_SUPPORTED; }
NDIS_STATUS TestWanSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_FAILURE; }

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  return RegisterWanMiniport(
      driver, registry_path,
      {.Initialize = TestInitialize, .Halt = TestHalt, .QueryInformation = TestQuery, .WanSend = TestWanSend});
}

}  // namespace

// ---- The fixture ----

void LineTest::SetUp() {
  KernelTest::SetUp();
  g_test = this;
  // dsp_ is borrowed: the modem takes ownership below, so the pointer must not outlive modem_.
  auto dsp = std::make_unique<sim::usbmodem::LineDsp>(script_);
  dsp_ = dsp.get();
  sim::usbmodem::UsbModemOptions options;
  options.loaded = sim::usbmodem::ShapeOf(sim::usbmodem::FirmwareImageKind::A).identity;
  modem_ = std::make_shared<sim::usbmodem::UsbModem>(options, std::move(dsp));
  transport_ = MakeTransport();
  g_transport = transport_.get();
  host_ = std::make_unique<kernel::NdisHost>(kernel());
}

void LineTest::TearDown() {
  // The host goes first because the miniport's callbacks use g_test and g_transport without a null
  // check.
  host_.reset();
  transport_.reset();
  g_transport = nullptr;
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

// The condition is tested before each step and once more at the limit itself: with a limit of 20
// ms and a step of 10 ms, at 0, 10 and 20 ms. The step must be above zero, or the loop would not
// end.
bool LineTest::RunUntil(const std::function<bool()>& done, core::Duration limit, core::Duration step) {
  for (core::Duration waited{0}; waited <= limit; waited += step) {
    if (done()) return true;
    RunFor(step);
  }
  return false;
}

// The null check comes first because State() dereferences the adapter. A state that comes and goes
// within one step can be missed.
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

