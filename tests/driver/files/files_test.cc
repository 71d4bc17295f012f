/*
 * Gives driver tests a running adapter by registering a small miniport and letting the NDIS host
 * call it. The miniport entry points are plain functions with no test argument, so the steps of a
 * test reach them through file-level variables. StartAdapter stores its step and adds a device,
 * TestInitialize builds the record and runs the step on it, and TestHalt undoes both. Those
 * variables and g_Driver are shared by the whole process, so one adapter can run at a time and
 * TearDown must clear the steps.
 */
#include "tests/driver/files/files_test.h"

#include <fstream>

#include "driver/files/dsp_image.h"
#include "platform/core/byte_order.h"
#include "tests/support/wan_miniport.h"

namespace velarion::testing {
namespace {

constexpr ULONG kTag = kernel::PoolTag("CVLn");
constexpr char kDriverKey[] =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\FilesMiniport\\Parameters";

// Points at the function object kept inside StartAdapter. Null means that Initialize has no step
// to run.
DriverFilesTest::InitializeStep* current_step = nullptr;
std::function<void(ATMUSB_INSTANCE*)> halt_step;
ATMUSB_INSTANCE* running = nullptr;

NDIS_STATUS TestInitialize(PNDIS_STATUS, PUINT selected_medium_index, PNDIS_MEDIUM medium_array,
                           UINT medium_array_size, NDIS_HANDLE adapter_handle, NDIS_HANDLE configuration) {
  ATMUSB_INSTANCE* adapter = nullptr;
  NDIS_STATUS started =
      StartWanAdapter(selected_medium_index, medium_array, medium_array_size, adapter_handle, kTag, &adapter);
  if (started != NDIS_STATUS_SUCCESS) return started;
  AtmUsbSetWanCircuit(adapter);
  adapter->MiniportAdapterHandle = adapter_handle;
  // The globals start from their initial values on each start, so the Stopped flag that TestHalt
  // raised for an earlier adapter doesn't carry over. The reset has to come before the adapter is
  // stored in them.
  g_Driver = DriverGlobals{};
  g_Driver.Adapter = adapter;
  // An empty std::function throws when called, so both a null pointer and an empty step are tested
  // here and count as success.
  NDIS_STATUS status = current_step && *current_step ? (*current_step)(adapter, configuration) : NDIS_STATUS_SUCCESS;
  if (status != NDIS_STATUS_SUCCESS) {
    // NDIS doesn't call Halt after a failed Initialize, so the record is released here. The halt
    // step comes first, while the record and its DSP image still exist.
    if (halt_step) halt_step(adapter);
    FwFreeDspImage(adapter);
    NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
    NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
    g_Driver.Adapter = nullptr;
    return status;
  }
  running = adapter;
  return NDIS_STATUS_SUCCESS;
}

void TestHalt(NDIS_HANDLE context) {
  auto* adapter = static_cast<ATMUSB_INSTANCE*>(context);
  // Raised before the timer is cancelled and the halt step runs, so that code running from here on
  // finds it set.
  g_Driver.Stopped = 1;
  // A step that never set up its timers leaves this flag clear, and a timer that wasn't
  // initialised must not be cancelled.
  if (adapter->TimersInitialised) {
    BOOLEAN cancelled;
    NdisMCancelTimer(&adapter->LinePollTimer, &cancelled);
  }
  if (halt_step) halt_step(adapter);
  // Must come before the zeroing, which would wipe what the record holds about the image.
  FwFreeDspImage(adapter);
  NdisZeroMemory(adapter, sizeof(ATMUSB_INSTANCE));
  NdisFreeMemory(adapter, sizeof(ATMUSB_INSTANCE), 0);
  g_Driver.Adapter = nullptr;
  running = nullptr;
}

// The adapter carries no frames.
NDIS_STATUS TestWanSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_FAILURE; }

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  return RegisterWanMiniport(driver, registry_path,
                             {.Initialize = TestInitialize, .Halt = TestHalt, .WanSend = TestWanSend});
}

}  // namespace

void DriverFilesTest::SetUp() {
  KernelTest::SetUp();
  host_ = std::make_unique<kernel::NdisHost>(kernel());
  host_->SetDriverKey(kDriverKey);
  core::OpenedKey root = *core::Registry::Root("HKEY_LOCAL_MACHINE");
  DWORD disposition;
  // The first 19 characters are the 18 of the root's name and one backslash. CreateKey gets the
  // rest, starting at "System", because it is relative to the opened root.
  ASSERT_EQ(machine().registry().CreateKey(root, std::string(kDriverKey).substr(19), KEY_ALL_ACCESS, key_,
                                           disposition),
            ERROR_SUCCESS);
  ASSERT_EQ(machine().drive().CreateDirectories(machine().os().drivers_directory()), ERROR_SUCCESS);
}

void DriverFilesTest::TearDown() {
  // The host was built on this test's kernel, so it goes before KernelTest::TearDown. The steps
  // are cleared after it because they may capture locals of a finished test.
  host_.reset();
  current_step = nullptr;
  halt_step = nullptr;
  KernelTest::TearDown();
}

void DriverFilesTest::SetValue(std::string_view name, DWORD type, std::string_view data) {
  ASSERT_EQ(machine().registry().SetValue(key_, name, type, data), ERROR_SUCCESS);
}

void DriverFilesTest::SetDword(std::string_view name, DWORD value) {
  std::uint8_t bytes[4];
  // REG_DWORD data is little-endian: 0x12345678 is stored as the bytes 78 56 34 12.
  core::StoreLe32(bytes, value);
  SetValue(name, REG_DWORD, std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

void DriverFilesTest::WriteDriverFile(std::string_view name, std::string_view content) {
  core::Drive::Resolved resolved;
  ASSERT_EQ(machine().drive().Resolve(machine().os().drivers_directory() + "\\" + std::string(name), resolved),
            ERROR_SUCCESS);
  // Binary mode keeps line-feed bytes as they are, so the driver reads exactly the given content.
  std::ofstream(resolved.host, std::ios::binary) << content;
}

void DriverFilesTest::WriteDriverFile(std::string_view name, const std::vector<std::uint8_t>& content) {
  WriteDriverFile(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

NDIS_STATUS DriverFilesTest::StartAdapter(InitializeStep step) {
  // Static, so that current_step stays valid after this function returns, until TearDown clears it
  // or the next start replaces the step.
  static InitializeStep kept;
  kept = std::move(step);
  current_step = &kept;
  // The driver is loaded once per host. A later start in the same test only adds a device, which
  // runs TestInitialize again with the new step.
  NTSTATUS status = host_->driver_loaded() ? STATUS_SUCCESS : host_->LoadDriver("filesminiport", TestDriverEntry);
  if (NT_SUCCESS(status)) host_->AddDevice();
  return host_->initialize_status();
}

void DriverFilesTest::SetHaltStep(std::function<void(ATMUSB_INSTANCE* adapter)> step) { halt_step = std::move(step); }

ATMUSB_INSTANCE* DriverFilesTest::adapter() { return running; }

void DriverFilesTest::RemoveAdapter() {
  // TestHalt clears the pointer, so this does nothing after a failed start or a second time.
  if (running != nullptr) {
    ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  }
}

std::unique_ptr<ATMUSB_INSTANCE> BlankAdapter() {
  auto adapter = std::make_unique<ATMUSB_INSTANCE>();
  AtmUsbSetWanCircuit(adapter.get());
  return adapter;
}

}  // namespace velarion::testing
