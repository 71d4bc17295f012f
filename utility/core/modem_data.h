#pragma once

// The utility's abstract modem. One process-wide object, made by the factory
// (`ModemData::Instance`), through which the user interface reads the modem's state,
// statistics and identity and runs its tests and settings. The variants: `ModemDataNull` (no
// modem), `ModemDataDemo` (simulated), `ModemDataUSB` (the control device) and
// `ModemDataEth` (the UDP protocol).
//
// Two copies of the status record: the worker copy, written under the data lock by the
// worker threads, the device operations and Poll; and the published copy, written only on
// the user-interface thread with the lock held (Poll, and right after the lock and
// configuration operations change the worker copy) and read only on that thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "utility/core/guard.h"
#include "utility/core/worker_thread.h"
#include "utility/diag/adapters.h"

enum LinkState : int32_t {
  LinkNoModem = 0,
  LinkDisconnected = 1,
  LinkDisconnectedOther = 2,  // the modem is in another state that carries no data
  LinkTraining = 3,
  LinkConnected = 4,
  LinkTesting = 5,
};

enum ModemType : int32_t {
  ModemTypeUSB = 0,
  ModemTypeEthernet = 1,
  ModemTypeNone = 2,
};

// The four integers of a spectrum test, in this order.
struct SpectrumTestParams {
  int32_t mode;  // 1 pilot tone, 2 reverb
  int32_t bin;
  int32_t flag;
  int32_t value;
};
static_assert(sizeof(SpectrumTestParams) == 16);

// The command line's demo choice; the application fills it while it parses its switches.
// While it lives it is the one the factory asks.
class DemoModeOption {
 public:
  DemoModeOption();
  ~DemoModeOption();
  DemoModeOption(const DemoModeOption&) = delete;
  DemoModeOption& operator=(const DemoModeOption&) = delete;

  // The process-wide option, or null when none is built.
  static DemoModeOption* Instance();

  // True when the flag is set and the type equals the name, ignoring case.
  bool IsType(const std::string& name) const;

  bool demoFlag = false;
  std::string demoType;
};

// The string-table ids of the status record's fixed texts, the same for every kind of modem.
namespace status_text {
inline constexpr UINT kGood = 108;
inline constexpr UINT kBad = 109;
inline constexpr UINT kOn = 110;
inline constexpr UINT kOff = 111;
inline constexpr UINT kInterleaved = 112;
inline constexpr UINT kFastData = 113;
}  // namespace status_text

class ModemData {
 public:
  enum ADSLstd : int32_t {
    StdUnknown = 0,
    StdAnsiT1413 = 1,
    StdGdmt = 2,
    StdGlite = 3,
    StdMultiMode = 4,
    StdFlash = 5,  // offered for the Ethernet modem only
  };
  enum EncapsulationType : int32_t {
    EncapsulationUnknown = 0,
    LlcSnapBridged = 1,
    VcMuxBridged = 2,
    LlcSnapRouted = 3,
    VcMuxRouted = 4,
    LlcSnapPppoe = 5,
    VcMuxPppoe = 6,
    LlcSnapPppoa = 7,
    VcMuxPppoa = 8,
    LlcSnap = 9,
    VcMux = 10,
  };
  enum AutoConfig : int32_t {
    AutoConfigOff = 0,
    AutoConfigStatic = 1,
    AutoConfigNonStatic = 2,
    AutoConfigTr037 = 3,
  };

  // The status record. (A leading underscore and a capital letter would make the name one the
  // language reserves to its implementation, hence `Data`.)
  class Data {
   public:
    static constexpr std::size_t kBins = 256;

    Data();
    Data(const Data& other) = default;
    virtual ~Data() = default;
    // Copies every field but needModemInfo, which stays the target's own.
    Data& operator=(const Data& other);
    // Back to the values of an unknown line; state, stateText, previousFailureText,
    // downstreamFast and upstreamFast are kept.
    void Reset();

