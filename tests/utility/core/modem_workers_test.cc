#include "platform/user/window.h"
#include "tests/utility/core/modem_test.h"

namespace velarion::testing {
namespace {

class ModemWorkersTest : public ModemTest {
 protected:
  void TearDown() override {
    modem_.reset();
    ModemTest::TearDown();
  }

  // A scripted modem installed as the current one, its workers started.
  ScriptedModem& Start(LinkState state = LinkConnected) {
    modem_ = std::make_shared<ScriptedModem>();
    modem_->lineState = state;
    ModemData::SetInstance(modem_);
    modem_->Startup();
    return *modem_;
  }

  // Runs a thread to its end on the machine clock; its exit code.
  static DWORD RunThread(LPTHREAD_START_ROUTINE function, LPVOID parameter) {
    WorkerThread thread(function, parameter);
    WaitForSingleObject(thread.Handle(), INFINITE);
    return thread.ExitCode();
  }

  static std::vector<DWORD> Gaps(const std::vector<ScriptedModem::StepRecord>& steps) {
    std::vector<DWORD> gaps;
    for (std::size_t i = 1; i < steps.size(); ++i) gaps.push_back(steps[i].tick - steps[i - 1].tick);
    return gaps;
  }

  static bool AllEqual(const std::vector<DWORD>& values, DWORD expected) {
    return std::all_of(values.begin(), values.end(), [&](DWORD v) { return v == expected; });
  }

