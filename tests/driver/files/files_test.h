#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/adapter/adapter.h"
#include "platform/core/registry.h"
#include "platform/core/registry_api.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {

// A machine with an NDIS host and a small WAN miniport whose adapter is a real ATMUSB_INSTANCE:
// Initialize hands the record and the configuration context to the test's step, Halt runs the
// test's halt step and frees the DSP tables and the record. Values go into
// the adapter's driver key and files into the drivers folder of the machine.
class DriverFilesTest : public KernelTest {
 public:
  using InitializeStep = std::function<NDIS_STATUS(ATMUSB_INSTANCE* adapter, NDIS_HANDLE configuration)>;

 protected:
  void SetUp() override;
  void TearDown() override;

  void SetValue(std::string_view name, DWORD type, std::string_view data);
  void SetDword(std::string_view name, DWORD value);
  void WriteDriverFile(std::string_view name, std::string_view content);
  void WriteDriverFile(std::string_view name, const std::vector<std::uint8_t>& content);

  // Loads the driver and starts the adapter with `step` inside Initialize; returns
  // Initialize's status.
  NDIS_STATUS StartAdapter(InitializeStep step);
  // Runs at Halt before the DSP tables and the record are freed.
  void SetHaltStep(std::function<void(ATMUSB_INSTANCE* adapter)> step);
  // The running adapter (null when none is running).
  ATMUSB_INSTANCE* adapter();
  void RemoveAdapter();
  kernel::NdisHost& host() { return *host_; }

 private:
  std::unique_ptr<kernel::NdisHost> host_;
  core::OpenedKey key_;
};

// A fresh zeroed adapter record outside any miniport, for the text parsers.
std::unique_ptr<ATMUSB_INSTANCE> BlankAdapter();

}  // namespace velarion::testing
