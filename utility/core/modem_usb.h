#pragma once

// The USB modem: the model over the network driver's control device. Every device operation
// goes through the client and the CMV readers; the readers that can meet a driver busy with
// another user CMV are retried for a while before a failure counts.

#include "utility/core/modem_data.h"

class ModemDataUSB : public ModemData {
 public:
  ModemDataUSB();
  ~ModemDataUSB() override;

  bool GetDataModem() override;
  bool TestConnection() override;
  bool TestModem() override;
  bool TestLine() override;
  void TestF4Segment(int cells) override;
  void TestF5Segment(int cells) override;
  int TestF4EndToEnd(int& cells) override;
  int TestF5EndToEnd(int& cells) override;
  void GetEncapsulationTypes(std::vector<EncapsulationType>& types) override;
  bool Configure(ADSLstd standard, int vpi, int vci, EncapsulationType encapsulation,
                 AutoConfig autoConfig) override;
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

  // The modem's link status (STAT 0's modem state, or the state-machine record's) as a state.
  static LinkState LinkStateFromModem(DWORD value);
  // The driver's encapsulation mode (0-7) as the model's type, and back.
  static EncapsulationType EncapsulationFromDriver(DWORD mode);
  static DWORD DriverEncapsulation(EncapsulationType type);
  // The framing the modem reports, 0 to 3; any other value is none (-1).
  static int32_t FramingFromModem(DWORD value);
  // The standard as the driver's CMV file holds it.
  static DWORD DriverStandard(ADSLstd standard);

 private:
  int EndToEnd(int& cells, int (*send)(), std::size_t sentAt, std::size_t receivedAt);
  void Segment(int cells, int (*send)());
};
