#pragma once

// No modem: the factory's choice when nothing was found. Every test fails and every step
// does nothing; the scan thread replaces it as soon as a modem turns up.

#include "utility/core/modem_data.h"

class ModemDataNull : public ModemData {
 public:
  ModemDataNull();
  ~ModemDataNull() override;

  bool GetDataModem() override;
  bool TestConnection() override;
  bool TestModem() override;
  bool TestLine() override;
  void TestF4Segment(int cells) override;
  void TestF5Segment(int cells) override;
  int TestF4EndToEnd(int& cells) override;
  int TestF5EndToEnd(int& cells) override;
  bool Configure(ADSLstd standard, int vpi, int vci, EncapsulationType encapsulation,
                 AutoConfig autoConfig) override;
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
