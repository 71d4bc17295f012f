#pragma once

// The simulated modem the command line asks for: a USB (type 0) or an Ethernet (type 1) modem
// whose values come from the run time's random generator and whose operations take about as
// long as the real ones, so that every page can be shown without hardware.

#include "utility/core/modem_data.h"

class ModemDataDemo : public ModemData {
 public:
  explicit ModemDataDemo(ModemType type);
  ~ModemDataDemo() override;

  bool GetDataModem() override;
  bool TestConnection() override;
  bool TestModem() override;
  bool TestLine() override;
  void TestF4Segment(int cells) override;
  void TestF5Segment(int cells) override;
  int TestF4EndToEnd(int& cells) override;
  int TestF5EndToEnd(int& cells) override;
  void ToggleLock() override;
  void GetEncapsulationTypes(std::vector<EncapsulationType>& types) override;
  bool Configure(ADSLstd standard, int vpi, int vci, EncapsulationType encapsulation,
                 AutoConfig autoConfig) override;
  bool Flash(const std::string& path) override;
  bool HasDataCounters() override;
  void GetNextDataSuperframe() override VEL_REQUIRES_DATA_LOCK;
  bool GetNextDataTraining() override VEL_REQUIRES_DATA_LOCK;
  bool GetNextDataBins() override VEL_REQUIRES_DATA_LOCK;
  void GetDataStatus() override VEL_REQUIRES_DATA_LOCK;
  void Retrain_() override VEL_REQUIRES_DATA_LOCK;
  void TestSpectrumStart(SpectrumTestParams params) override VEL_REQUIRES_DATA_LOCK;
  void TestSpectrumStop() override VEL_REQUIRES_DATA_LOCK;
  void TestQuietModeOn_() override VEL_REQUIRES_DATA_LOCK;
  void TestQuietModeOff_() override VEL_REQUIRES_DATA_LOCK;
};
