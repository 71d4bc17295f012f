#pragma once

// The Ethernet modem, reached over the UDP protocol library (brg_*.h). The library keeps one
// session; this object opens it by discovery when it has none (or lost it) and clears it at
// its end. Every library call goes through a retry wrapper that repeats an incomplete CMV
// exchange (2) or a missing answer (8), at most five calls 100 ms apart.

#include <functional>

#include "utility/core/brg_protocol.h"
#include "utility/core/modem_data.h"

class ModemDataEth : public ModemData {
 public:
  ModemDataEth();
  ~ModemDataEth() override;

  bool GetDataModem() override;
  void ToggleLock() override;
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
  bool Flash(const std::string& path) override;
  void GetNextDataSuperframe() override VEL_REQUIRES_DATA_LOCK;
  bool GetNextDataTraining() override VEL_REQUIRES_DATA_LOCK;
  bool GetNextDataBins() override VEL_REQUIRES_DATA_LOCK;
  void GetDataStatus() override VEL_REQUIRES_DATA_LOCK;
  void Retrain_() override VEL_REQUIRES_DATA_LOCK;
  void TestSpectrumStart(SpectrumTestParams params) override VEL_REQUIRES_DATA_LOCK;
  void TestSpectrumStop() override VEL_REQUIRES_DATA_LOCK;
  void TestQuietModeOn_() override VEL_REQUIRES_DATA_LOCK;
  void TestQuietModeOff_() override VEL_REQUIRES_DATA_LOCK;

  // Code mappings between the model's enumerations and the modem's codes.
  static int StandardToModem(ADSLstd standard);
  static ADSLstd StandardFromModem(int code);
  static int AutoConfigToModem(AutoConfig autoConfig);
  static AutoConfig AutoConfigFromModem(int code);
  static EncapsulationType EncapsulationFromModem(int code);
  static LinkState LinkStateFromModem(int lineState);

  // The retry wrapper: the call with the session's socket and modem index, again while it
  // gives 2 or 8 (at most five calls, 100 ms after each such result). True when the last
  // result was 0 and the modem did not refuse. The name says which operation it is.
  using Call = std::function<int(int socket, int modemIndex, BRG_ANSWER& answer)>;
  static bool Wrapped(const char* name, const Call& call, BRG_ANSWER& answer);
  static bool Wrapped(const char* name, const Call& call);

 private:
  // Clears the session when this object opened one, then discovers the modem again.
  void Reopen() VEL_REQUIRES_DATA_LOCK;
  // The identity read while the line is up, emptied when it goes down or after an upgrade.
  void ForgetIdentity() VEL_REQUIRES_DATA_LOCK;

  bool sessionOpen = false;
  int32_t savedStandard = 0;
};