  std::shared_ptr<ScriptedModem> modem_;
};

TEST_F(ModemWorkersTest, SuperframeTrainingAndBinsKeepTheirRhythms) {
  ScriptedModem& modem = Start();
  modem.trainingLength = 6;
  DWORD start = GetTickCount();
  Sleep(500);
  modem.Poll();  // sees the connect: training at once, the identity at the next superframe step
  EXPECT_EQ(modem.dataModemCalls, 0);
  modem.EnableBins(true);
  Sleep(30000);

  auto superframe = modem.Steps(ScriptedModem::Superframe);
  ASSERT_GE(superframe.size(), 30u);
  EXPECT_EQ(superframe.front().tick, start);
  EXPECT_TRUE(AllEqual(Gaps(superframe), 1000)) << ::testing::PrintToString(Gaps(superframe));

  auto training = modem.Steps(ScriptedModem::Training);
  ASSERT_EQ(training.size(), 6u) << "the sequence ends when the variant says it is complete";
  EXPECT_EQ(training.front().tick, start + 500);
  EXPECT_TRUE(AllEqual(Gaps(training), 250));
  for (std::size_t i = 0; i < training.size(); ++i) EXPECT_EQ(training[i].index, static_cast<int>(i));
  EXPECT_EQ(modem.TrainingExitCode(), 0u);

  auto bins = modem.Steps(ScriptedModem::Bins);
  ASSERT_EQ(bins.size(), 256u) << "one full scan, then the rest";
  EXPECT_EQ(bins.front().index, 0);
  EXPECT_EQ(bins.back().index, 255);
  EXPECT_TRUE(AllEqual(Gaps(bins), 100));
  DWORD scan_end = bins.back().tick;
  Sleep(600000 - (GetTickCount() - scan_end) - 1);
  EXPECT_EQ(modem.StepCount(ScriptedModem::Bins), 256);
  Sleep(2);
  bins = modem.Steps(ScriptedModem::Bins);
  ASSERT_EQ(bins.size(), 257u);
  EXPECT_EQ(bins.back().tick - scan_end, 600000u);
  EXPECT_EQ(bins.back().index, 0);
}

TEST_F(ModemWorkersTest, BinsLookAgainEveryThreeSecondsWhileTheLinkIsDown) {
  ScriptedModem& modem = Start(LinkDisconnected);
  DWORD start = GetTickCount();
  modem.EnableBins(true);
  Sleep(4500);
  EXPECT_EQ(modem.StepCount(ScriptedModem::Bins), 0);
  modem.lineState = LinkConnected;  // the superframe step at 5000 sees it
  Sleep(2000);
  auto bins = modem.Steps(ScriptedModem::Bins);
  ASSERT_FALSE(bins.empty());
  EXPECT_EQ(bins.front().tick - start, 6000u);
}

TEST_F(ModemWorkersTest, WithTheTestFlagSetLocksFailAtOnceBinsWaitAndTrainingEnds) {
  ScriptedModem& modem = Start();
  modem.trainingLength = 1000;
  DWORD start = GetTickCount();
  Sleep(100);
  modem.EnableBins(true);
  Sleep(200);
  modem.Poll();
  Sleep(450);
  ASSERT_TRUE(modem.TrainingThreadRunning());
  int superframes = modem.StepCount(ScriptedModem::Superframe);
  int bins = modem.StepCount(ScriptedModem::Bins);
  int trainings = modem.StepCount(ScriptedModem::Training);

  modem.TestSpectrumPilot(17);  // t = 750
  ASSERT_TRUE(guard().IsTestRunning());
  ASSERT_EQ(modem.spectrumStarts.size(), 1u);
  EXPECT_EQ(modem.spectrumStarts[0].mode, 1);
  EXPECT_EQ(modem.spectrumStarts[0].bin, 17);
  EXPECT_EQ(modem.spectrumStarts[0].flag, 1);
  EXPECT_EQ(modem.spectrumStarts[0].value, 0);
  EXPECT_EQ(modem.lastOperationHolder, GetCurrentThreadId());

  // Another thread's attempt fails without waiting, even with a time limit.
  struct Attempt {
    DWORD took = 1;
    bool locked = true;
  } attempt;
  RunThread(
      [](LPVOID parameter) -> DWORD {
        auto* a = static_cast<Attempt*>(parameter);
        DWORD before = GetTickCount();
        a->locked = Guard::Instance().Lock(5000);
        if (a->locked) Guard::Instance().Unlock();
        a->took = GetTickCount() - before;
        return 0;
      },
      &attempt);
  EXPECT_FALSE(attempt.locked);
  EXPECT_EQ(attempt.took, 0u);

  Sleep(3300);  // t = 4050
  EXPECT_EQ(modem.StepCount(ScriptedModem::Superframe), superframes);
  EXPECT_EQ(modem.StepCount(ScriptedModem::Bins), bins);
  EXPECT_EQ(modem.StepCount(ScriptedModem::Training), trainings);
  EXPECT_FALSE(modem.TrainingThreadRunning());
  EXPECT_EQ(modem.TrainingExitCode(), 1u);
  DWORD last_bin = modem.Steps(ScriptedModem::Bins).back().tick;

  modem.TestSpectrumEnd();
  EXPECT_EQ(modem.spectrumStops, 1);
  EXPECT_FALSE(guard().IsTestRunning());
  EXPECT_EQ(guard().Holder(), 0u);
  // The bins thread failed 100 ms after its last step and looked again every 3000 ms.
  Sleep(3000);
  auto after = modem.Steps(ScriptedModem::Bins);
  ASSERT_GT(after.size(), static_cast<std::size_t>(bins));
  EXPECT_EQ((after[bins].tick - last_bin - 100) % 3000, 0u);
  EXPECT_GT(after[bins].tick - start, 4050u);
}

TEST_F(ModemWorkersTest, TerminateEndsThreadsWaitingForTheMutexAndShutdownResetsIt) {
  ScriptedModem& modem = Start();
  modem.trainingLength = 1000;
  Sleep(100);
  modem.EnableBins(true);
  modem.Poll();
  ASSERT_TRUE(guard().Lock(INFINITE));
  Sleep(1500);  // every worker now waits for the mutex
  guard().SetTerminate();
  while (modem.TrainingThreadRunning() || modem.SuperframeExitCode() == STILL_ACTIVE ||
         modem.BinsExitCode() == STILL_ACTIVE) {
    Sleep(10);
  }
  EXPECT_EQ(modem.SuperframeExitCode(), 1u);
  EXPECT_TRUE(modem.BinsExitCode() == 1u || modem.BinsExitCode() == 2u) << modem.BinsExitCode();
  EXPECT_EQ(modem.TrainingExitCode(), 3u);
  guard().Unlock();

  modem.Shutdown();
  EXPECT_FALSE(modem.HasThreads());
  EXPECT_FALSE(guard().WaitTerminate(0)) << "terminate is reset for the next object's threads";
  EXPECT_TRUE(guard().Lock(0));
  guard().Unlock();
}

TEST_F(ModemWorkersTest, AFailedTestStartEndsWithTheMutexUnownedAndTheFlagClear) {
  ScriptedModem& modem = Start();
  modem.Shutdown();
  struct Ends {
    void (ModemData::*start)();
    void (ModemData::*end)();
  } cases[] = {
      {&ModemData::TestSpectrumReverb, &ModemData::TestSpectrumEnd},
      {&ModemData::TestQuietModeOn, &ModemData::TestQuietModeOff},
  };
  for (const Ends& c : cases) {
    guard().SetTerminate();
    (modem.*c.start)();
    EXPECT_TRUE(guard().IsTestRunning());
    EXPECT_EQ(guard().Holder(), 0u);
    guard().ResetTerminate();
    (modem.*c.end)();
    EXPECT_FALSE(guard().IsTestRunning());
    EXPECT_EQ(guard().Holder(), 0u);
    EXPECT_TRUE(modem.spectrumStarts.empty());
    EXPECT_EQ(modem.spectrumStops + modem.quietOns + modem.quietOffs, 0);
    // Another thread can take the mutex at once: nothing of this thread's is left in it.
    DWORD locked = RunThread(
        [](LPVOID) -> DWORD {
          if (!Guard::Instance().Lock(0)) return 0;
          Guard::Instance().Unlock();
          return 1;
        },
        nullptr);
    EXPECT_EQ(locked, 1u);
  }
  // A test that did start runs its device operations and releases what it took.
  modem.TestQuietModeOn();
  EXPECT_EQ(modem.quietOns, 1);
  EXPECT_EQ(guard().Holder(), GetCurrentThreadId());
  modem.TestQuietModeOff();
  EXPECT_EQ(modem.quietOffs, 1);
  EXPECT_EQ(guard().Holder(), 0u);
  EXPECT_FALSE(guard().IsTestRunning());
}

// A state change that Poll sees while the identity is wanted has it read by the superframe
// thread at its next step, not by the tick: the user-interface thread never waits for it.
TEST_F(ModemWorkersTest, TheIdentityIsReadByTheSuperframeThreadAfterAStateChange) {
  ScriptedModem& modem = Start(LinkDisconnected);
  Sleep(100);  // the superframe thread's first step ran at 0
  DWORD polled = GetTickCount();
  modem.Poll();
  EXPECT_EQ(modem.dataModemCalls, 0) << "the tick read the identity itself";
  EXPECT_EQ(GetTickCount(), polled) << "the tick waited";
  Sleep(1000);
  ASSERT_EQ(modem.dataModemCalls, 1);
  auto superframe = modem.Steps(ScriptedModem::Superframe);
  ASSERT_GE(superframe.size(), 2u);
  EXPECT_EQ(modem.lastOperationHolder, superframe.back().holder) << "read under the superframe step's lock";
  EXPECT_NE(modem.lastOperationHolder, GetCurrentThreadId());
  EXPECT_EQ(guard().Holder(), 0u) << "every take released";
  modem.Poll();
  EXPECT_TRUE(modem.Published().needModemInfo) << "the published copy keeps its own flag";
  ASSERT_TRUE(guard().Lock(INFINITE));
  EXPECT_FALSE(modem.WorkerData().needModemInfo);
  guard().Unlock();
  Sleep(2000);
  EXPECT_EQ(modem.dataModemCalls, 1) << "no state change, no identity";

  // An identity that cannot be read yet is asked for again at the next state change only.
  modem.identityAvailable = false;
  ASSERT_TRUE(guard().Lock(INFINITE));
  modem.WorkerData().needModemInfo = true;
  modem.WorkerData().state = LinkTraining;
  guard().Unlock();
  modem.Poll();
  Sleep(3000);
  EXPECT_EQ(modem.dataModemCalls, 2);
}

// A reconnect that happens between two ticks (the superframe step resets the worker copy once
// the line has left Connected, and the line is back before the next tick) leaves the state as
// the tick saw it last, but the identity and the training values are gone: the tick asks for
// both again, as after a state change it saw. So too when the reset comes in the very step that
// read the identity (the demo's read draws a new state), before any tick saw it.
TEST_F(ModemWorkersTest, AReconnectBetweenTwoTicksHasTheIdentityAndTrainingReadAgain) {
  ScriptedModem& modem = Start(LinkConnected);
  modem.trainingLength = 3;
  Sleep(100);
  modem.dropAndReturn = true;  // in the step that reads the identity
  modem.Poll();
  Sleep(1000);
  ASSERT_EQ(modem.dataModemCalls, 1);
  modem.Poll();
  EXPECT_EQ(modem.Published().state, LinkConnected);
  Sleep(3000);
  EXPECT_EQ(modem.dataModemCalls, 2) << "the identity lost in its own step was not read again";
  modem.Poll();
  EXPECT_EQ(modem.Published().model, "TVX274470");
  ASSERT_EQ(modem.Steps(ScriptedModem::Training).size(), 6u);

  modem.dropAndReturn = true;  // a later step, with the identity published
  Sleep(1000);
  modem.Poll();
  EXPECT_EQ(modem.Published().state, LinkConnected);
  Sleep(3000);
  EXPECT_EQ(modem.dataModemCalls, 3) << "the identity lost in the reset was not read again";
  EXPECT_EQ(modem.Steps(ScriptedModem::Training).size(), 9u) << "the training values were not read again";
  modem.Poll();
  Sleep(3000);
  modem.Poll();
  EXPECT_EQ(modem.dataModemCalls, 3) << "no reset, no state change, no identity";
  EXPECT_EQ(modem.Published().model, "TVX274470");
}

// Poll gives its tick up to input that arrives while a worker holds the mutex; a timer
// message, or input the thread had already seen (a pending paint), makes it wait.
TEST_F(ModemWorkersTest, InputArrivingWhileAWorkerHoldsTheMutexSkipsTheTick) {
  ScriptedModem& modem = Start(LinkTraining);
  Sleep(100);
  modem.Poll();
  ASSERT_EQ(modem.Published().state, LinkTraining);
  struct Poster {
    DWORD thread;
    ScriptedModem* modem;
    bool post;
  };
  auto post_then_release = [](LPVOID parameter) -> DWORD {
    auto* poster = static_cast<Poster*>(parameter);
    Sleep(50);
    if (poster->post) PostThreadMessage(poster->thread, WM_USER, 0, 0);
    Sleep(100);
    poster->modem->Release();
    return 0;
  };

  // A posted message arriving during the wait.
  modem.lineState = LinkConnected;
  modem.BlockNext(ScriptedModem::Superframe);
  modem.WaitUntilBlocked();
  Poster poster{GetCurrentThreadId(), &modem, true};
  {
    WorkerThread helper(post_then_release, &poster);
    DWORD before = GetTickCount();
    modem.Poll();
    EXPECT_EQ(GetTickCount() - before, 50u);
    EXPECT_EQ(modem.Published().state, LinkTraining) << "the tick published nothing";
    WaitForSingleObject(helper.Handle(), INFINITE);
  }
  MSG message;
  while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
  }

