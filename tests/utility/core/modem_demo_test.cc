/*
 * Runs the simulated modem through its identity query, test runs, loopbacks, configuration and
 * long polling, and sets the null modem beside it. Operations take virtual time, so the tests
 * compare exact tick counts and can poll for hours. The demo's line state changes at random; tests
 * either loop until the states they need have come up or fix the seed. The worker copy is read
 * under the guard's lock or during a test run, while the published copy is read directly. Helper
 * threads look at the wait cursor while an operation is still under way.
 */
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "platform/user/wait_cursor.h"
#include "platform/user/window_system.h"
#include "platform/win32/crt.h"
#include "platform/win32/modules.h"
#include "tests/utility/core/modem_test.h"
#include "utility/core/modem_demo.h"
#include "utility/core/modem_null.h"

namespace velarion::testing {
namespace {

using ModemDemoTest = ModemTest;

// What a helper thread saw of the cursor part way into an operation.
struct CursorSeen {
  // Milliseconds the helper sleeps before it looks, chosen to fall inside the operation under
  // test.
  DWORD after;
  WORD cursor = 0;
  int depth = 0;
};

// Runs on its own thread because the operation keeps the test's thread busy. It writes into the
// caller's record, so the caller must wait for the thread before reading the record or letting it
// go.
DWORD SeeCursor(LPVOID parameter) {
  auto* seen = static_cast<CursorSeen*>(parameter);
  Sleep(seen->after);
  seen->cursor = ui::CurrentCursorId();
  seen->depth = ui::WaitCursorDepth();
  return 0;
}

TEST_F(ModemDemoTest, IdentityOnlyWhereTheModemWouldAnswer) {
  struct Case {
    ModemType type;
    const char* model;
    const char* product;
    int driverType;
  } cases[] = {
      {ModemTypeUSB, "TVX274470", "Tarvex Velarion ADSL USB Modem Simulator", 0},
      {ModemTypeEthernet, "TVX4471", "Tarvex Velarion ADSL Ethernet Modem Simulator", 3},
  };
  for (const Case& c : cases) {
    ModemDataDemo modem(c.type);
    std::set<LinkState> seen;
    // Stops as soon as five different states have been seen; the limit of 3000 keeps a state that
    // does not come up from looping forever.
    for (int i = 0; i < 3000 && seen.size() < 5; ++i) {
      DWORD before = GetTickCount();
      bool answered = modem.GetDataModem();
      // GetDataModem has returned without the lock, so it is taken here to keep the worker copy
      // still while its fields are compared. A timeout of 0 shows that nobody else holds it.
      ASSERT_TRUE(guard().Lock(0));
      const ModemData::Data& data = modem.Worker();
      seen.insert(data.state);
      // A USB modem answers in each state but LinkNoModem, an Ethernet modem only when connected.
      bool expected = c.type == ModemTypeUSB ? data.state != LinkNoModem : data.state == LinkConnected;
      ASSERT_EQ(answered, expected) << "state " << data.state;
      if (answered) {
        // An answered query costs exactly 3300 ms of virtual time, an unanswered one returns with
        // the clock unmoved.
        EXPECT_EQ(GetTickCount() - before, 3300u);
        EXPECT_EQ(data.configuredStd, ModemData::StdMultiMode);
        EXPECT_EQ(data.driverType, c.driverType);
        EXPECT_EQ(data.model, c.model);
        EXPECT_EQ(data.productName, c.product);
        EXPECT_EQ(data.serialNumber, "0NACN1120001");
        EXPECT_EQ(data.dspVersion, "1.00");
        EXPECT_EQ(data.codeVersion, "1.00");
        EXPECT_EQ(data.driverVersion, "1.00");
        EXPECT_EQ(data.macAddress, "02:10:20:AC:00:4D");
      } else {
        EXPECT_EQ(GetTickCount() - before, 0u);
        EXPECT_EQ(data.configuredStd, ModemData::StdUnknown);
        // These are the values of a reset record, so nothing from an earlier answer is left over.
        // An Ethernet modem also reports driver type 3 when it answers, so there the model and
        // address tell the two cases apart.
        EXPECT_EQ(data.driverType, 3);
        EXPECT_EQ(data.model, "");
        EXPECT_EQ(data.macAddress, "");
      }
      if (data.state != LinkConnected) {
        EXPECT_EQ(data.downstreamRate, 0);
      }
      guard().Unlock();
    }
    EXPECT_EQ(seen.size(), 5u) << "every state came up (no test ran, so never Testing)";
    EXPECT_EQ(ui::WaitCursorDepth(), 0);
  }
}

TEST_F(ModemDemoTest, EveryStepOfATestRunSaysTesting) {
  for (ModemType type : {ModemTypeUSB, ModemTypeEthernet}) {
    ModemDataDemo modem(type);
    modem.TestQuietModeOn();
    // Quiet mode takes the test lock and keeps it until TestQuietModeOff, which is why the worker
    // copy can be read below without a Lock call.
    ASSERT_TRUE(guard().TestLockHeld());
    guard().AssertHeld();
    // Ten steps go past the eight superframe steps that make up one status read, so a status read
    // during the run must not replace the Testing state either.
    for (int step = 0; step < 10; ++step) {
      modem.GetNextDataSuperframe();
      EXPECT_EQ(modem.Worker().state, LinkTesting);
      EXPECT_EQ(modem.Worker().stateText, "Testing");
    }
    modem.TestQuietModeOff();
    EXPECT_FALSE(guard().IsTestRunning());
  }
}

// The cell count goes in as the request and comes back as the number sent, which is the request or
// one less. The time depends on the request alone: 5000 ms plus 3000 ms a cell, so 3 cells take
// 14000 ms. A negative request counts as 0 and takes 5000 ms.
TEST_F(ModemDemoTest, EndToEndLoopbacksReportWhatCouldHaveBeenSent) {
  ModemDataDemo modem(ModemTypeUSB);
  struct Case {
    int cells;
    int most_sent;
    DWORD took;
  } cases[] = {{1, 1, 8000}, {0, 0, 5000}, {-2, 0, 5000}, {3, 3, 14000}};
  for (const Case& c : cases) {
    std::set<int> sent_seen;
    for (int run = 0; run < 12; ++run) {
      for (auto test : {&ModemData::TestF4EndToEnd, &ModemData::TestF5EndToEnd}) {
        // Set again for each call, because the call overwrites it with the number sent.
        int cells = c.cells;
        DWORD before = GetTickCount();
        int received = (modem.*test)(cells);
        EXPECT_EQ(GetTickCount() - before, c.took);
        EXPECT_GE(cells, std::max(0, c.most_sent - 1));
        EXPECT_LE(cells, c.most_sent);
        EXPECT_GE(received, 0);
        EXPECT_LE(received, cells);
        sent_seen.insert(cells);
      }
    }
    if (c.most_sent > 0) {
      EXPECT_EQ(sent_seen.size(), 2u) << "one cell more or less, both come up";
    }
  }
  EXPECT_EQ(ui::WaitCursorDepth(), 0);
}

TEST_F(ModemDemoTest, LongOperationsShowTheWaitCursorAndEndIt) {
  ModemDataDemo modem(ModemTypeUSB);
  // Gives the final check a known cursor to find: each operation has to put the arrow back.
  SetCursor(LoadCursor(nullptr, IDC_ARROW));
  struct Case {
    const char* name;
    std::function<void()> run;
    // When the helper looks, in ms. Each value lies inside its operation: one end-to-end cell
    // takes 8000 ms and is looked at after 7000, an answered identity query takes 3300 and is
    // looked at after 3000. With 0 only the state after the operation is checked.
    DWORD during;
  } cases[] = {
      {"segment", [&] { modem.TestF4Segment(2); }, 1000},
      {"end to end", [&] { int cells = 1; modem.TestF5EndToEnd(cells); }, 7000},
      {"flash", [&] { modem.Flash("image.bin"); }, 2000},
      {"identity", [&] { while (!modem.GetDataModem()) {} }, 3000},
      {"retrain", [&] { modem.Retrain(); }, 1000},
      {"gateway", [&] { modem.TestGateway(); }, 0},
  };
  for (const Case& c : cases) {
    CursorSeen seen{c.during};
    WorkerThread helper(SeeCursor, &seen);
    c.run();
    // Also keeps the record on this stack frame alive until the helper has written to it.
    WaitForSingleObject(helper.Handle(), INFINITE);
    if (c.during > 0) {
      EXPECT_EQ(seen.cursor, IDC_WAIT_ID) << c.name;
      EXPECT_EQ(seen.depth, 1) << c.name;
    }
    EXPECT_EQ(ui::WaitCursorDepth(), 0) << c.name;
    EXPECT_EQ(ui::CurrentCursorId(), IDC_ARROW_ID) << c.name;
  }
  // A failed lock shows nothing at all.
  modem.TestQuietModeOn();
  int cells = 1;
  // The test run holds the test lock, so both operations give up: no cells received, and no flash.
  EXPECT_EQ(modem.TestF4EndToEnd(cells), 0);
  EXPECT_FALSE(modem.Flash("image.bin"));
  EXPECT_EQ(ui::WaitCursorDepth(), 0);
  modem.TestQuietModeOff();
}

TEST_F(ModemDemoTest, ConfigurePublishesOnTheDemoAndFailsOnTheNullModem) {
  ModemDataDemo demo_modem(ModemTypeEthernet);
  // The arguments go in as VPI, then VCI. The settings show in the published copy at once, but
  // actualStd stays unknown because configuring a standard does not mean the line has trained with
  // it.
  EXPECT_TRUE(demo_modem.Configure(ModemData::StdGlite, 8, 35, ModemData::LlcSnap, ModemData::AutoConfigStatic));
  const ModemData::Data& published = demo_modem.Published();
  EXPECT_EQ(published.configuredStd, ModemData::StdGlite);
  EXPECT_EQ(published.actualStd, ModemData::StdUnknown);
  EXPECT_EQ(published.vpi, 8);
  EXPECT_EQ(published.vci, 35);
  EXPECT_EQ(published.encapsulation, ModemData::LlcSnap);
  EXPECT_EQ(published.autoConfig, ModemData::AutoConfigStatic);
  demo_modem.ToggleLock();
  EXPECT_TRUE(demo_modem.Published().locked);
  // The list starts with an entry the demo does not offer, to show that the call replaces the
  // contents and does not append.
  std::vector<ModemData::EncapsulationType> types{ModemData::VcMuxBridged};
  demo_modem.GetEncapsulationTypes(types);
  EXPECT_EQ(types, (std::vector<ModemData::EncapsulationType>{ModemData::LlcSnap, ModemData::VcMux}));
  EXPECT_FALSE(demo_modem.HasDataCounters());
  EXPECT_TRUE(ModemDataDemo(ModemTypeUSB).HasDataCounters());

  ModemDataNull null_modem;
  EXPECT_EQ(null_modem.type, ModemTypeNone);
  EXPECT_EQ(null_modem.Published().stateText, "No Modem");
  // The null modem refuses the settings and leaves its record as it was, so vpi is still -1.
  EXPECT_FALSE(null_modem.Configure(ModemData::StdGlite, 8, 35, ModemData::LlcSnap, ModemData::AutoConfigStatic));
  EXPECT_EQ(null_modem.Published().vpi, -1);
  EXPECT_FALSE(null_modem.GetDataModem());
  EXPECT_FALSE(null_modem.TestConnection());
  EXPECT_FALSE(null_modem.TestModem());
  EXPECT_FALSE(null_modem.TestLine());
  int cells = 5;
  EXPECT_EQ(null_modem.TestF4EndToEnd(cells), 0);
  EXPECT_EQ(null_modem.TestF5EndToEnd(cells), 0);
  DWORD before = GetTickCount();
  EXPECT_TRUE(null_modem.Flash("image.bin")) << "nothing to upgrade";
  EXPECT_EQ(GetTickCount(), before);
  EXPECT_FALSE(null_modem.HasDataCounters());
  // The list still holds the demo's two types here, so an empty result shows that the null modem
  // clears it.
  null_modem.GetEncapsulationTypes(types);
  EXPECT_TRUE(types.empty());
}

// A line drop resets the worker copy; the lock set before it is the modem's and stays, so the
// next toggle unlocks. (It once read unlocked after the drop, and the user's unlock locked it.)
TEST_F(ModemDemoTest, ALockOutlivesALineDropAndTheNextToggleUnlocks) {
  constexpr unsigned kSeed = 34;
  // The line state comes from the C runtime's random numbers, so a fixed seed makes the run
  // repeatable.
  win32::CrtSrand(kSeed);
  for (ModemType type : {ModemTypeUSB, ModemTypeEthernet}) {
    SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(type) << ", seed " << kSeed);
    ModemDataDemo modem(type);
    // Steps the superframe until the line's state changes to (or from) connected, and one step
    // more, which resets the copy after a drop; false when 200 status reads never changed it.
    auto step_until = [&](bool connected) {
      ASSERT_TRUE(guard().Lock(0));
      bool reached = false;
      for (int step = 0; step < 8 * 200 && !reached; ++step) {
        // The state is read before the step, so the loop takes one more step after finding the
        // change. Eight steps make one status read, which gives 1600 steps for 200 reads.
        reached = (modem.Worker().state == LinkConnected) == connected;
        modem.GetNextDataSuperframe();
      }
      // Unlocks before the assertion, which returns on failure and would otherwise leave the lock
      // held.
      guard().Unlock();
      ASSERT_TRUE(reached) << (connected ? "never connected" : "no line drop") << " in 200 status reads";
    };
    step_until(true);
    // A fatal assertion inside the lambda ends only the lambda, so the test has to check for it
    // and stop itself.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(modem.Configure(ModemData::StdGlite, 8, 35, ModemData::LlcSnap, ModemData::AutoConfigStatic));
    modem.ToggleLock();
    ASSERT_TRUE(modem.Published().locked);
    step_until(false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(guard().Lock(0));
    // Configure set vpi to 8, so -1 proves that the reset took place. Without that, the check on
    // the lock would show nothing.
    EXPECT_EQ(modem.Worker().vpi, -1) << "the drop reset the copy";
    EXPECT_TRUE(modem.Worker().locked) << "the drop unlocked the modem";
    guard().Unlock();
    modem.ToggleLock();
    EXPECT_FALSE(modem.Published().locked) << "the unlock after the drop locked the modem again";
  }
}

// The demo modem polled for hours, as the utility polls it each second, keeps the heap flat:
// each poll's LoadLibrary of the IP helper stayed in the module table's history, some 250 KB an
// hour (the utility's RSS grew 452 KB between 60 s and 3 600 s). The heap in use is the least of
// ten readings a virtual minute apart at the end of the first hour and of the second (where the
// allocator reports it); the history is checked everywhere.
TEST_F(ModemDemoTest, PolledForHoursTheModelStaysFlat) {
  constexpr int kWindow = 10;
  constexpr std::size_t kHeapWobble = 16 * 1024;
  auto modem = std::make_shared<ModemDataDemo>(ModemTypeUSB);
  ModemData::SetInstance(modem);
  modem->Startup();
  auto poll_for = [&](int minutes) {
    for (int second = 0; second < 60 * minutes; ++second) {
      Sleep(1000);
      modem->Poll();
    }
  };
  auto lowest_heap = [&] {
    // The least reading leaves out memory a poll holds only briefly, so the comparison sees what
    // stays allocated.
    std::size_t least = SIZE_MAX;
    for (int reading = 0; reading < kWindow; ++reading) {
      poll_for(1);
      least = std::min(least, mallinfo2().uordblks);
    }
    return least;
  };
  // Fifty minutes of polling plus the ten in lowest_heap, which moves the clock on itself, end the
  // first hour; the same pair ends the second.
  poll_for(60 - kWindow);
  const std::size_t settled_heap = lowest_heap();
  poll_for(60 - kWindow);
  const std::size_t end_heap = lowest_heap();
  EXPECT_LE(win32::LoadHistory().size(), 2 * win32::kHistoryKept);
  if (mallinfo2().uordblks != 0) {
    EXPECT_LE(end_heap, settled_heap + kHeapWobble) << "heap in use at 1 h: " << settled_heap << ", at 2 h: " << end_heap;
  }
  RecordProperty("heap_at_1_hour", std::to_string(settled_heap));
  RecordProperty("heap_at_2_hours", std::to_string(end_heap));
  // Shutdown ends what Startup began before the shared instance is let go.
  modem->Shutdown();
  ModemData::SetInstance(nullptr);
}

}  // namespace
}  // namespace velarion::testing
