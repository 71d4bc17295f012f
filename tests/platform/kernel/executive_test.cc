/*
 * Drives the emulated kernel through the Ex and Ke calls that drivers make, and through its own
 * pool, executor and verifier interfaces. Most tests break a rule on purpose, then collect the
 * report with TakeViolations and match its kind, text and source line. RunFor and blocking waits
 * move a virtual clock, so due times can be compared exactly. An object registered as an owner and
 * made current by ScopedOwner has the allocations and timers of that scope counted as its own,
 * which leak reports, refusals and halt checks go by. Expected source lines come from __LINE__
 * arithmetic, so nothing may be inserted between such a line and the call it names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/executive.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace violation = kernel::violation;

// Reports print the tag as quoted text, which is why the tests look for 'CVLu' and 'CVLn'.
constexpr ULONG kTag = kernel::PoolTag("CVLu");
constexpr ULONG kOtherTag = kernel::PoolTag("CVLn");

// A negative value means a time relative to now, in units of 100 ns. 7 ms is 7,000,000 ns and
// becomes -70,000; a remainder below 100 ns is dropped.
LARGE_INTEGER Relative(core::Duration duration) {
  LARGE_INTEGER value;
  value.QuadPart = -static_cast<LONGLONG>(duration.count() / 100);
  return value;
}

// Tests compare this with absolute numbers such as 40 or 2500, so they rely on the clock reading 0
// when a test starts.
long long NowMs(core::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now()).count();
}

using PoolTest = KernelTest;

TEST_F(PoolTest, BlocksAreZeroedWhenTakenAndACleanFreeIsSilent) {
  auto* block = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 48, kTag));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(block[i], 0) << i;
  std::memset(block, 0x5A, 48);
  // The check at free looks at the contents, so a block that was used has to be cleared first; a
  // leftover 0x5A would be reported.
  std::memset(block, 0, 48);
  ExFreePoolWithTag(block, kTag);
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
  // One byte above the limit yields null instead of a block.
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPool, kernel::Pool::kLargestBlock + 1, kTag), nullptr);
}

// One faulty free for the parameterised test: what is left in the block, which tag frees it, and
// the kind and text of the report it must cause.
struct BadFree {
  const char* name;
  std::size_t dirty_byte;  // written before the free; past the block for none
  ULONG free_tag;
  std::string_view kind;
  const char* text;
  // Makes gtest print the case's name when it fails, in place of the struct's raw bytes.
  friend void PrintTo(const BadFree& c, std::ostream* out) { *out << c.name; }
};

class PoolFreeTest : public KernelTest, public ::testing::WithParamInterface<BadFree> {};

TEST_P(PoolFreeTest, FreeChecksReportTagSizeAndOrigin) {
  const BadFree& c = GetParam();
  auto* block = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 16, kTag));
  // Names the allocation on the line directly above.
  const int taken_line = __LINE__ - 1;
  ASSERT_NE(block, nullptr);
  // The OtherTag case passes 99 and skips this write, so its block is clean and the tag is the
  // only thing wrong.
  if (c.dirty_byte < 16) block[c.dirty_byte] = 1;
  ExFreePoolWithTag(block, c.free_tag);
  auto found = TakeViolations(c.kind);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0].text, HasSubstr("'CVLu', 16 bytes taken at executive_test.cc:" +
                                       std::to_string(taken_line)));
  EXPECT_THAT(found[0].text, HasSubstr(c.text));
  // A faulty free is reported, but the block still goes back to the pool.
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolFreeTest,
    ::testing::Values(BadFree{"LastByteLeftSet", 15, kTag, violation::kUnzeroedFree, "byte 15"},
                      BadFree{"FirstByteLeftSet", 0, kTag, violation::kUnzeroedFree, "byte 0"},
                      BadFree{"OtherTag", 99, kOtherTag, violation::kTagMismatch, "'CVLn'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PoolTest, DoubleFreeAndForeignBlocksAreRefusedWithoutTouchingThem) {
  void* block = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  ExFreePool(block);
  // The pool no longer holds this address, and it never gave out the stack address below. Both
  // count as the same kind of violation, hence the 2.
  ExFreePool(block);
  int on_stack = 0;
  ExFreePool(&on_stack);
  EXPECT_EQ(TakeViolations(violation::kBadFree).size(), 2u);
}

// The events behind KEVENTs in a block go when the block goes back to the pool, freed or
// released as a leak; an event elsewhere, next to the block or in one still held, stays usable.
TEST_F(PoolTest, TheEventsInABlockGoWithTheBlock) {
  // An event at the start and one at the end of the block show that the whole range is searched,
  // not just its first address.
  struct Record {
    KEVENT first;
    KEVENT last;
  };
  const std::size_t before = kernel().event_count();
  auto* freed = static_cast<Record*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Record), kTag));
  auto* held = static_cast<KEVENT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), kTag));
  ASSERT_NE(freed, nullptr);
  ASSERT_NE(held, nullptr);
  KeInitializeEvent(&freed->first, NotificationEvent, FALSE);
  KeInitializeEvent(&freed->last, NotificationEvent, FALSE);
  KeInitializeEvent(held, NotificationEvent, FALSE);
  KEVENT on_stack;
  KeInitializeEvent(&on_stack, NotificationEvent, FALSE);
  // Two events in the freed block, one in the held block and one on the stack.
  EXPECT_EQ(kernel().event_count(), before + 4);

  // Clears the block so that the free is not reported for its contents; the events are counted as
  // gone only after the free.
  std::memset(freed, 0, sizeof(Record));
  ExFreePoolWithTag(freed, kTag);
  EXPECT_EQ(kernel().event_count(), before + 2);
  KeSetEvent(held, 0, FALSE);
  KeSetEvent(&on_stack, 0, FALSE);
  // A zero timeout polls: the wait succeeds only if the event is already set.
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(held, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&on_stack, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_TRUE(TakeViolations(violation::kUninitialisedObject).empty());

  // The variable's address serves as the owner's identity; its value plays no part.
  int driver = 0;
  kernel().verifier().RegisterOwner(&driver, nullptr, "leaky driver");
  {
    kernel::ScopedOwner scope(&driver);
    auto* leaked = static_cast<KEVENT*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KEVENT), kTag));
    ASSERT_NE(leaked, nullptr);
    KeInitializeEvent(leaked, SynchronizationEvent, FALSE);
    // Besides reporting the block, this releases it, so its event is gone too and the count below
    // is back at before + 2.
    EXPECT_EQ(kernel().pool().ReportLeaks(&driver), 1u);
  }
  EXPECT_EQ(TakeViolations(violation::kLeak).size(), 1u);
  EXPECT_EQ(kernel().event_count(), before + 2);
  std::memset(held, 0, sizeof(KEVENT));
  ExFreePoolWithTag(held, kTag);
  EXPECT_EQ(kernel().event_count(), before + 1);
}

TEST_F(PoolTest, LeaksAreReportedPerTagWithTheFirstOrigin) {
  int driver = 0;
  kernel().verifier().RegisterOwner(&driver, nullptr, "leaky driver");
  {
    kernel::ScopedOwner scope(&driver);
    ExAllocatePoolWithTag(NonPagedPool, 10, kTag);
    const int first_line = __LINE__ - 1;
    ExAllocatePoolWithTag(NonPagedPool, 20, kTag);
    ExAllocatePoolWithTag(NonPagedPool, 5, kOtherTag);
    // The return value counts blocks, 3 here, while the violations are grouped by tag, which makes
    // 2. 'CVLn' is reported first although it was taken last.
    EXPECT_EQ(kernel().pool().ReportLeaks(&driver), 3u);
    auto leaks = TakeViolations(violation::kLeak);
    ASSERT_EQ(leaks.size(), 2u);
    EXPECT_THAT(leaks[0].text, HasSubstr("'CVLn': 1 block(s), 5 bytes"));
    EXPECT_THAT(leaks[1].text, HasSubstr("'CVLu': 2 block(s), 30 bytes, the first taken at "
                                         "executive_test.cc:" + std::to_string(first_line)));
  }
  // Another owner's blocks are not this driver's leak.
  void* kept = ExAllocatePoolWithTag(NonPagedPool, 4, kTag);
  EXPECT_EQ(kernel().pool().ReportLeaks(&driver), 0u);
  ExFreePool(kept);
}

// ---- The special pool and low resources ----

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The nested #if
// keeps compilers that lack __has_feature from having to parse this line.
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// A driver's late write, made where the address sanitizer does not look: under it the write
// itself is the report.
#if defined(__clang__)
__attribute__((no_sanitize("address")))
#elif defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
void WriteLate(volatile unsigned char* byte) { *byte = 1; }

// Only the address of an instance is used, as the key under which the driver is registered.
struct PoolDriver {
  int object = 0;
};

TEST_F(PoolTest, TheSpecialPoolNamesAWriteToAFreedBlockAtItsDriversUnload) {
  kernel::PoolChecks checks;
  checks.special = true;
  kernel().pool().Configure(checks);
  PoolDriver driver;
  kernel().verifier().RegisterOwner(&driver, nullptr, "late driver");
  int taken_line = 0, freed_line = 0;
  unsigned char* block;
  {
    kernel::ScopedOwner scope(&driver);
    block = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, 40, kTag));
    taken_line = __LINE__ - 1;
    ASSERT_NE(block, nullptr);
    ExFreePoolWithTag(block, kTag);
    freed_line = __LINE__ - 1;
  }
  // Kept, not reused: a block taken now is elsewhere.
  void* next = ExAllocatePoolWithTag(NonPagedPool, 40, kTag);
  EXPECT_NE(next, block);
  ExFreePool(next);
  // The special pool still holds the freed block, so the write lands in memory that nothing else
  // has been given. Nothing is reported yet.
  WriteLate(block + 17);
  // Returns 0 because the driver freed its block, yet the same call examines the blocks kept after
  // their free and reports byte 17. The write must therefore come before it.
  EXPECT_EQ(kernel().pool().ReportLeaks(&driver), 0u);
  auto found = TakeViolations(violation::kFreedPoolUsed);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0].text, HasSubstr("tag 'CVLu', 40 bytes taken at executive_test.cc:" + std::to_string(taken_line) +
                                       ", freed at executive_test.cc:" + std::to_string(freed_line)));
  EXPECT_THAT(found[0].text, HasSubstr("byte 17 was written after the free"));
  // The key is the address of a local that is about to end, so the registration must not outlive
  // it.
  kernel().verifier().ForgetOwner(&driver);
}

// The shape of a timer routine that outlives its block: it takes the lock in the block after
// the block went. Without the special pool it spins on whatever the memory holds; with it the
// lock reads as the fill and the verifier names the block at once.
TEST_F(PoolTest, TheSpecialPoolNamesASpinLockTakenInAFreedBlock) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer names the read of the freed lock itself";
  kernel::PoolChecks checks;
  checks.special = true;
  kernel().pool().Configure(checks);
  struct Record {
    KSPIN_LOCK lock;
    ULONG value;
  };
  auto* record = static_cast<Record*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Record), kOtherTag));
  ASSERT_NE(record, nullptr);
  KeInitializeSpinLock(&record->lock);
  ExFreePoolWithTag(record, kOtherTag);
  const int freed_line = __LINE__ - 1;
  // The timer's routine captures nothing and reaches the freed block through this static.
  static Record* late;
  late = record;
  int timer = 0;
  kernel().executor().SetTimer(&timer, 1ms, [] {
    KeAcquireSpinLockAtDpcLevel(&late->lock);
    KeReleaseSpinLockFromDpcLevel(&late->lock);
  }, "late timer");
  RunFor(5ms);
  auto found = TakeViolations(violation::kFreedPoolUsed);
  // The acquire is the first report. Further ones may follow from the same routine, so the count
  // is only bounded from below.
  ASSERT_GE(found.size(), 1u);
  EXPECT_THAT(found[0].text, HasSubstr("a spin lock acquired in a freed block (tag 'CVLn', " +
                                       std::to_string(sizeof(Record)) + " bytes taken at executive_test.cc:"));
  EXPECT_THAT(found[0].text, HasSubstr("freed at executive_test.cc:" + std::to_string(freed_line)));
}

TEST_F(PoolTest, LowResourcesRefusesASeededShareOfTheDriversOwnAllocationsAndSaysWhere) {
  const std::filesystem::path list = root() / "refused.txt";
  kernel::PoolChecks checks;
  checks.seed = 7;
  checks.fail_per_thousand = 500;
  checks.failures_to = list.string();
  PoolDriver driver;
  kernel().verifier().RegisterOwner(&driver, nullptr, "driver");
  int line = 0;
  // Configures the pool anew on each call, which restarts the seeded sequence; without that, the
  // second run would carry on where the first stopped and could not be compared with it.
  auto run = [&] {
    kernel().pool().Configure(checks);
    std::vector<bool> refused;
    // Refusals apply only while an owner is current, so the scope has to cover the whole loop.
    kernel::ScopedOwner scope(&driver);
    for (int i = 0; i < 200; ++i) {
      // Names the allocation on the next line; the place is compared with the refusal records
      // further down.
      line = __LINE__ + 1;
      void* block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
      refused.push_back(block == nullptr);
      if (block != nullptr) ExFreePool(block);
    }
    return refused;
  };
  std::vector<bool> first = run();
  // A share of 500 in 1000 over 200 tries makes about 100 refusals. The bounds leave 40 on either
  // side, more than five standard deviations, and a fixed seed gives the same count every time.
  const auto count = std::count(first.begin(), first.end(), true);
  EXPECT_GT(count, 60);
  EXPECT_LT(count, 140);
  // The same seed refuses the same allocations.
  EXPECT_EQ(run(), first);
  // The platform's own allocations (no driver's code current) are never refused.
  for (int i = 0; i < 50; ++i) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    ASSERT_NE(block, nullptr);
    ExFreePool(block);
  }
  const std::string place = "executive_test.cc:" + std::to_string(line);
  auto refused = kernel().pool().refused();
  // Refusals are kept per source place. All of these come from one line, so there is one entry,
  // and it adds up both runs: configuring again does not reset it.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused.begin()->first, place);
  EXPECT_EQ(refused.begin()->second, static_cast<std::size_t>(2 * count));
  std::ifstream file(list);
  std::string first_line;
  ASSERT_TRUE(std::getline(file, first_line));
  EXPECT_EQ(first_line, place + " 'CVLu' 16");
  // Back to the default checks, so that nothing later in this kernel is refused.
  kernel().pool().Configure({});
  kernel().verifier().ForgetOwner(&driver);
}

// A soak's host loads its drivers and trains its line before low resources begin: nothing is
// refused before the delay, and everything after it at a share of 1000.
TEST_F(PoolTest, LowResourcesAfterADelayRefuseNothingBeforeIt) {
  kernel::PoolChecks checks;
  // Seed 3 with a share of 1000 in 1000 refuses every driver allocation once the 2000 ms have
  // passed, so the outcome does not hang on the seed.
  ASSERT_TRUE(kernel::ParsePoolChecks("low-resources=3:1000,low-resources-after=2000", &checks));
  PoolDriver driver;
  kernel().verifier().RegisterOwner(&driver, nullptr, "driver");
  // The clock is handed over so that the delay is counted in virtual time from this call.
  kernel().pool().Configure(checks, &clock());
  auto allocate = [&] {
    kernel::ScopedOwner scope(&driver);
    void* block = ExAllocatePoolWithTag(NonPagedPool, 16, kTag);
    if (block != nullptr) ExFreePool(block);
    return block != nullptr;
  };
  EXPECT_TRUE(allocate());
  RunFor(std::chrono::milliseconds(1999));
  EXPECT_TRUE(allocate());
  EXPECT_TRUE(kernel().pool().refused().empty());
  // 1999 + 1 = 2000 ms: refusals begin exactly at the delay, not one step after it.
  RunFor(std::chrono::milliseconds(1));
  EXPECT_FALSE(allocate());
  EXPECT_FALSE(allocate());
  auto refused = kernel().pool().refused();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused.begin()->second, 2u);
  kernel().pool().Configure({});
  kernel().verifier().ForgetOwner(&driver);
}

TEST(PoolChecksTest, TheSettingsTextIsReadWhole) {
  struct Case {
    const char* text;
    bool read;
    bool special;
    unsigned share;
    std::uint64_t seed;
    // Has a default so that rows without a delay can leave it out.
    std::chrono::milliseconds after{0};
  };
  // In low-resources the seed stands before the colon and the share after it: 42:25 is seed 42 and
  // 25 in 1000. The share may reach 1000 and the delay 86,400,000 ms; one more is refused in both.
  // Text left over after a number, as in 1s, and a missing part, as in low-resources=1, also fail
  // the whole setting.
  const Case cases[] = {
      {"", true, false, 0, 0},
      {"special-pool", true, true, 0, 0},
      {"low-resources=42:25", true, false, 25, 42},
      {"special-pool,low-resources=1:1000", true, true, 1000, 1},
      {"low-resources=5:20,low-resources-after=15000", true, false, 20, 5, std::chrono::milliseconds(15000)},
      {"low-resources-after=86400000", true, false, 0, 0, std::chrono::milliseconds(86'400'000)},
      {"low-resources-after=86400001", false, false, 0, 0},
      {"low-resources-after=", false, false, 0, 0},
      {"low-resources-after=1s", false, false, 0, 0},
      {"low-resources=1:1001", false, false, 0, 0},
      {"low-resources=1", false, false, 0, 0},
      {"low-resources=x:5", false, false, 0, 0},
      {"low-resources=:5", false, false, 0, 0},
      {"special", false, false, 0, 0},
      {"failures-to=", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    kernel::PoolChecks checks;
    ASSERT_EQ(kernel::ParsePoolChecks(c.text, &checks), c.read) << c.text;
    // After a refusal the contents of checks are not relied on.
    if (!c.read) continue;
    EXPECT_EQ(checks.special, c.special) << c.text;
    EXPECT_EQ(checks.fail_per_thousand, c.share) << c.text;
    EXPECT_EQ(checks.seed, c.seed) << c.text;
    EXPECT_EQ(checks.refuse_after, c.after) << c.text;
  }
}

// Writes time, label and IRQL into one line, such as "10 b irql 2", so that a single comparison
// covers order, due time and level.
struct Trace {
  core::Clock& clock;
  std::vector<std::string> lines;
  void Add(const std::string& what) {
    lines.push_back(std::to_string(NowMs(clock)) + " " + what + " irql " +
                    std::to_string(KeGetCurrentIrql()));
  }
};

using ExecutorTest = KernelTest;

TEST_F(ExecutorTest, TimersDpcsAndWorkItemsRunInVirtualTimeInAFixedOrder) {
  Trace trace{clock(), {}};
  kernel::Executor& executor = kernel().executor();
  int a = 0, b = 0, c = 0, d = 0;
  static WORK_QUEUE_ITEM item;
  executor.SetTimer(&a, 30ms, [&] { trace.Add("a"); }, "timer a");
  // Queues the work item from dispatch level at 10 ms. The item has to wait until timer c, due at
  // the same moment, has run as well, and then runs at IRQL 0; hence "work" comes after "c" in the
  // trace.
  executor.SetTimer(&b, 10ms, [&] {
    trace.Add("b");
    ExInitializeWorkItem(&item, [](PVOID context) { static_cast<Trace*>(context)->Add("work"); },
                         &trace);
    ExQueueWorkItem(&item, DelayedWorkQueue);
  }, "timer b");
  // Equal due times run in the order they were set.
  executor.SetTimer(&c, 10ms, [&] { trace.Add("c"); }, "timer c");
  executor.SetTimer(&d, 20ms, [&] { trace.Add("d never"); }, "timer d");
  // Queued after the timers but runs first, at 0 ms, since no timer is due yet.
  executor.QueueDpc([&] { trace.Add("dpc"); }, "dpc");
  // Setting a queued timer again replaces it; a cancelled one never runs.
  executor.SetTimer(&a, 25ms, [&] { trace.Add("a again"); }, "timer a");
  EXPECT_TRUE(executor.CancelTimer(&d));
  // The first cancel took the timer out of the queue, so there is nothing left to cancel.
  EXPECT_FALSE(executor.CancelTimer(&d));
  RunFor(100ms);
  EXPECT_THAT(trace.lines, ElementsAre("0 dpc irql 2", "10 b irql 2", "10 c irql 2",
                                       "10 work irql 0", "25 a again irql 2"));
  EXPECT_EQ(NowMs(clock()), 100);
}

TEST_F(ExecutorTest, WhatATimerKeepsLivesUntilItsRoutineHasRunOrIsDropped) {
  kernel::Executor& executor = kernel().executor();
  int ran = 0, replaced = 0, cancelled = 0;
  auto keep = [] { return std::make_shared<int>(0); };
  // These are moved into the executor below. The weak pointers then expire exactly when the
  // executor lets go, as no other owner is left.
  std::shared_ptr<int> for_ran = keep(), for_replaced = keep(), for_cancelled = keep();
  std::weak_ptr<int> ran_kept = for_ran, replaced_kept = for_replaced,
                     cancelled_kept = for_cancelled;
  bool alive_while_running = false;
  // The routine looks through the weak pointer. Capturing the shared one would itself keep the
  // object alive and prove nothing.
  executor.SetTimer(&ran, 10ms, [&] { alive_while_running = !ran_kept.expired(); }, "ran",
                    std::move(for_ran));
  executor.SetTimer(&replaced, 10ms, [] {}, "replaced", std::move(for_replaced));
  executor.SetTimer(&cancelled, 10ms, [] {}, "cancelled", std::move(for_cancelled));
  EXPECT_FALSE(ran_kept.expired());
  // Set again with nothing to keep, or cancelled: what the old routine kept goes at once.
  executor.SetTimer(&replaced, 20ms, [] {}, "replaced again");
  EXPECT_TRUE(replaced_kept.expired());
  EXPECT_TRUE(executor.CancelTimer(&cancelled));
  EXPECT_TRUE(cancelled_kept.expired());
  EXPECT_FALSE(ran_kept.expired());
  RunFor(50ms);
  EXPECT_TRUE(alive_while_running);
  EXPECT_TRUE(ran_kept.expired());
}

TEST_F(ExecutorTest, AHeldTimerStaysQueuedUntilReleasedAndThenComesDueWhenItWasSet) {
  Trace trace{clock(), {}};
  kernel::Executor& executor = kernel().executor();
  int early = 0, late = 0, set_while_held = 0, other = 0;
  executor.SetTimer(&early, 10ms, [&] { trace.Add("early"); }, "early");
  executor.SetTimer(&late, 80ms, [&] { trace.Add("late"); }, "late");
  executor.HoldTimer(&early);
  executor.HoldTimer(&late);
  // Held before it is set: the hold goes with the timer's address and applies to a later SetTimer.
  executor.HoldTimer(&set_while_held);
  executor.SetTimer(&set_while_held, 0ms, [&] { trace.Add("set while held"); }, "set while held");
  executor.SetTimer(&other, 20ms, [&] { trace.Add("other"); }, "other");
  RunFor(50ms);
  // Due at 10 ms, with the clock now at 50: a held timer stays queued past its time.
  EXPECT_TRUE(executor.TimerQueued(&early));
  EXPECT_TRUE(executor.TimerQueued(&set_while_held));
  // Released past its time, it runs at once; released before it, at its time.
  executor.ReleaseTimer(&early);
  // Released at 50 ms, before its due time, so it still runs at 80. The early timer, 40 ms
  // overdue, runs at 50.
  executor.ReleaseTimer(&late);
  RunFor(50ms);
  // A held timer is cancelled as any other, and then never runs when released.
  EXPECT_TRUE(executor.CancelTimer(&set_while_held));
  // Releasing lifts the hold but does not bring back a cancelled timer, as the trace shows.
  executor.ReleaseTimer(&set_while_held);
  RunFor(50ms);
  EXPECT_THAT(trace.lines, ElementsAre("20 other irql 2", "50 early irql 2", "80 late irql 2"));
}

TEST_F(ExecutorTest, APassiveWaitLetsDispatchWorkRunUntilItIsSatisfied) {
  static KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  int timer = 0;
  kernel().executor().SetTimer(&timer, 500ms, [] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); },
                               "set event");
  // The same limit serves all the waits below. It is relative, so each wait counts its 2 s from
  // its own start.
  LARGE_INTEGER limit = Relative(2s);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
  // The wait moved the clock to the timer's due time and ended there, not at the 2 s limit.
  EXPECT_EQ(NowMs(clock()), 500);
  // A notification event stays set; a synchronization event lets one wait through.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
  KeInitializeEvent(&event, SynchronizationEvent, TRUE);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
  // The wait before it used up the synchronization event, so this one runs its full limit: 500 +
  // 2000 = 2500 ms.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &limit), STATUS_TIMEOUT);
  EXPECT_EQ(NowMs(clock()), 2500);
}

TEST_F(ExecutorTest, AWorkItemBlockedOnAnEventIsReleasedByATimer) {
  struct Context {
    KEVENT ready;
    KEVENT done;
    WORK_QUEUE_ITEM item;
    long long woke_at = -1;
    core::Clock* clock;
  };
  // Static because the work item's routine and the timer's capture nothing.
  static Context context;
  context.clock = &clock();
  KeInitializeEvent(&context.ready, NotificationEvent, FALSE);
  KeInitializeEvent(&context.done, NotificationEvent, FALSE);
  ExInitializeWorkItem(&context.item, [](PVOID) {
    // A null timeout waits without limit. The worker blocks here while the test thread blocks on
    // done, and only the timer at 40 ms gets both going again.
    KeWaitForSingleObject(&context.ready, Executive, KernelMode, FALSE, nullptr);
    context.woke_at = NowMs(*context.clock);
    KeSetEvent(&context.done, IO_NO_INCREMENT, FALSE);
  }, nullptr);
  ExQueueWorkItem(&context.item, DelayedWorkQueue);
  int timer = 0;
  kernel().executor().SetTimer(&timer, 40ms, [] { KeSetEvent(&context.ready, 0, FALSE); }, "ready");
  EXPECT_EQ(KeWaitForSingleObject(&context.done, Executive, KernelMode, FALSE, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(context.woke_at, 40);
}

TEST_F(ExecutorTest, StallsAndDelaysMoveTheMachineClock) {
  LARGE_INTEGER before, after;
  KeQuerySystemTime(&before);
  KeStallExecutionProcessor(50);
  LARGE_INTEGER delay = Relative(7ms);
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
  KeQuerySystemTime(&after);
  // Counted in units of 100 ns: the stall of 50 microseconds is 500 and the delay of 7 ms is
  // 70,000, together 70,500.
  EXPECT_EQ(after.QuadPart - before.QuadPart, 70500);
}

using VerifierTest = KernelTest;

TEST_F(VerifierTest, ASynchronousWaitAtDispatchLevelIsCaught) {
  static KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // Both start as 0, which is STATUS_SUCCESS; if the timer did not run, the checks below would
  // fail.
  static NTSTATUS blocking = 0, polling = 0;
  int timer = 0;
  kernel().executor().SetTimer(&timer, 1ms, [] {
    LARGE_INTEGER limit = Relative(10ms);
    blocking = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &limit);
    // A zero timeout cannot block, so it is allowed at dispatch level: it ends in STATUS_TIMEOUT
    // and adds no violation.
    LARGE_INTEGER zero{};
    polling = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero);
  }, "waiting timer");
  RunFor(5ms);
  // The blocking wait is refused at once, without waiting out its 10 ms.
  EXPECT_EQ(blocking, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(polling, STATUS_TIMEOUT);
  auto found = TakeViolations(violation::kWaitAbovePassive);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0].text, HasSubstr("IRQL 2"));
}

TEST_F(VerifierTest, ASpinLockHeldAcrossAWaitIsCaught) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  // Raises the IRQL from passive to dispatch, so the delay below breaks two rules at once: it
  // waits with a lock held, and it waits above passive level.
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  LARGE_INTEGER delay = Relative(1ms);
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_INVALID_PARAMETER);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_EQ(TakeViolations(violation::kSpinLockAcrossWait).size(), 1u);
  // The IRQL rule is reported on its own as well.
  EXPECT_EQ(TakeViolations(violation::kWaitAbovePassive).size(), 1u);
}

TEST_F(VerifierTest, AnEventUsedBeforeItIsInitialisedIsCaughtWhereItIsUsed) {
  // Zeroed memory alone is not an event: without KeInitializeEvent the kernel does not know the
  // address.
  KEVENT never_initialised{};
  LARGE_INTEGER zero{};
  NTSTATUS status = KeWaitForSingleObject(&never_initialised, Executive, KernelMode, FALSE, &zero);
  const int line = __LINE__ - 1;
  EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
  auto found = TakeViolations(violation::kUninitialisedObject);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0].text, HasSubstr("executive_test.cc:" + std::to_string(line)));
}

TEST_F(VerifierTest, ACallbackOfAHaltedOwnerIsCaughtAndNotRun) {
  int adapter = 0, timer = 0;
  bool ran = false;
  kernel().verifier().RegisterOwner(&adapter, nullptr, "adapter 1");
  {
    // A timer belongs to the owner that is current when it is set, not when it comes due.
    kernel::ScopedOwner scope(&adapter);
    kernel().executor().SetTimer(&timer, 10ms, [&] { ran = true; }, "poll timer");
  }
  // Halted while the timer is still queued. At 10 ms the executor reports the callback in place of
  // running it.
  kernel().verifier().MarkHalted(&adapter);
  RunFor(20ms);
  EXPECT_FALSE(ran);
  auto found = TakeViolations(violation::kCallbackAfterHalt);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0].text, HasSubstr("poll timer of adapter 1"));
}

// ---- Pool that holds a timer or work item ----

TEST_F(VerifierTest, FreeingABlockThatHoldsAQueuedTimerOrWorkItemIsCaught) {
  struct Record {
    // A plain int is enough, since the executor knows a timer by its address.
    int timer;
    WORK_QUEUE_ITEM item;
  };
  static KEVENT go;
  KeInitializeEvent(&go, NotificationEvent, FALSE);
  // The worker is kept busy, so that the item stays queued.
  static WORK_QUEUE_ITEM busy;
  // Waits without limit on go and so occupies the worker until the event is set below.
  ExInitializeWorkItem(&busy, [](PVOID) { KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr); },
                       nullptr);
  ExQueueWorkItem(&busy, DelayedWorkQueue);
  auto* timed = static_cast<Record*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Record), kTag));
  auto* worked = static_cast<Record*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Record), kOtherTag));
  kernel().executor().SetTimer(&timed->timer, 1s, [] {}, "record timer");
  ExInitializeWorkItem(&worked->item, [](PVOID) {}, nullptr);
  ExQueueWorkItem(&worked->item, DelayedWorkQueue);
  // Clearing the memory does not take the timer out of the queue; it only keeps a report about the
  // block's contents out of the way.
  std::memset(timed, 0, sizeof(Record));
  ExFreePoolWithTag(timed, kTag);
  std::memset(worked, 0, sizeof(Record));
  ExFreePoolWithTag(worked, kOtherTag);
  // Sets the worker free once both faulty frees are done. The run that follows passes the record
  // timer's due time of 1 s, and still there are just two reports of this kind.
  KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
  RunFor(2s);
  auto found = TakeViolations(violation::kFreedInUse);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_THAT(found[0].text, HasSubstr("tag 'CVLu'"));
  EXPECT_THAT(found[0].text, HasSubstr("holds record timer, still queued"));
  EXPECT_THAT(found[1].text, HasSubstr("tag 'CVLn'"));
  EXPECT_THAT(found[1].text, HasSubstr("holds work item, still queued"));
}

// A work item's routine may free the block its item lies in, as drivers do; another thread
// freeing it while the routine runs is the fault.
TEST_F(VerifierTest, AWorkItemMayFreeItsOwnBlockButAnotherThreadMayNotWhileItRuns) {
  struct Record {
    WORK_QUEUE_ITEM item;
  };
  static Record* record;
  record = static_cast<Record*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Record), kTag));
  // The routine gives back the block that holds its own item, so the executor must not touch the
  // item once the routine has started.
  ExInitializeWorkItem(&record->item, [](PVOID) {
    std::memset(record, 0, sizeof(Record));
    ExFreePoolWithTag(record, kTag);
  }, nullptr);
  ExQueueWorkItem(&record->item, DelayedWorkQueue);
  RunFor(1ms);
  EXPECT_TRUE(TakeViolations(violation::kFreedInUse).empty());

  static KEVENT go;
  KeInitializeEvent(&go, NotificationEvent, FALSE);
  record = static_cast<Record*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Record), kTag));
  // The routine touches only go, not the record, so it can still finish after its block has been
  // freed.
  ExInitializeWorkItem(&record->item, [](PVOID) { KeWaitForSingleObject(&go, Executive, KernelMode, FALSE, nullptr); },
                       nullptr);
  const void* item = &record->item;
  // Atomic because the hook that sets it may run on another thread than the test.
  std::atomic<bool> started{false};
  kernel().executor().SetBeforeRun([&](const void* object) {
    if (object == item) started = true;
  });
  ExQueueWorkItem(&record->item, DelayedWorkQueue);
  RunFor(1ms);
  // The hook refers to locals of this test, so it is removed before they end.
  kernel().executor().SetBeforeRun({});
  // Without this the free might hit an item that is still queued, which is reported with a
  // different text.
  ASSERT_TRUE(started);
  std::memset(record, 0, sizeof(Record));
  ExFreePoolWithTag(record, kTag);
  // Lets the routine return, so that the worker is not left blocked when the test ends.
  KeSetEvent(&go, IO_NO_INCREMENT, FALSE);
  RunFor(1ms);
  auto found = TakeViolations(violation::kFreedInUse);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_THAT(found[0].text, HasSubstr("holds work item, whose routine is running"));
}

}  // namespace
}  // namespace velarion::testing
