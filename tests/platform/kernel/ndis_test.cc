/*
 * Runs a small in-process miniport against the kernel's NDIS host and checks what the host, the
 * driver pool and the verifier record. A test sets fields of the shared TestMiniport, loads the
 * driver and adds a device, drives it through the host, moves machine time on with RunFor, and
 * then compares the recorded sends, receives, timer firings and violations. A sent frame travels
 * through the send handler into the adapter block, and a 0 ms timer then completes the send and
 * indicates the frame as a receive. Violations that a test provokes must be taken before teardown,
 * where whatever is left fails it. Settings such as the medium or the driver's form must be made
 * before the load, because DriverEntry and Initialize read them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/registry.h"
#include "platform/core/registry_api.h"
#include "platform/kernel/io/io_manager.h"
#include "platform/kernel/ndis/ndis.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/verifier.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using ::testing::ElementsAre;
namespace violation = kernel::violation;

// The adapter block is allocated under this tag, and the test of a timer left queued at Halt looks
// for 'CVLn' in the verifier's text, so the two must change together.
constexpr ULONG kTag = kernel::PoolTag("CVLn");
// SetUp cuts the root's name and its backslash, 19 characters, off the front before it creates the
// key, so another root here needs another offset there.
constexpr char kDriverKey[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\TestMiniport\\Parameters";

// Takes a view, so a frame with a zero byte inside stays whole if the literal is written with the
// sv suffix.
std::vector<std::byte> Bytes(std::string_view text) {
  std::vector<std::byte> bytes;
  for (char c : text) bytes.push_back(static_cast<std::byte>(c));
  return bytes;
}

// Nothing is copied: the result points into text, so text must be a named string that outlives the
// use of the result. Lengths are in bytes without a terminator, so the six characters of "Value3"
// give 12.
NDIS_STRING Ndis(const std::u16string& text) {
  return NDIS_STRING{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                     const_cast<PWSTR>(text.data())};
}

// ---- A small test miniport: a WAN (NDIS 4.0) or 802.3 (NDIS 5.0) adapter that loops every
// frame it is sent back as a receive, completing the send from a 0 ms timer ----

struct TestAdapter {
  // The handle NDIS gave to Initialize. The handlers pass it back with each completion and
  // indication.
  NDIS_HANDLE handle;
  NDIS_MINIPORT_TIMER first;
  NDIS_MINIPORT_TIMER second;
  NDIS_MINIPORT_TIMER loop_timer;
  // Guards the hand-over of pending from Loop to LoopTimer.
  NDIS_SPIN_LOCK lock;
  PVOID pending;  // the packet being looped back
  // The link of the latest WAN send, kept so that the looped frame is indicated on the link it was
  // sent on.
  NDIS_HANDLE link;
  // A copy of the frame's bytes. The receive is indicated after the send is complete, when the
  // packet is no longer the miniport's to read.
  UCHAR frame[64];
  UINT frame_length;
};

// One run of a timer routine, with the IRQL it ran at and the machine clock's time in
// milliseconds, not wall time.
struct TimerFiring {
  std::string name;
  KIRQL irql;
  long long at_ms;
};

// The test's side of the driver. It lives in the fixture and not in the adapter block, so its
// counters and records add up over stops, restarts and reloads within one test, and can still be
// read after Halt has freed the block.
struct TestMiniport {
  bool wan = true;
  NDIS_MEDIUM medium = NdisMediumWan;
  // Runs inside Initialize with the configuration context (reads, file opens); its status
  // fails Initialize when it is not success.
  std::function<NDIS_STATUS(NDIS_HANDLE configuration)> on_initialize;
  // Initialize sets the first timer for this long and the second for 0 ms.
  int first_timer_ms = -1;
  // When false, Halt leaves the first and second timers as they are and adds nothing to cancelled.
  // The loop timer is cancelled either way.
  bool cancel_timers_at_halt = true;
  // Read in the WAN branch of LoopTimer; an 802.3 send is completed once whatever this says.
  bool complete_twice = false;
  bool hold_sends = false;  // WAN sends stay pending, for the test to complete
  int initializes = 0;
  int halts = 0;
  int shutdowns = 0;
  PDEVICE_OBJECT pdo = nullptr;
  PDEVICE_OBJECT fdo = nullptr;
  PDEVICE_OBJECT next = nullptr;
  // Held while firings, power and the sent_ vectors are appended to, since handlers and timer
  // routines run while the test may be reading through Firings.
  std::mutex mutex;
  std::vector<TimerFiring> firings;
  std::vector<std::string> power;  // "D3 at 0" with the IRQL
  // Two entries for each WAN send: the bytes free before the data, then the bytes free after it.
  // With the padding that TestQuery asks for, one send adds 22 and 4.
  std::vector<ULONG> sent_padding;
  std::vector<PVOID> sent_packets;
  // Two entries for each Halt that cancels: the first timer's flag, then the second's. TRUE means
  // that the timer was still queued.
  std::vector<BOOLEAN> cancelled;  // the flags of Halt's cancels  // header and tail room of each WAN packet seen
  // Valid until Halt, or a failing on_initialize, frees the block. After that the pointer may
  // serve as an address to compare, but must not be followed.
  TestAdapter* adapter = nullptr;  // the last one initialised
};
// NDIS handlers are plain functions without room for a test's own pointer, so they reach the
// running test's state through this one. It must be set before a driver is loaded and stay set
// until the last handler has run.
TestMiniport* miniport = nullptr;
core::Clock* test_clock = nullptr;

// Notes the IRQL and the machine time at the moment of the call, so it must be called from the
// timer routine itself.
void RecordFiring(const char* name) {
  std::lock_guard guard(miniport->mutex);
  miniport->firings.push_back(
      {name, KeGetCurrentIrql(), std::chrono::duration_cast<std::chrono::milliseconds>(test_clock->Now()).count()});
}

void FirstTimer(PVOID, PVOID, PVOID, PVOID) { RecordFiring("first"); }
void SecondTimer(PVOID, PVOID, PVOID, PVOID) { RecordFiring("second"); }

// The second half of a send. It takes the pending packet out of the block under the lock, so a run
// that finds none returns without completing anything. Then it completes the send, indicates the
// stored frame with its receive-complete, and ends with a status indication and its completion.
void LoopTimer(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<TestAdapter*>(context);
  // The Dpr form leaves the IRQL alone and is meant for code already at DISPATCH_LEVEL, as a timer
  // routine is. Loop, which is called from a send, uses the form that raises it.
  NdisDprAcquireSpinLock(&adapter->lock);
  PVOID packet = adapter->pending;
  adapter->pending = nullptr;
  NdisDprReleaseSpinLock(&adapter->lock);
  if (packet == nullptr) return;
  if (miniport->wan) {
    auto* wan_packet = static_cast<PNDIS_WAN_PACKET>(packet);
    // From here on the packet is the host's again. What follows reads adapter->frame, except for
    // the repeated completion that complete_twice asks for.
    NdisMWanSendComplete(adapter->handle, wan_packet, NDIS_STATUS_SUCCESS);
    if (miniport->complete_twice) NdisMWanSendComplete(adapter->handle, wan_packet, NDIS_STATUS_SUCCESS);
    NDIS_STATUS status;
    NdisMWanIndicateReceive(&status, adapter->handle, adapter->link, adapter->frame, adapter->frame_length);
    NdisMWanIndicateReceiveComplete(adapter->handle, adapter->link);
  } else {
    NdisMSendComplete(adapter->handle, static_cast<PNDIS_PACKET>(packet), NDIS_STATUS_SUCCESS);
    // Only 4 bytes of lookahead after the 14-byte header: the rest comes through TransferData.
    NdisMEthIndicateReceive(adapter->handle, adapter, adapter->frame, 14, adapter->frame + 14, 4,
                            adapter->frame_length - 14);
    NdisMEthIndicateReceiveComplete(adapter->handle);
  }
  // This pair puts two entries in the host's status records for each looped frame, which the WAN
  // send test counts.
  NdisMIndicateStatus(adapter->handle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
  NdisMIndicateStatusComplete(adapter->handle);
}

void TestShutdown(PVOID) { ++miniport->shutdowns; }

// Chooses the medium, allocates the adapter block, makes it the context of the later handlers,
// runs the test's hook, and then sets up lock, timers and shutdown handler. The hook comes before
// anything that needs undoing except the block itself, so a failing hook has just the block to
// free.
NDIS_STATUS TestInitialize(PNDIS_STATUS, PUINT selected_medium_index, PNDIS_MEDIUM medium_array, UINT medium_array_size,
                           NDIS_HANDLE adapter_handle, NDIS_HANDLE configuration) {
  ++miniport->initializes;
  // The index runs one above the entry it looks at, so 0 can mean that nothing matched without the
  // unsigned value wrapping. The search starts from the end and the last match wins: for {Wan,
  // 802_3, Wan} with a WAN miniport it stops at 3 and selects entry 2.
  UINT index = medium_array_size;
  while (index > 0 && medium_array[index - 1] != miniport->medium) --index;
  if (index == 0) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *selected_medium_index = index - 1;
  TestAdapter* adapter;
  // The code does not count on a cleared block. The packet and frame fields are written by a send
  // before the loop timer that reads them is set.
  if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&adapter), sizeof(TestAdapter), kTag) != NDIS_STATUS_SUCCESS) {
    return NDIS_STATUS_RESOURCES;
  }
  adapter->handle = adapter_handle;
  miniport->adapter = adapter;
  // The adapter given here is what NDIS hands to Halt and the send handlers as their context. With
  // NDIS_ATTRIBUTE_DESERIALIZE, NDIS does not serialise calls into the miniport, so the driver
  // needs its own lock.
  NdisMSetAttributesEx(adapter_handle, adapter, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfacePNPBus);
  NdisMGetDeviceProperty(adapter_handle, &miniport->pdo, &miniport->fdo, &miniport->next, nullptr, nullptr);
  NDIS_STATUS status = miniport->on_initialize ? miniport->on_initialize(configuration) : NDIS_STATUS_SUCCESS;
  if (status != NDIS_STATUS_SUCCESS) {
    NdisZeroMemory(adapter, sizeof(TestAdapter));
    // The flags of 0 match memory that came from NdisAllocateMemoryWithTag.
    NdisFreeMemory(adapter, sizeof(TestAdapter), 0);
    return status;
  }
  NdisAllocateSpinLock(&adapter->lock);
  NdisMInitializeTimer(&adapter->first, adapter_handle, FirstTimer, adapter);
  NdisMInitializeTimer(&adapter->second, adapter_handle, SecondTimer, adapter);
  NdisMInitializeTimer(&adapter->loop_timer, adapter_handle, LoopTimer, adapter);
  // At the default of -1 neither timer is set, so tests that are not about timers record no
  // firings. The longer timer is set first, which lets a test tell order by due time from order of
  // setting.
  if (miniport->first_timer_ms >= 0) {
    NdisMSetTimer(&adapter->first, static_cast<UINT>(miniport->first_timer_ms));
    NdisMSetTimer(&adapter->second, 0);
  }
  // Registered last, when nothing can fail any more, so no failing path has to take it back.
  NdisMRegisterAdapterShutdownHandler(adapter_handle, adapter, TestShutdown);
  return NDIS_STATUS_SUCCESS;
}

// Undoes Initialize. The timers and the lock live inside the block, so they must be dealt with
// before it is freed; a timer still queued at that point is what the verifier reports as memory
// freed in use.
void TestHalt(NDIS_HANDLE context) {
  ++miniport->halts;
  auto* adapter = static_cast<TestAdapter*>(context);
  BOOLEAN cancelled;
  if (miniport->cancel_timers_at_halt) {
    NdisMCancelTimer(&adapter->first, &cancelled);
    miniport->cancelled.push_back(cancelled);
    NdisMCancelTimer(&adapter->second, &cancelled);
    miniport->cancelled.push_back(cancelled);
  }
  // Its flag is not recorded, so cancelled holds the results of the first and second timers alone.
  NdisMCancelTimer(&adapter->loop_timer, &cancelled);
  NdisMDeregisterAdapterShutdownHandler(adapter->handle);
  NdisFreeSpinLock(&adapter->lock);
  NdisZeroMemory(adapter, sizeof(TestAdapter));
  NdisFreeMemory(adapter, sizeof(TestAdapter), 0);
}

// Answers a query by the NDIS convention: a buffer that is too short sets needed and is not
// touched, while success sets written. An answer of 4 bytes into a 2-byte buffer gives
// BUFFER_TOO_SHORT with needed at 4. Copying by bytes asks no alignment of the buffer.
NDIS_STATUS Answer(PVOID buffer, ULONG length, const void* value, ULONG size, PULONG written, PULONG needed) {
  if (length < size) {
    *needed = size;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  std::memcpy(buffer, value, size);
  *written = size;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS TestQuery(NDIS_HANDLE, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
  switch (oid) {
    // To NDIS, success on this query says that the miniport takes part in power management; a
    // refusal would say that it does not.
    case OID_PNP_CAPABILITIES: {
      std::array<UCHAR, 16> none{};
      return Answer(buffer, length, none.data(), 16, written, needed);
    }
    // The paddings are what the host must leave around each WAN packet's data, and the WAN send
    // test expects exactly 22 and 4. A MaxTransmit of 1 fits the adapter, which has room for one
    // pending packet.
    case OID_WAN_GET_INFO: {
      NDIS_WAN_INFO info{};
      info.MaxFrameSize = 1480;
      info.MaxTransmit = 1;
      info.HeaderPadding = 22;
      info.TailPadding = 4;
      info.Endpoints = 1;
      info.FramingBits = 0x80000700;
      return Answer(buffer, length, &info, sizeof info, written, needed);
    }
    case OID_GEN_MEDIA_IN_USE: {
      // Widened into a ULONG first, because the answer has to be 4 bytes whatever the size of the
      // enumeration.
      ULONG medium = miniport->medium;
      return Answer(buffer, length, &medium, 4, written, needed);
    }
    default: return NDIS_STATUS_NOT_SUPPORTED;
  }
}

// Takes power changes and refuses other OIDs, leaving a note of the state and the IRQL for the
// test to compare.
NDIS_STATUS TestSet(NDIS_HANDLE, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read, PULONG needed) {
  if (oid != OID_PNP_SET_POWER) return NDIS_STATUS_NOT_SUPPORTED;
  if (length != 4) {
    *needed = 4;
    return NDIS_STATUS_INVALID_LENGTH;
  }
  ULONG state;
  std::memcpy(&state, buffer, 4);
  std::lock_guard guard(miniport->mutex);
  // NDIS numbers its power states from 1 for D0, with 0 for unspecified, hence the subtraction: 4
  // is noted as D3 and 1 as D0. PASSIVE_LEVEL is 0, so a change at that level reads "D3 at 0".
  miniport->power.push_back("D" + std::to_string(state - 1) + " at " + std::to_string(KeGetCurrentIrql()));
  *read = 4;
  return NDIS_STATUS_SUCCESS;
}

// Keeps the frame and sets the loop timer; the send completes from there.
NDIS_STATUS Loop(TestAdapter* adapter, PVOID packet, const UCHAR* data, UINT length) {
  // A frame over 64 bytes is refused before anything is stored, so the send fails at once and no
  // completion follows it.
  if (length > sizeof adapter->frame) return NDIS_STATUS_FAILURE;
  // There is one slot, so a test lets the machine run between two looped sends.
  NdisAcquireSpinLock(&adapter->lock);
  adapter->pending = packet;
  NdisMoveMemory(adapter->frame, data, length);
  adapter->frame_length = length;
  NdisReleaseSpinLock(&adapter->lock);
  // Set after the frame is stored and the lock released, because a 0 ms timer may be due at once
  // and LoopTimer relies on the packet, bytes and length being there.
  NdisMSetTimer(&adapter->loop_timer, 0);
  return NDIS_STATUS_PENDING;
}

// Records the packet and its spare room before deciding what to do with it, so a held packet can
// be found in sent_packets too.
NDIS_STATUS TestWanSend(NDIS_HANDLE context, NDIS_HANDLE link, PNDIS_WAN_PACKET packet) {
  auto* adapter = static_cast<TestAdapter*>(context);
  adapter->link = link;
  {
    std::lock_guard guard(miniport->mutex);
    miniport->sent_packets.push_back(packet);
    miniport->sent_padding.push_back(static_cast<ULONG>(packet->CurrentBuffer - packet->StartBuffer));
    miniport->sent_padding.push_back(
        static_cast<ULONG>(packet->EndBuffer - (packet->CurrentBuffer + packet->CurrentLength)));
  }
  // A held send leaves pending and the timer alone, so the next send can loop as usual while this
  // packet waits for the test to complete it.
  if (miniport->hold_sends) return NDIS_STATUS_PENDING;
  return Loop(adapter, packet, packet->CurrentBuffer, packet->CurrentLength);
}

// Accepts a frame that lies whole in its first buffer, since Loop copies one contiguous range. The
// minimum of 14 bytes keeps the lengths that are later computed as frame_length - 14 from wrapping
// below zero.
NDIS_STATUS TestSend(NDIS_HANDLE context, PNDIS_PACKET packet, UINT) {
  PNDIS_BUFFER first;
  PVOID address;
  UINT first_length;
  UINT total;
  NdisGetFirstBufferFromPacket(packet, &first, &address, &first_length, &total);
  if (first == nullptr || first_length != total || total < 14) return NDIS_STATUS_FAILURE;
  return Loop(static_cast<TestAdapter*>(context), packet, static_cast<UCHAR*>(address), total);
}

// Copies the looped frame's data (after its header) into the packet's buffers.
NDIS_STATUS TestTransferData(PNDIS_PACKET packet, PUINT transferred, NDIS_HANDLE, NDIS_HANDLE receive_context,
                             UINT offset, UINT bytes) {
  // This is the adapter that LoopTimer gave as the receive context of its 802.3 indication, not
  // the adapter context of the other handlers.
  auto* adapter = static_cast<TestAdapter*>(receive_context);
  const UCHAR* source = adapter->frame + 14 + offset;
  // Offset counts from the end of the 14-byte header. For a 34-byte frame at offset 0 at most 20
  // bytes are left to copy, however many were asked for. The subtraction is unsigned, so offset
  // must stay within the data.
  UINT left = std::min(bytes, adapter->frame_length - 14 - offset);
  *transferred = 0;
  PNDIS_BUFFER buffer;
  NdisQueryPacket(packet, nullptr, nullptr, &buffer, nullptr);
  if (buffer == nullptr) return NDIS_STATUS_FAILURE;
  // Fills the chain buffer by buffer and stops when the data or the chain runs out. With 20 bytes
  // for buffers of 8 and 16 it copies 8 and then 12. If the chain is the shorter, the call still
  // succeeds and transferred tells how much went in.
  while (buffer != nullptr && left > 0) {
    PVOID address;
    UINT length;
    NdisQueryBuffer(buffer, &address, &length);
    UINT take = std::min(length, left);
    NdisMoveMemory(address, source, take);
    source += take;
    left -= take;
    *transferred += take;
    NdisGetNextBuffer(buffer, &buffer);
  }
  return NDIS_STATUS_SUCCESS;
}

// Registers as an NDIS 4.0 WAN or an NDIS 5.0 802.3 miniport, depending on the test's wan flag at
// load time. If registration is refused, the wrapper has to be terminated here, before the failure
// is returned.
NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  NDIS_HANDLE wrapper = nullptr;
  NdisMInitializeWrapper(&wrapper, driver, registry_path, nullptr);
  if (wrapper == nullptr) return STATUS_UNSUCCESSFUL;
  NDIS50_MINIPORT_CHARACTERISTICS characteristics{};
  characteristics.MajorNdisVersion = miniport->wan ? 4 : 5;
  characteristics.Reserved = miniport->wan ? NDIS_USE_WAN_WRAPPER : 0;
  characteristics.InitializeHandler = TestInitialize;
  characteristics.HaltHandler = TestHalt;
  characteristics.QueryInformationHandler = TestQuery;
  characteristics.SetInformationHandler = TestSet;
  if (miniport->wan) {
    characteristics.WanSendHandler = TestWanSend;
  } else {
    characteristics.SendHandler = TestSend;
    characteristics.TransferDataHandler = TestTransferData;
  }
  // The larger structure is filled in both forms, and the length tells NDIS how much of it to
  // read. Length and major version must agree, or the registration is refused.
  UINT length = miniport->wan ? sizeof(NDIS40_MINIPORT_CHARACTERISTICS) : sizeof(NDIS50_MINIPORT_CHARACTERISTICS);
  if (NdisMRegisterMiniport(wrapper, &characteristics, length) != NDIS_STATUS_SUCCESS) {
    NdisTerminateWrapper(wrapper, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// Gives each test a host on a fresh kernel, with its own miniport state and an open registry key
// for the driver's parameters.
class NdisTest : public KernelTest {
 protected:
  // The globals are set before the host is made, and so before a handler can run.
  void SetUp() override {
    KernelTest::SetUp();
    miniport = &state_;
    test_clock = &clock();
    host_ = std::make_unique<kernel::NdisHost>(kernel());
    host_->SetDriverKey(kDriverKey);
    core::OpenedKey root = *core::Registry::Root("HKEY_LOCAL_MACHINE");
    DWORD disposition;
    // "HKEY_LOCAL_MACHINE" has 18 characters and the backslash makes 19; the rest is the path
    // relative to the root key opened above.
    ASSERT_EQ(machine().registry().CreateKey(root, std::string(kDriverKey).substr(19), KEY_ALL_ACCESS, key_, disposition),
              ERROR_SUCCESS);
  }
  // The host is dropped before the kernel it was built on. The global pointer is cleared last, so
  // a handler that runs during the kernel's teardown still finds its state.
  void TearDown() override {
    host_.reset();
    KernelTest::TearDown();
    miniport = nullptr;
  }

  // A failed ASSERT here leaves this helper but not the test that called it: the test is marked as
  // failed and goes on.
  void SetValue(std::string_view name, DWORD type, std::string_view data) {
    ASSERT_EQ(machine().registry().SetValue(key_, name, type, data), ERROR_SUCCESS);
  }
  // Returns the load's status if it failed, and otherwise AddDevice's, which also covers
  // Initialize. After an orderly or surprise removal the driver is unloaded, so tests call this
  // again for the next round.
  NTSTATUS LoadAndAdd() {
    NTSTATUS status = host_->LoadDriver("testminiport", TestDriverEntry);
    return NT_SUCCESS(status) ? host_->AddDevice() : status;
  }
  // Returns a copy made under the lock, so the caller can look through it while timers go on
  // adding.
  std::vector<TimerFiring> Firings() {
    std::lock_guard guard(state_.mutex);
    return state_.firings;
  }

  TestMiniport state_;
  std::unique_ptr<kernel::NdisHost> host_;
  core::OpenedKey key_;
};

// ---- Configuration ----

struct ConfigurationCase {
  // Null stands for the four raw bytes of dword_value, used by the REG_DWORD cases.
  const char* text;  // what the registry holds
  DWORD type;
  NDIS_PARAMETER_TYPE asked;
  NDIS_STATUS status;
  // Compared when the read succeeds; the 0 in a failing case is not checked.
  ULONG value;
};

// Integer text must be decimal digits from end to end, without sign, prefix or space, and fit in
// 32 bits: 4294967295 passes and 4294967296 fails. Hexadecimal text may have a 0x in either case
// but needs a digit after it, and nine digits such as 100000000 are too many. A REG_DWORD gives
// its number whichever of the two types is asked for.
TEST_F(NdisTest, ConfigurationReadsFollowNdisConversionRules) {
  // Stored low byte first, as x86 keeps it, so these bytes read as 0x12345678.
  std::string dword_value = {'\x78', '\x56', '\x34', '\x12'};
  const ConfigurationCase cases[] = {
      {"35", REG_SZ, NdisParameterInteger, NDIS_STATUS_SUCCESS, 35},
      {"23", REG_SZ, NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 0x23},
      {"0x23", REG_SZ, NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 0x23},
      {"0XfFfFfFfF", REG_SZ, NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 0xFFFFFFFF},
      {"4294967295", REG_SZ, NdisParameterInteger, NDIS_STATUS_SUCCESS, 0xFFFFFFFF},
      {"abc", REG_SZ, NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
      {"0x23", REG_SZ, NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
      {"xyz", REG_SZ, NdisParameterHexInteger, NDIS_STATUS_FAILURE, 0},
      {"0x", REG_SZ, NdisParameterHexInteger, NDIS_STATUS_FAILURE, 0},
      {"", REG_SZ, NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
      {"35 ", REG_SZ, NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
      {"-1", REG_SZ, NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
      {"4294967296", REG_SZ, NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
      {"100000000", REG_SZ, NdisParameterHexInteger, NDIS_STATUS_FAILURE, 0},
      {nullptr, REG_DWORD, NdisParameterInteger, NDIS_STATUS_SUCCESS, 0x12345678},
      {nullptr, REG_DWORD, NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 0x12345678},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SetValue("Value" + std::to_string(i), cases[i].type, cases[i].text ? cases[i].text : dword_value);
  }
  // Three bytes, with the terminator stored as part of the value. The cases above are stored
  // without one, and both forms must convert.
  SetValue("Terminated", REG_SZ, std::string("42\0", 3));
  SetValue("DriverDesc", REG_SZ, "Test adapter");

  state_.on_initialize = [&](NDIS_HANDLE context) {
    NDIS_STATUS status;
    NDIS_HANDLE configuration;
    NdisOpenConfiguration(&status, &configuration, context);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // a status.
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    if (status != NDIS_STATUS_SUCCESS) return status;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE("case " + std::to_string(i) + ": " + (cases[i].text ? cases[i].text : "REG_DWORD"));
      std::u16string name = kernel::ToUtf16("Value" + std::to_string(i));
      NDIS_STRING keyword = Ndis(name);
      PNDIS_CONFIGURATION_PARAMETER parameter;
      NdisReadConfiguration(&status, &parameter, configuration, &keyword, cases[i].asked);
      EXPECT_EQ(status, cases[i].status);
      // The parameter is looked at after a successful read alone, since a failed one need not have
      // set it.
      if (status == NDIS_STATUS_SUCCESS) {
        EXPECT_EQ(parameter->ParameterType, cases[i].asked);
        EXPECT_EQ(parameter->ParameterData.IntegerData, cases[i].value);
      }
    }
    PNDIS_CONFIGURATION_PARAMETER parameter;
    std::u16string terminated = u"Terminated";
    NDIS_STRING keyword = Ndis(terminated);
    NdisReadConfiguration(&status, &parameter, configuration, &keyword, NdisParameterInteger);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(parameter->ParameterData.IntegerData, 42u);
    // Written in lower case on purpose: the value is stored as DriverDesc, and the lookup must
    // ignore case.
    std::u16string description = u"driverdesc";
    keyword = Ndis(description);
    NdisReadConfiguration(&status, &parameter, configuration, &keyword, NdisParameterString);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(kernel::ToUtf8(parameter->ParameterData.StringData), "Test adapter");
    std::u16string missing = u"Missing";
    keyword = Ndis(missing);
    NdisReadConfiguration(&status, &parameter, configuration, &keyword, NdisParameterInteger);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
    NdisCloseConfiguration(configuration);
    return NDIS_STATUS_SUCCESS;
  };
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  EXPECT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

// Dashes between the digits are allowed, but there must be exactly twelve digits: ten, fourteen,
// or a G among them make the read fail.
TEST_F(NdisTest, TheNetworkAddressIsTwelveHexadecimalDigits) {
  struct Case {
    const char* text;
    NDIS_STATUS status;
  };
  const Case cases[] = {{"0011AAbbCCDD", NDIS_STATUS_SUCCESS},
                        {"00-11-AA-bb-CC-DD", NDIS_STATUS_SUCCESS},
                        {"0011AAbbCC", NDIS_STATUS_FAILURE},
                        {"0011AAbbCCDDEE", NDIS_STATUS_FAILURE},
                        {"0011AAbbCCDG", NDIS_STATUS_FAILURE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetValue("NetworkAddress", REG_SZ, c.text);
    // No case expects PENDING, so a hook that did not run shows up as a mismatch.
    NDIS_STATUS status = NDIS_STATUS_PENDING;
    std::array<UCHAR, 6> address{};
    state_.on_initialize = [&](NDIS_HANDLE context) {
      NDIS_HANDLE configuration;
      NdisOpenConfiguration(&status, &configuration, context);
      PVOID read;
      UINT length;
      NdisReadNetworkAddress(&status, &read, &length, configuration);
      // Copied before the configuration is closed, since what was read need not outlast it.
      if (status == NDIS_STATUS_SUCCESS && length == 6) std::memcpy(address.data(), read, 6);
      NdisCloseConfiguration(configuration);
      // Success even when the address was refused, so that the device comes up in every case and
      // can be removed in the same way.
      return NDIS_STATUS_SUCCESS;
    };
    ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
    EXPECT_EQ(status, c.status);
    if (c.status == NDIS_STATUS_SUCCESS) {
      EXPECT_THAT(address, ElementsAre(0x00, 0x11, 0xAA, 0xBB, 0xCC, 0xDD));
    }
    ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  }
}

// The status of the failed open goes back through Initialize, which makes the host fail the start
// and unload the driver without a RemoveDevice. TestInitialize has its block allocated by then, so
// an empty pool shows that the failing path freed it.
TEST_F(NdisTest, AMissingDriverKeyFailsInitializeAndTheDriverUnloadsClean) {
  host_->SetDriverKey("HKEY_LOCAL_MACHINE\\System\\NoSuchKey");
  state_.on_initialize = [](NDIS_HANDLE context) {
    NDIS_STATUS status;
    NDIS_HANDLE configuration;
    NdisOpenConfiguration(&status, &configuration, context);
    return status;
  };
  EXPECT_EQ(LoadAndAdd(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(host_->initialize_status(), NDIS_STATUS_FAILURE);
  EXPECT_FALSE(host_->driver_loaded());
  EXPECT_EQ(host_->unloads(), 1);
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
}

// ---- Registration and Initialize ----

TEST_F(NdisTest, RegistrationChecksTheFormAgainstItsLength) {
  struct Case {
    UCHAR major;
    UINT length;
    bool wan;
    NDIS_STATUS status;
  };
  const Case cases[] = {
      {4, sizeof(NDIS40_MINIPORT_CHARACTERISTICS), true, NDIS_STATUS_SUCCESS},
      {5, sizeof(NDIS50_MINIPORT_CHARACTERISTICS), false, NDIS_STATUS_SUCCESS},
      {5, sizeof(NDIS40_MINIPORT_CHARACTERISTICS), false, NDIS_STATUS_FAILURE},
      {4, sizeof(NDIS30_MINIPORT_CHARACTERISTICS), true, NDIS_STATUS_FAILURE},
      {3, sizeof(NDIS30_MINIPORT_CHARACTERISTICS), false, NDIS_STATUS_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.length));
    // Static, because the entry point below must be a plain function pointer: its lambda cannot
    // capture, but it can use statics.
    static const Case* current;
    static NDIS_STATUS seen;
    current = &c;
    NTSTATUS status = host_->LoadDriver("registration", [](PDRIVER_OBJECT driver, PUNICODE_STRING path) {
      NDIS_HANDLE wrapper;
      NdisInitializeWrapper(&wrapper, driver, path, nullptr);
      NDIS50_MINIPORT_CHARACTERISTICS characteristics{};
      characteristics.MajorNdisVersion = current->major;
      characteristics.Reserved = current->wan ? NDIS_USE_WAN_WRAPPER : 0;
      characteristics.InitializeHandler = TestInitialize;
      characteristics.HaltHandler = TestHalt;
      characteristics.SendHandler = TestSend;
      seen = NdisMRegisterMiniport(wrapper, &characteristics, current->length);
      if (seen != NDIS_STATUS_SUCCESS) NdisTerminateWrapper(wrapper, nullptr);
      return seen == NDIS_STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    });
    EXPECT_EQ(seen, c.status);
    EXPECT_EQ(host_->driver_loaded(), c.status == NDIS_STATUS_SUCCESS);
    if (host_->driver_loaded()) {
      EXPECT_EQ(host_->wan(), c.wan);
      EXPECT_EQ(status, STATUS_SUCCESS);
      // TestInitialize looks for this medium in the array, so both must be set before AddDevice.
      // The removal then unloads the driver and leaves the host free for the next case.
      state_.medium = c.wan ? NdisMediumWan : NdisMedium802_3;
      host_->SetMediumArray({state_.medium});
      ASSERT_EQ(host_->AddDevice(), STATUS_SUCCESS);
      ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Surprise), STATUS_SUCCESS);
    }
  }
}

// The first array has one match, at 1; the second has two, and the later one is chosen; the third
// has none, so Initialize fails and the driver goes without a removal.
TEST_F(NdisTest, InitializePicksItsMediumFromTheArray) {
  struct Case {
    std::vector<NDIS_MEDIUM> mediums;
    NDIS_STATUS status;
    UINT selected;
  };
  const Case cases[] = {
      {{NdisMedium802_5, NdisMediumWan, NdisMediumFddi}, NDIS_STATUS_SUCCESS, 1},
      {{NdisMediumWan, NdisMedium802_3, NdisMediumWan}, NDIS_STATUS_SUCCESS, 2},
      {{NdisMedium802_3}, NDIS_STATUS_UNSUPPORTED_MEDIA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mediums.size());
    host_->SetMediumArray(c.mediums);
    NTSTATUS status = LoadAndAdd();
    EXPECT_EQ(host_->initialize_status(), c.status);
    if (c.status == NDIS_STATUS_SUCCESS) {
      ASSERT_EQ(status, STATUS_SUCCESS);
      EXPECT_EQ(host_->selected_medium(), c.selected);
      std::array<std::byte, 4> medium{};
      ULONG written = 0;
      ULONG needed = 0;
      EXPECT_EQ(host_->Query(OID_GEN_MEDIA_IN_USE, medium, &written, &needed), NDIS_STATUS_SUCCESS);
      EXPECT_EQ(written, 4u);
      // The low byte of the 4-byte answer, which comes first on a little-endian machine.
      EXPECT_EQ(medium[0], std::byte{NdisMediumWan});
      // The adapter sits on NDIS's FDO over the host bus's PDO.
      EXPECT_NE(state_.pdo, nullptr);
      EXPECT_NE(state_.fdo, nullptr);
      EXPECT_EQ(state_.next, state_.pdo);
      EXPECT_EQ(state_.pdo->AttachedDevice, state_.fdo);
      ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
    } else {
      EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    }
    EXPECT_FALSE(host_->driver_loaded());
  }
}

// ---- Timers ----

TEST_F(NdisTest, TimersFireOnceInVirtualTimeInOrderAtDispatchLevel) {
  state_.first_timer_ms = 100;
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  // Long enough for a 100 ms timer that wrongly repeated to fire again at 200 ms, so two firings
  // in all show that each timer runs once.
  RunFor(250ms);
  std::vector<TimerFiring> firings = Firings();
  ASSERT_EQ(firings.size(), 2u);
  EXPECT_EQ(firings[0].name, "second");
  EXPECT_EQ(firings[0].at_ms, 0);
  EXPECT_EQ(firings[1].name, "first");
  EXPECT_EQ(firings[1].at_ms, 100);
  for (const TimerFiring& firing : firings) EXPECT_EQ(firing.irql, DISPATCH_LEVEL) << firing.name;
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(NdisTest, ACancelledTimerDoesNotFireAndSaysWhetherItWasQueued) {
  state_.first_timer_ms = 100;
  state_.cancel_timers_at_halt = true;
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  RunFor(50ms);
  // The 0 ms timer has fired; halting now cancels the 100 ms one before it is due.
  ASSERT_EQ(Firings().size(), 1u);
  ASSERT_EQ(host_->StopDevice(), STATUS_SUCCESS);
  // Runs well past the time at which the cancelled timer would have been due.
  RunFor(200ms);
  EXPECT_EQ(Firings().size(), 1u);
  EXPECT_TRUE(TakeViolations(violation::kCallbackAfterHalt).empty());
  // The 100 ms timer was still queued, the 0 ms one had already run.
  EXPECT_THAT(state_.cancelled, ElementsAre(TRUE, FALSE));
  // Initialize sets both timers again, and the Halt of the removal has to cancel them. The flags
  // are checked before this, because that Halt adds two more.
  ASSERT_EQ(host_->RestartDevice(), STATUS_SUCCESS);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(NdisTest, ATimerOfAHaltedAdapterThatFiresIsCaughtAndDoesNotRun) {
  state_.first_timer_ms = 100;
  state_.cancel_timers_at_halt = false;
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  // Lets the 0 ms timer run, so exactly one timer is still queued at the stop and one violation of
  // each kind is expected.
  RunFor(10ms);
  ASSERT_EQ(host_->StopDevice(), STATUS_SUCCESS);
  RunFor(200ms);
  EXPECT_EQ(Firings().size(), 1u);  // only the 0 ms timer, before the halt
  std::vector<kernel::Violation> caught = TakeViolations(violation::kCallbackAfterHalt);
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_THAT(caught[0].text, ::testing::HasSubstr("NDIS timer set at"));
  // Halt freed the adapter's block with the timer still queued in it.
  std::vector<kernel::Violation> freed = TakeViolations(violation::kFreedInUse);
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_THAT(freed[0].text, ::testing::HasSubstr("tag 'CVLn'"));
  EXPECT_THAT(freed[0].text, ::testing::HasSubstr("still queued"));
  // The restart sets the timers again. Had the flag stayed false, the removal would leave them
  // queued in freed memory and teardown would fail on the new violations.
  state_.cancel_timers_at_halt = true;
  ASSERT_EQ(host_->RestartDevice(), STATUS_SUCCESS);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

// NdisMCancelTimer does not wait for a routine that has already left the queue; a Halt that
// frees the block then frees it under the routine. The routine is held between the queue and
// its run while the device is stopped on another thread.
TEST_F(NdisTest, AHaltThatFreesTheBlockOfATimerWhoseRoutineRunsIsCaught) {
  state_.first_timer_ms = 100;
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  // Taken while the block exists and used afterwards just as an address to compare with what the
  // executor is about to run.
  const void* first = &miniport->adapter->first;
  std::optional<core::Clock::Thread> remove;
  core::Event removed(clock(), core::Event::Reset::Manual, false, "removed");
  kernel().executor().SetBeforeRun([&](const void* object) {
    // Lets other callbacks through and acts once: when remove holds a thread, later runs of the
    // same timer pass too.
    if (object != first || remove) return;
    remove = clock().StartThread("stop", [&] {
      host_->StopDevice();
      removed.Set();
    });
    // Holds the routine back until the stop on the other thread is done, so Halt frees the block
    // after the timer has left the queue and before its routine starts. The limit keeps a stop
    // that cannot finish from hanging the test.
    removed.Wait(5s);
  });
  RunFor(200ms);
  // The hook refers to locals of this test, so it is taken out before they go and before the
  // restart sets new timers.
  kernel().executor().SetBeforeRun({});
  ASSERT_TRUE(remove);
  remove->Join();
  std::vector<kernel::Violation> freed = TakeViolations(violation::kFreedInUse);
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_THAT(freed[0].text, ::testing::HasSubstr("NDIS timer set at"));
  EXPECT_THAT(freed[0].text, ::testing::HasSubstr("whose routine is running"));
  // The routine came to run after the Halt; it did not.
  EXPECT_EQ(TakeViolations(violation::kCallbackAfterHalt).size(), 1u);
  EXPECT_EQ(Firings().size(), 1u);
  ASSERT_EQ(host_->RestartDevice(), STATUS_SUCCESS);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

// ---- Sends, receives and indications ----

TEST_F(NdisTest, AWanSendCompletesLaterAndItsFrameComesBackAsAReceive) {
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  std::vector<std::byte> frame = Bytes("\xFF\x03\xC0\x21 ppp frame");
  // An arbitrary value that the miniport hands back without following it; the receive below must
  // carry the same one.
  auto* link = reinterpret_cast<NDIS_HANDLE>(0x1234);
  // Starts at a value the first send cannot have, so the check for 0 shows that SendWan wrote it.
  std::size_t id = 99;
  EXPECT_EQ(host_->SendWan(link, frame, &id), NDIS_STATUS_PENDING);
  EXPECT_EQ(id, 0u);
  RunFor(1ms);
  std::vector<kernel::NdisHost::SendRecord> sends = host_->sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_TRUE(sends[0].completed);
  EXPECT_EQ(sends[0].completion, NDIS_STATUS_SUCCESS);
  // The packet had the header and tail room the miniport asked for in its WAN information.
  EXPECT_THAT(state_.sent_padding, ElementsAre(22u, 4u));
  std::vector<kernel::NdisHost::Receive> receives = host_->receives();
  // One entry for the frame and one for the receive-complete indication that follows it.
  ASSERT_EQ(receives.size(), 2u);
  EXPECT_EQ(receives[0].link, link);
  EXPECT_EQ(receives[0].data, frame);
  EXPECT_TRUE(receives[1].complete);
  std::vector<kernel::NdisHost::StatusIndication> statuses = host_->status_indications();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].status, NDIS_STATUS_MEDIA_CONNECT);
  EXPECT_TRUE(statuses[1].complete);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

// The first completion stands and the second is reported as a violation, without disturbing the
// send's record.
TEST_F(NdisTest, ASecondSendCompletionIsCaught) {
  state_.complete_twice = true;
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  EXPECT_EQ(host_->SendWan(nullptr, Bytes("frame")), NDIS_STATUS_PENDING);
  RunFor(1ms);
  EXPECT_TRUE(host_->sends()[0].completed);
  EXPECT_EQ(TakeViolations(violation::kNdisCompletion).size(), 1u);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(NdisTest, TheRecordsKeepTheNewestRoundTripsUpToTheLimit) {
  constexpr std::size_t kLimit = 4;
  host_->SetRecordLimit(kLimit);
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  constexpr std::size_t kTrips = 10;
  for (std::size_t trip = 0; trip < kTrips; ++trip) {
    std::size_t id = 0;
    ASSERT_EQ(host_->SendWan(nullptr, Bytes("frame " + std::to_string(trip)), &id), NDIS_STATUS_PENDING);
    EXPECT_EQ(id, trip);  // the numbers go on past the limit
    RunFor(1ms);
    EXPECT_LE(host_->sends().size(), kLimit);
    EXPECT_LE(host_->receives().size(), kLimit);
  }
  std::vector<kernel::NdisHost::SendRecord> sends = host_->sends();
  ASSERT_EQ(sends.size(), kLimit);
  for (const auto& send : sends) EXPECT_TRUE(send.completed);
  for (std::size_t id = 0; id < kTrips; ++id) {
    // With ten trips and a limit of four, sends 6 to 9 are still found and 0 to 5 are gone. The
    // check after the loop asks for number 10, which was not sent.
    EXPECT_EQ(host_->send(id).has_value(), id >= kTrips - kLimit) << "send " << id;
  }
  EXPECT_FALSE(host_->send(kTrips).has_value());
  // Each trip leaves a receive and its completion: the last two trips' are what is left.
  std::vector<kernel::NdisHost::Receive> receives = host_->receives();
  ASSERT_EQ(receives.size(), kLimit);
  EXPECT_EQ(receives[0].data, Bytes("frame 8"));
  EXPECT_TRUE(receives[1].complete);
  EXPECT_EQ(receives[2].data, Bytes("frame 9"));
  EXPECT_TRUE(receives[3].complete);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

// With room for one record, the second send pushes out the first one's while its packet is still
// held. The packet must stay known until it completes once, after which a further completion is a
// violation.
TEST_F(NdisTest, APacketStillPendingOutlivesItsDroppedRecordUntilItCompletes) {
  host_->SetRecordLimit(1);
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  state_.hold_sends = true;
  EXPECT_EQ(host_->SendWan(nullptr, Bytes("first")), NDIS_STATUS_PENDING);
  state_.hold_sends = false;
  EXPECT_EQ(host_->SendWan(nullptr, Bytes("second")), NDIS_STATUS_PENDING);
  RunFor(1ms);
  ASSERT_EQ(host_->sends().size(), 1u);
  ASSERT_EQ(state_.sent_packets.size(), 2u);
  EXPECT_FALSE(host_->send(0).has_value());
  EXPECT_TRUE(host_->send(1)->completed);
  // The first packet's record went while the miniport held it: its completion still finds it.
  host_->CompleteSend(state_.sent_packets[0], NDIS_STATUS_SUCCESS, "NdisMWanSendComplete");
  EXPECT_TRUE(TakeViolations(violation::kNdisCompletion).empty());
  // Completed and without a record, it is gone.
  host_->CompleteSend(state_.sent_packets[0], NDIS_STATUS_SUCCESS, "NdisMWanSendComplete");
  EXPECT_EQ(TakeViolations(violation::kNdisCompletion).size(), 1u);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(NdisTest, An8023ReceiveIsIndicatedWithItsLookaheadAndTransferredWhole) {
  // Set before the load, because TestDriverEntry picks the version and the send handlers by it.
  state_.wan = false;
  state_.medium = NdisMedium802_3;
  host_->SetMediumArray({NdisMedium802_3});
  host_->SetTransferOnReceive(true);
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  // The sv suffix matters: a plain literal would end at the zero byte after 13 bytes, one short of
  // a header, and TestSend would refuse it.
  std::vector<std::byte> frame = Bytes("DDDDDDSSSSSS\x08\x00payload of the frame"sv);
  EXPECT_EQ(host_->Send(frame), NDIS_STATUS_PENDING);
  RunFor(1ms);
  EXPECT_TRUE(host_->sends()[0].completed);
  std::vector<kernel::NdisHost::Receive> receives = host_->receives();
  ASSERT_EQ(receives.size(), 2u);
  // The 34-byte frame arrives in parts: 14 bytes of header, the lookahead "payl", and a packet
  // size of 20 for everything after the header. The transfer then brings all 20, lookahead
  // included.
  EXPECT_EQ(receives[0].header, std::vector<std::byte>(frame.begin(), frame.begin() + 14));
  EXPECT_EQ(receives[0].data, std::vector<std::byte>(frame.begin() + 14, frame.begin() + 18));
  EXPECT_EQ(receives[0].packet_size, frame.size() - 14);
  EXPECT_EQ(receives[0].transfer_status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(receives[0].transferred, std::vector<std::byte>(frame.begin() + 14, frame.end()));
  EXPECT_TRUE(receives[1].complete);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Surprise), STATUS_SUCCESS);
}

// ---- Packets and buffers ----

TEST_F(NdisTest, PacketsAndBuffersChainCountAndReturnToTheirPools) {
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  // The driver's pools belong to it (they are made while it is loaded).
  NDIS_STATUS status;
  NDIS_HANDLE packets;
  NDIS_HANDLE buffers;
  // A pool of one packet and, below, a pool of two buffers: small enough that the next allocation
  // from each runs into RESOURCES.
  NdisAllocatePacketPool(&status, &packets, 1, 16);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisAllocateBufferPool(&status, &buffers, 2);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  PNDIS_PACKET packet;
  NdisAllocatePacket(&status, &packet, packets);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  PNDIS_PACKET second;
  NdisAllocatePacket(&status, &second, packets);
  EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
  EXPECT_EQ(second, nullptr);

  UCHAR head[14] = {};
  UCHAR pad[26] = {};
  PNDIS_BUFFER header;
  PNDIS_BUFFER padding;
  PNDIS_BUFFER third;
  // Allocated before the header but chained behind it, so the order seen later comes from the
  // chaining and not from the allocation.
  NdisAllocateBuffer(&status, &padding, buffers, pad, sizeof pad);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisAllocateBuffer(&status, &header, buffers, head, sizeof head);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisAllocateBuffer(&status, &third, buffers, pad, 1);
  EXPECT_EQ(status, NDIS_STATUS_RESOURCES);

  NdisChainBufferAtBack(packet, padding);
  NdisChainBufferAtFront(packet, header);
  UINT physical = 0;
  UINT count = 0;
  UINT total = 0;
  PNDIS_BUFFER first = nullptr;
  NdisQueryPacket(packet, &physical, &count, &first, &total);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(physical, 2u);
  EXPECT_EQ(first, header);
  // 14 bytes of header and 26 of padding.
  EXPECT_EQ(total, 40u);
  PNDIS_BUFFER next;
  NdisGetNextBuffer(first, &next);
  EXPECT_EQ(next, padding);
  PVOID address;
  UINT length;
  NdisGetFirstBufferFromPacket(packet, &first, &address, &length, &total);
  EXPECT_EQ(address, head);
  EXPECT_EQ(length, 14u);
  EXPECT_EQ(total, 40u);

  // The pad buffer comes off the back again, leaving the frame as it was.
  PNDIS_BUFFER unchained;
  NdisUnchainBufferAtBack(packet, &unchained);
  EXPECT_EQ(unchained, padding);
  EXPECT_EQ(unchained->Next, nullptr);
  NdisQueryPacket(packet, nullptr, &count, nullptr, &total);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(total, 14u);
  NdisUnchainBufferAtBack(packet, &unchained);
  EXPECT_EQ(unchained, header);
  NdisUnchainBufferAtBack(packet, &unchained);
  // Taking a buffer from an empty chain gives null and is not an error.
  EXPECT_EQ(unchained, nullptr);

  NdisFreeBuffer(header);
  // Freed twice on purpose. The single violation is taken at once, so that the count after
  // NdisFreeBufferPool starts from none.
  NdisFreeBuffer(header);
  EXPECT_EQ(TakeViolations(violation::kNdisPool).size(), 1u);
  NdisFreePacket(packet);
  // A freed packet makes room for the next.
  NdisAllocatePacket(&status, &second, packets);
  EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
  NdisFreePacket(second);
  // A pool freed with a buffer still taken is reported.
  NdisFreeBufferPool(buffers);
  EXPECT_EQ(TakeViolations(violation::kNdisPool).size(), 1u);
  NdisFreePacketPool(packets);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(NdisTest, ObjectsLeftOpenAtUnloadAndForeignHandlesAreReported) {
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  NDIS_STATUS status;
  NDIS_HANDLE pool;
  NdisAllocatePacketPool(&status, &pool, 4, 0);
  ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
  // The address of a local is a valid pointer that NDIS did not hand out. Both calls below must be
  // reported, and the status must not reach the host's records.
  int local = 0;
  NdisCloseConfiguration(&local);
  NdisMIndicateStatus(&local, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
  EXPECT_EQ(TakeViolations(violation::kNdisHandle).size(), 2u);
  EXPECT_TRUE(host_->status_indications().empty());
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  // The packet pool was left open, which is reported at the unload, so this can be checked after
  // the removal and not before.
  EXPECT_EQ(TakeViolations(violation::kNdisLeft).size(), 1u);
}

// ---- Plug and Play, power and unload ----

TEST_F(NdisTest, TheDriverUnloadsAfterItsDeviceIsRemovedButNotAfterAStop) {
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  ASSERT_EQ(host_->StopDevice(), STATUS_SUCCESS);
  EXPECT_EQ(state_.halts, 1);
  EXPECT_TRUE(host_->driver_loaded());
  EXPECT_FALSE(host_->adapter_running());
  ASSERT_EQ(host_->RestartDevice(), STATUS_SUCCESS);
  EXPECT_EQ(state_.initializes, 2);
  EXPECT_TRUE(host_->adapter_running());
  EXPECT_EQ(host_->unloads(), 0);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  EXPECT_EQ(state_.halts, 2);
  EXPECT_FALSE(host_->driver_loaded());
  EXPECT_EQ(host_->unloads(), 1);

  // A fresh load for the next arrival; a surprise removal unloads it too.
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Surprise), STATUS_SUCCESS);
  // Two halts from the first load and one from the second, since state_ outlives the driver.
  EXPECT_EQ(state_.halts, 3);
  EXPECT_EQ(host_->unloads(), 2);
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
}

// A restart that fails is a start that fails: the device is removed and the driver unloads, so
// no later stop or start reaches a driver whose adapter never came up (and which, loaded on,
// would keep what its failed Initialize took down, such as a control device made at its load).
TEST_F(NdisTest, ARestartThatFailsRemovesTheDeviceAndTheDriverUnloads) {
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  ASSERT_EQ(host_->StopDevice(), STATUS_SUCCESS);
  state_.on_initialize = [](NDIS_HANDLE) { return NDIS_STATUS_FAILURE; };
  EXPECT_FALSE(NT_SUCCESS(host_->RestartDevice()));
  // One call at the load and one at the failed restart. The same count after the next stop and
  // restart shows that neither reached the driver.
  EXPECT_EQ(state_.initializes, 2);
  EXPECT_FALSE(host_->driver_loaded());
  EXPECT_EQ(host_->unloads(), 1);
  EXPECT_EQ(host_->StopDevice(), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(host_->RestartDevice(), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(state_.initializes, 2);
  EXPECT_EQ(kernel().pool().outstanding(), 0u);

  state_.on_initialize = nullptr;
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  EXPECT_TRUE(host_->adapter_running());
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

// A host that runs for long, its modem unplugged and plugged again each time, stays flat: each
// load makes a driver object, owners and status indications, and each must go again. The heap
// in use is compared too where the allocator reports it (not under the sanitizers or valgrind).
TEST_F(NdisTest, ADriverRepluggedAThousandTimesStaysFlat) {
  constexpr std::size_t kLimit = 16;
  host_->SetRecordLimit(kLimit);
  state_.cancel_timers_at_halt = false;  // the test miniport's own record of them would grow
  std::size_t drivers = 0;
  std::size_t owners = 0;
  std::size_t heap = 0;
  for (int plug = 1; plug <= 1000; ++plug) {
    ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS) << "plug " << plug;
    ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS) << "plug " << plug;
    // The baseline is taken after 100 rounds, when the capped records, 16 here, have long been
    // full; a later rise would then be growth and not filling up.
    if (plug == 100) {
      drivers = kernel().io().driver_records();
      owners = kernel().verifier().owner_count();
      heap = mallinfo2().uordblks;
    }
  }
  EXPECT_EQ(host_->unloads(), 1000);
  EXPECT_EQ(kernel().io().driver_records(), drivers);
  EXPECT_LE(kernel().io().driver_records(), 2 + kernel::IoManager::kUnloadedDriversKept);
  EXPECT_EQ(kernel().verifier().owner_count(), owners);
  EXPECT_LE(host_->status_indications().size(), kLimit);
  // Allows 4096 bytes over the 900 rounds since the baseline, so even 5 bytes kept each time, 4500
  // in all, would fail.
  EXPECT_LE(mallinfo2().uordblks, heap + 4096) << "heap in use after 100 plugs: " << heap;
  EXPECT_EQ(kernel().pool().outstanding(), 0u);
}

TEST_F(NdisTest, PowerChangesReachTheMiniportAsSetPowerAtPassiveLevel) {
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  EXPECT_EQ(host_->SetPower(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(host_->SetPower(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_THAT(state_.power, ElementsAre("D3 at 0", "D0 at 0"));
  // Runs the handler that Initialize registered. The device is still there afterwards and is
  // removed in the usual way.
  host_->Shutdown();
  EXPECT_EQ(state_.shutdowns, 1);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

// ---- Files in the drivers folder ----

class NdisFileTest : public NdisTest, public ::testing::WithParamInterface<std::pair<core::OsVersion, const char*>> {
 protected:
  core::MachineOptions Options() override {
    core::MachineOptions options = NdisTest::Options();
    options.os = GetParam().first;
    return options;
  }
  // Takes a Windows path, creates its folder on the machine's drive and writes through to the host
  // file behind it.
  void WriteFile(const std::string& windows_path, std::string_view content) {
    core::Drive::Resolved resolved;
    std::string folder = windows_path.substr(0, windows_path.rfind('\\'));
    ASSERT_EQ(machine().drive().CreateDirectories(folder), ERROR_SUCCESS);
    ASSERT_EQ(machine().drive().Resolve(windows_path, resolved), ERROR_SUCCESS);
    // Binary mode keeps each newline at one byte, so the lengths hold on all hosts. The unnamed
    // stream closes at the end of the statement, which puts the content on disk before the driver
    // opens the file.
    std::ofstream(resolved.host, std::ios::binary) << content;
  }
};

TEST_P(NdisFileTest, AFileInTheDriversFolderOpensAndMaps) {
  EXPECT_EQ(machine().os().drivers_directory(), GetParam().second);
  WriteFile(std::string(GetParam().second) + "\\cvldsl.cfg", "1\n2\n3\n");
  // The other version's folder does not count.
  WriteFile(GetParam().first == core::OsVersion::Win98 ? "C:\\WINDOWS\\system32\\drivers\\cmv.txt"
                                                       : "C:\\WINDOWS\\SYSTEM\\cmv.txt",
            "CW");
  struct Seen {
    NDIS_STATUS open = NDIS_STATUS_PENDING;
    UINT length = 0;
    NDIS_STATUS map = NDIS_STATUS_PENDING;
    NDIS_STATUS second_map = NDIS_STATUS_PENDING;
    std::string content;
    NDIS_STATUS missing = NDIS_STATUS_PENDING;
    NDIS_STATUS other_folder = NDIS_STATUS_PENDING;
  };
  static Seen seen;
  // The static outlives one run of the test, so it is reset for the second Windows version. Fields
  // left at PENDING would show that a call was not reached.
  seen = Seen{};
  state_.on_initialize = [](NDIS_HANDLE) {
    NDIS_PHYSICAL_ADDRESS highest;
    // All bits set, which puts no upper limit on the physical address of the file's memory.
    highest.QuadPart = -1;
    // A bare name in another case than the file on the drive: the system's drivers folder is
    // implied, and case must not matter.
    std::u16string name = u"CVLDSL.cfg";
    NDIS_STRING file_name = Ndis(name);
    NDIS_HANDLE file;
    NdisOpenFile(&seen.open, &file, &seen.length, &file_name, highest);
    if (seen.open == NDIS_STATUS_SUCCESS) {
      PVOID mapped;
      NdisMapFile(&seen.map, &mapped, file);
      // Built from the reported length, since the mapped bytes carry no terminator.
      if (seen.map == NDIS_STATUS_SUCCESS) seen.content.assign(static_cast<char*>(mapped), seen.length);
      PVOID again;
      // The file is still mapped here, and a second mapping must fail until the first is undone.
      NdisMapFile(&seen.second_map, &again, file);
      NdisUnmapFile(file);
      NdisCloseFile(file);
    }
    UINT length;
    std::u16string missing_name = u"missing.bin";
    file_name = Ndis(missing_name);
    NdisOpenFile(&seen.missing, &file, &length, &file_name, highest);
    std::u16string other_name = u"cmv.txt";
    file_name = Ndis(other_name);
    NdisOpenFile(&seen.other_folder, &file, &length, &file_name, highest);
    return NDIS_STATUS_SUCCESS;
  };
  ASSERT_EQ(LoadAndAdd(), STATUS_SUCCESS);
  EXPECT_EQ(seen.open, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(seen.length, 6u);
  EXPECT_EQ(seen.map, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(seen.content, "1\n2\n3\n");
  EXPECT_EQ(seen.second_map, NDIS_STATUS_FAILURE);
  EXPECT_EQ(seen.missing, NDIS_STATUS_FILE_NOT_FOUND);
  EXPECT_EQ(seen.other_folder, NDIS_STATUS_FILE_NOT_FOUND);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Versions, NdisFileTest,
                         ::testing::Values(std::pair{core::OsVersion::Win98, "C:\\WINDOWS\\SYSTEM"},
                                           std::pair{core::OsVersion::WinXP, "C:\\WINDOWS\\system32\\drivers"}));

}  // namespace
}  // namespace velarion::testing