    bool needModemInfo = true;
    LinkState state = LinkNoModem;
    std::string stateText;
    bool locked = false;
    ADSLstd configuredStd = StdUnknown;
    ADSLstd actualStd = StdUnknown;
    int32_t vci = -1;
    int32_t vpi = -1;
    EncapsulationType encapsulation = EncapsulationUnknown;
    int32_t driverType = 3;  // 0 LAN, 1 WAN, 2 ATM, 3 none
    AutoConfig autoConfig = AutoConfigOff;
    int32_t nearEndCorrectedBlocks = 0;
    int32_t nearEndUncorrectedBlocks = 0;
    int32_t farEndUncorrectedBlocks = 0;
    int32_t snrMargin = 0;           // dB
    int32_t nearEndAttenuation = 0;  // dB
    int32_t farEndAttenuation = 0;   // dB
    std::string lineQualityText;
    std::string previousFailureText;
    int32_t downstreamFast = 0;
    int32_t upstreamFast = 0;
    std::string upstreamPathText;
    int32_t framing = -1;
    std::string trellisText;
    std::string productName;
    std::string model;
    std::string serialNumber;
    std::string dspVersion;
    std::string codeVersion;
    std::string driverVersion;
    std::string coVendorId;
    std::string macAddress;
    bool wideBins = false;
    int32_t downstreamRate = 0;  // kbit/s
    int32_t upstreamRate = 0;    // kbit/s
    int32_t cellsReceived = 0;
    int32_t cellsSent = 0;
    int32_t cellsDropped = 0;
    int32_t downstreamInterleaveDepth = 0;
    int32_t upstreamInterleaveDepth = 0;
    std::vector<int32_t> bins;     // bits per tone
    std::vector<int32_t> binSnr;   // dB, rounded down
    std::vector<int32_t> binGain;  // tenths, rounded to nearest
    uint32_t receivedCount = 0;
    uint32_t sentCount = 0;
    int32_t pcReceiveRate = 0;   // bit/s
    int32_t pcTransmitRate = 0;  // bit/s
    double pcReceiveRateKbps = 0;
    double pcTransmitRateKbps = 0;
  };

  explicit ModemData(ModemType type);
  virtual ~ModemData();
  ModemData(const ModemData&) = delete;
  ModemData& operator=(const ModemData&) = delete;

  // The virtual operations, in the order of their table.
  virtual bool GetDataModem() = 0;
  virtual void ToggleLock();
  virtual bool TestConnection() = 0;
  virtual bool TestModem() = 0;
  virtual bool TestLine() = 0;
  virtual void TestF4Segment(int cells) = 0;
  virtual void TestF5Segment(int cells) = 0;
  // cells: in, the cells to send; out, the cells sent. The result is the cells received.
  virtual int TestF4EndToEnd(int& cells) = 0;
  virtual int TestF5EndToEnd(int& cells) = 0;
  virtual void GetEncapsulationTypes(std::vector<EncapsulationType>& types);
  // True when every setting was taken; the new settings are published only then.
  virtual bool Configure(ADSLstd standard, int vpi, int vci, EncapsulationType encapsulation,
                         AutoConfig autoConfig) = 0;
  virtual bool Flash(const std::string& path);
  virtual bool HasDataCounters();
  // The worker steps: their callers (the worker threads, Retrain, the test operations) hold
  // the data lock.
  virtual void GetNextDataSuperframe() VEL_REQUIRES_DATA_LOCK = 0;
  virtual bool GetNextDataTraining() VEL_REQUIRES_DATA_LOCK = 0;
  virtual bool GetNextDataBins() VEL_REQUIRES_DATA_LOCK = 0;
  virtual void GetDataStatus() VEL_REQUIRES_DATA_LOCK = 0;
  virtual void Retrain_() VEL_REQUIRES_DATA_LOCK = 0;
  virtual void TestSpectrumStart(SpectrumTestParams params) VEL_REQUIRES_DATA_LOCK = 0;
  virtual void TestSpectrumStop() VEL_REQUIRES_DATA_LOCK = 0;
  virtual void TestQuietModeOn_() VEL_REQUIRES_DATA_LOCK = 0;
  virtual void TestQuietModeOff_() VEL_REQUIRES_DATA_LOCK = 0;

  // Base operations.
  void Retrain();
  bool TestGateway();
  bool TestInternet();