  // A timer falling due during the wait.
  UINT_PTR timer = SetTimer(nullptr, 0, 20, nullptr);
  poster.post = false;
  modem.BlockNext(ScriptedModem::Superframe);
  modem.WaitUntilBlocked();
  {
    WorkerThread helper(post_then_release, &poster);
    DWORD before = GetTickCount();
    modem.Poll();
    EXPECT_EQ(GetTickCount() - before, 150u);
    EXPECT_EQ(modem.Published().state, LinkConnected);
    WaitForSingleObject(helper.Handle(), INFINITE);
  }

  // A paint pending since before the thread last looked at its queue.
  WNDCLASS window_class{};
  window_class.lpfnWndProc = DefWindowProc;
  window_class.lpszClassName = "PollTestWindow";
  RegisterClass(&window_class);
  HWND window = CreateWindow("PollTestWindow", "", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(window, SW_SHOW);
  InvalidateRect(window, nullptr, TRUE);
  ASSERT_TRUE(PeekMessage(&message, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  modem.lineState = LinkDisconnected;
  modem.BlockNext(ScriptedModem::Superframe);
  modem.WaitUntilBlocked();
  {
    WorkerThread helper(post_then_release, &poster);
    modem.Poll();
    EXPECT_EQ(modem.Published().state, LinkDisconnected);
    WaitForSingleObject(helper.Handle(), INFINITE);
  }
  DestroyWindow(window);
  KillTimer(nullptr, timer);
}

TEST_F(ModemWorkersTest, ASecondConnectWhileTrainingRunsStartsNoSecondSequence) {
  ScriptedModem& modem = Start();
  modem.trainingLength = 20;
  Sleep(100);
  modem.Poll();
  Sleep(600);
  ASSERT_TRUE(modem.TrainingThreadRunning());
  for (LinkState state : {LinkDisconnected, LinkConnected}) {
    ASSERT_TRUE(guard().Lock(INFINITE));
    modem.WorkerData().state = state;
    guard().Unlock();
    modem.Poll();
    EXPECT_EQ(modem.Published().state, state);
  }
  Sleep(10000);
  auto training = modem.Steps(ScriptedModem::Training);
  ASSERT_EQ(training.size(), 20u);
  for (std::size_t i = 0; i < training.size(); ++i) EXPECT_EQ(training[i].index, static_cast<int>(i));
  EXPECT_TRUE(AllEqual(Gaps(training), 250));
  // A connect after the sequence ended starts a new one, from step 0.
  ASSERT_TRUE(guard().Lock(INFINITE));
  modem.WorkerData().state = LinkDisconnected;
  guard().Unlock();
  modem.Poll();
  Sleep(1000);
  modem.Poll();
  Sleep(300);
  training = modem.Steps(ScriptedModem::Training);
  ASSERT_GT(training.size(), 20u);
  EXPECT_EQ(training[20].index, 0);
}

TEST_F(ModemWorkersTest, DisablingTheBinsStopsTheScanAndEnablingStartsAgainAtBinZero) {
  ScriptedModem& modem = Start();
  Sleep(100);
  modem.EnableBins(true);
  Sleep(5000);
  int before = modem.StepCount(ScriptedModem::Bins);
  ASSERT_GT(before, 40);
  modem.EnableBins(false);
  Sleep(5000);
  int stopped = modem.StepCount(ScriptedModem::Bins);
  EXPECT_LE(stopped - before, 1);
  Sleep(10000);
  EXPECT_EQ(modem.StepCount(ScriptedModem::Bins), stopped);
  modem.EnableBins(true);
  Sleep(1000);
  auto bins = modem.Steps(ScriptedModem::Bins);
  ASSERT_GT(bins.size(), static_cast<std::size_t>(stopped));
  EXPECT_EQ(bins[stopped].index, 0);
  EXPECT_EQ(bins.back().index, static_cast<int>(bins.size()) - stopped - 1);
}

}  // namespace
}  // namespace velarion::testing
