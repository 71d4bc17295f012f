// The IDMA boot and a requested block through the real USB layer to the simulated modem, with
// the synthetic image read from the drivers folder.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "driver/usb/dsp_boot.h"
#include "driver/files/dsp_image.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "sim/usbmodem/synthetic_images.h"
#include "tests/driver/usb/usb_phy_fixture.h"

namespace velarion::testing {
namespace {

namespace modem = sim::usbmodem;

class DspBootOverUsbTest : public UsbPhyTest {
 protected:
  void SetUp() override {
    UsbPhyTest::SetUp();
    // The data files are read through NDIS, as at an adapter's initialisation.
    host_ = std::make_unique<kernel::NdisHost>(kernel());
  }
  void TearDown() override {
    FwFreeDspImage(&adapter_);
    host_.reset();
    UsbPhyTest::TearDown();
  }
  void InstallPieces(const std::vector<std::string>& pieces) {
    ASSERT_EQ(machine().drive().CreateDirectories(machine().os().drivers_directory()), ERROR_SUCCESS);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      core::Drive::Resolved resolved;
      ASSERT_EQ(machine().drive().Resolve(
                    machine().os().drivers_directory() + "\\rtbld" + std::to_string(i) + ".bnm", resolved),
                ERROR_SUCCESS);
      std::ofstream(resolved.host, std::ios::binary) << pieces[i];
    }
  }

  std::unique_ptr<kernel::NdisHost> host_;
};

TEST_F(DspBootOverUsbTest, TheModemTakesEveryPageThenTheFinalHeaderAndBoots) {
  modem::DspImage synthetic = modem::MakeDspImage(11);
  InstallPieces(synthetic.pieces);
  ASSERT_EQ(FwReadDspImage(&adapter_, 0), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(adapter_.Image.PageCount, synthetic.pages.size());
  PlugLoaded();
  ASSERT_EQ(Bind(Input()), ATM_UNI_SUCCESS);

  ASSERT_EQ(DspIdmaBoot(&adapter_), STATUS_SUCCESS);
  modem::UsbModemSeen seen = modem_->seen();
  EXPECT_EQ(seen.idma_errors, 0u);
  EXPECT_EQ(seen.boots, 1u);
  ASSERT_EQ(seen.idma.size(), synthetic.pages.size() + 1);
  for (std::size_t i = 0; i < synthetic.pages.size(); ++i) {
    SCOPED_TRACE(i);
    const DSP_PAGE_ENTRY& page = adapter_.Image.Pages[i];
    bool held_back = page.MemoryWord == 0;
    EXPECT_EQ(seen.idma[i].words[0], 0xABCD);
    EXPECT_EQ(seen.idma[i].words[1], held_back ? 1 : page.MemoryWord);
    EXPECT_EQ(seen.idma[i].words[2], held_back ? page.Length - 3 : page.Length);
    EXPECT_EQ(seen.idma[i].data_bytes, seen.idma[i].words[2]);
  }
  const auto& last = seen.idma.back();
  EXPECT_EQ(last.words, (std::array<std::uint16_t, 6>{0xABCD, 0, 3, 0x8000, 0, 1}));
  EXPECT_EQ(last.data_bytes, 3u);  // the word held back from address 0
  // The writes complete at once on the simulated bus: far from the low-bandwidth mark.
  EXPECT_LT(DspGetBootTime(&adapter_), kBootTimeLowBandwidth);
  EXPECT_EQ(adapter_.Status & kAdapterStatusLowBandwidth, 0u);

  // The DSP then asks for its first block: 6666 program words in 8192-byte writes.
  ASSERT_EQ(DspSendSwapPage(&adapter_, 1, 0x44), STATUS_SUCCESS);
  seen = modem_->seen();
  EXPECT_EQ(seen.idma_errors, 0u);
  ASSERT_EQ(seen.idma.size(), synthetic.pages.size() + 2);
  EXPECT_EQ(seen.idma.back().words, (std::array<std::uint16_t, 6>{0xABCD, 0x0800, 6666 * 3 + 317, 0x8044, 0x44, 0}));
  EXPECT_EQ(seen.idma.back().data_bytes, 6666u * 3 + 317);
}

}  // namespace
}  // namespace velarion::testing