  // The factory: the current object, made on first use; never null.
  static std::shared_ptr<ModemData> Instance();
  // True when the current object is a real or simulated modem (also when this call installed
  // one); false while it is still the null modem.
  static bool Rescan();
  // Shuts the previous object down and makes the new one (possibly null) current.
  static void SetInstance(std::shared_ptr<ModemData> modem);
  // The current object without making one (null when there is none), and the pointer
  // cleared without a shutdown, for the application's stop, which shut it down itself.
  static std::shared_ptr<ModemData> Current();
  static void ClearInstance();
  static DWORD ThreadFctModemScan(LPVOID parameter);

  // Workers and Poll.
  void Startup();
  void Shutdown();
  void Poll();
  void GetDataTraining() VEL_REQUIRES_DATA_LOCK;
  void EnableBins(bool enable);
  void TestSpectrumReverb();
  void TestSpectrumPilot(int bin);
  void TestSpectrumEnd();
  void TestQuietModeOn();
  void TestQuietModeOff();

  // Bins.
  int BinToTone(int bin, bool& upstream) VEL_REQUIRES_DATA_LOCK;
  int FirstBin() VEL_REQUIRES_DATA_LOCK;
  static int LastBin() { return 255; }

  // Code mappings shared by the variants.
  static ADSLstd AdslStdFromDriver(int code);
  static ADSLstd AdslStdFromMode(int mode);
  static std::string GetModelDisplayName(const std::string& model);
  // The encapsulations a network driver of this type carries, in the order offered.
  static std::vector<EncapsulationType> EncapsulationTypesForDriver(int driverType);

  // A text of the program's string table in the current language; empty when absent.
  static std::string LoadText(UINT id);
  // The text of a link state or a failure code; empty for a code the tables do not hold
  // (a lookup never adds an entry).
  std::string StateText(LinkState state) const;
  std::string FailureText(int code) const;

  const ModemType type;

  // The published copy; the user-interface thread reads it without the lock.
  const Data& Published() const { return published; }
  // The worker copy, for a caller that holds the lock.
  const Data& Worker() const VEL_REQUIRES_DATA_LOCK { return worker; }

 protected:
  // published := worker (keeping the published needModemInfo), under the lock.
  void Publish() VEL_REQUIRES_DATA_LOCK { published = worker; }
  // The worker copy's link state and its text; a line that carries no data has no rates.
  void ShowState(LinkState state) VEL_REQUIRES_DATA_LOCK;
  static DWORD ThreadFctSuperframe(LPVOID parameter);
  static DWORD ThreadFctTraining(LPVOID parameter);
  static DWORD ThreadFctBins(LPVOID parameter);

  // The PC's interface that carries the Internet connection (mode 1).
  Adapters adapters{Adapters::kFollowInternetRoute};
  Data published;
  Data worker VEL_GUARDED_BY(Guard::Instance());
  int32_t superframeStep VEL_GUARDED_BY(Guard::Instance()) = 0;
  int32_t trainingStep VEL_GUARDED_BY(Guard::Instance()) = 0;
  int32_t binIndex VEL_GUARDED_BY(Guard::Instance()) = 0;
  // Set by Poll when the link state changed while the identity is still wanted; the superframe
  // thread reads the identity at its next step. Reading it on the user-interface thread (as
  // the tick once did) froze the window for the whole read, 3.3 s on the demo modems.
  bool identityWanted VEL_GUARDED_BY(Guard::Instance()) = false;
  // Set by the superframe thread when its step reset the worker copy while it held the
  // identity (the line left Connected); Poll takes it for a state change and clears it.
  bool identityLost VEL_GUARDED_BY(Guard::Instance()) = false;
  // Set by EnableBins (true); the bins thread starts its next scan at bin 0 under the lock.
  std::atomic<bool> restartBins{false};
  std::map<LinkState, UINT> stateTextIds;
  std::map<int, UINT> failureTextIds;
  // Made and ended by Startup, GetDataTraining and Shutdown, all on the threads that hold
  // the object; the workers never touch them.
  std::unique_ptr<WorkerThread> superframeThread;
  std::unique_ptr<WorkerThread> trainingThread;
  std::unique_ptr<WorkerThread> binsThread;
};

// The modem scan thread, started once by the application and stopped before the modem
// object's Shutdown.
void ModemScanStartup();
void ModemScanShutdown();
