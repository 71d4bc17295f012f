/*
 * Drives the TAPI line with OID requests in virtual time and checks what TAPI and NDISWAN are
 * told. The fixture stacks an NDIS host, a WAN wrapper and a TAPI client on the small miniport. A
 * test changes tapi_miniport first, then calls Start, then Connect, because the settings are read
 * when the device initializes. The first groups follow a call through dialing, supervision, drop,
 * halt and close; the later ones send hand-built request records and check lengths, handles and
 * answers. The PPPoE client is a double that changes state when a test or a request moves it, not
 * with time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/adapter/adapter.h"
#include "driver/wan/tapi.h"
#include "platform/kernel/ndis/ndis_host.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "platform/kernel/ndis/tapi_client.h"
#include "platform/kernel/ndis/wan_wrapper.h"
#include "tests/driver/wan/pppoe_double.h"
#include "tests/driver/wan/tapi_miniport.h"
#include "tests/platform/kernel/kernel_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The line states the driver reports in its device capabilities and accepts in SetStatusMessages.
// LINEDEVSTATE_OTHER is outside the mask, and adding it makes the request fail.
constexpr ULONG kAllLineStates = 0x4068E;

// Owns the three layers between a test and the miniport. The wrapper is built on the host and the
// client on the wrapper, which fixes the order of construction and destruction.
class TapiLineTest : public KernelTest {
 protected:
  // The settings, the PPPoE double and g_Driver are globals that outlive a test, so they are put
  // back to their defaults here. Tests that loop over cases call TearDown and SetUp themselves to
  // get the same clean start for each case.
  void SetUp() override {
    KernelTest::SetUp();
    tapi_miniport = {};
    PppoeDoubleReset();
    g_Driver = {};
    host_ = std::make_unique<kernel::NdisHost>(kernel());
    wan_ = std::make_unique<kernel::WanWrapper>(*host_);
    tapi_ = std::make_unique<kernel::TapiClient>(*wan_);
  }
  void TearDown() override {
    // Destroyed from the top down, since the client uses the wrapper and the wrapper uses the
    // host.
    tapi_.reset();
    wan_.reset();
    host_.reset();
    KernelTest::TearDown();
  }

  // Loads the miniport with the settings made so far; TAPI numbers its devices from base.
  void Start(ULONG base = 0) {
    // The base is a constructor argument of the client, so another base needs a new client, made
    // before the device is added and gets its number. Base 0 keeps the client from SetUp.
    if (base != 0) tapi_ = std::make_unique<kernel::TapiClient>(*wan_, base);
    ASSERT_EQ(host_->LoadDriver("tapiwan", TapiTestDriverEntry), STATUS_SUCCESS);
    ASSERT_EQ(host_->AddDevice(), STATUS_SUCCESS);
  }
  // Success means that the request was accepted, not that the call is connected. In modes 0 and 1
  // it is connected on return, in the PPPoE modes it can still be proceeding, and with an empty
  // destination nothing is dialed.
  void Connect(std::string_view destination = "0,35") {
    ASSERT_EQ(tapi_->OpenLineAndCall(destination), NDIS_STATUS_SUCCESS);
  }

  ATMUSB_INSTANCE* adapter() { return WanAdapter(); }

  // The outcome of one raw request. The field done holds the bytes written for a query and the
  // bytes read for a set; needed is the length the driver asks for when a request is too short.
  struct Answer {
    NDIS_STATUS status;
    ULONG done;
    ULONG needed;
  };
  // Sends a request past the TAPI client, so that a test can give lengths and handles the client
  // would not use. The answer is written into the same buffer, which the caller then decodes with
  // Read or Text.
  Answer Request(bool set, NDIS_OID oid, std::vector<std::byte>& buffer) {
    Answer answer{};
    answer.status = set ? host_->Set(oid, buffer, &answer.done, &answer.needed)
                        : host_->Query(oid, buffer, &answer.done, &answer.needed);
    return answer;
  }
  template <typename Record>
  static std::vector<std::byte> Bytes(const Record& record, std::size_t size = sizeof(Record)) {
    // A size larger than the record adds zero bytes behind it, as room for an answer. A smaller
    // size does not cut the record, so requests that are too short are built as plain vectors
    // instead.
    std::vector<std::byte> bytes(std::max(size, sizeof record));
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
  }
  template <typename Record>
  static Record Read(const std::vector<std::byte>& bytes, std::size_t offset = 0) {
    Record record;
    // Copied rather than cast, because a record at some offset in a byte vector need not be
    // aligned for its type.
    std::memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
  }
  static std::string Text(const std::vector<std::byte>& bytes, std::size_t offset, std::size_t size) {
    // The explicit size keeps zero bytes inside the text, which the provider information and the
    // binary identifiers contain.
    return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, size);
  }

  // Picks out the indications of one status in the order they came, so a test can count line-ups
  // and line-downs without regard to the call state events between them.
  std::vector<kernel::WanWrapper::Indication> Wan(NDIS_STATUS status) {
    std::vector<kernel::WanWrapper::Indication> found;
    for (const auto& indication : wan_->indications()) {
      if (indication.status == status) found.push_back(indication);
    }
    return found;
  }
  // The LINE_CALLSTATE indications with their details.
  std::vector<NDIS_TAPI_EVENT> CallStateEvents() {
    std::vector<NDIS_TAPI_EVENT> found;
    for (const NDIS_TAPI_EVENT& event : tapi_->events()) {
      if (event.ulMsg == LINE_CALLSTATE) found.push_back(event);
    }
    return found;
  }

  std::unique_ptr<kernel::NdisHost> host_;
  std::unique_ptr<kernel::WanWrapper> wan_;
  std::unique_ptr<kernel::TapiClient> tapi_;
};

// ---- Making a call ----

TEST_F(TapiLineTest, AModeZeroCallConnectsAtOnceWithOneLineUpAndASecondCallIsRefused) {
  // Mode 0 has no PPPoE session to wait for, so the call goes through to CONNECTED within the
  // request itself and no time has to pass.
  tapi_miniport.mode = 0;
  tapi_miniport.downstream_rate = 8000000;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  // DIALTONE is not among the reported call states.
  EXPECT_THAT(tapi_->call_states(),
              ElementsAre(LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING, LINECALLSTATE_CONNECTED));
  std::vector<kernel::WanWrapper::Indication> ups = Wan(NDIS_STATUS_WAN_LINE_UP);
  ASSERT_EQ(ups.size(), 1u);
  const NDIS_WAN_LINE_UP& up = ups[0].line_up;
  // The speed is in units of 100 bit/s: 8000000 / 100 = 80000.
  EXPECT_EQ(up.LinkSpeed, 80000u);
  EXPECT_EQ(up.Quality, static_cast<ULONG>(NdisWanReliable));
  EXPECT_EQ(up.SendWindow, 0);
  // Handles cross over here: the line-up carries TAPI's own call handle as the connection and the
  // driver's handle as the link. The driver uses one value for the link, the line and the call, as
  // the next checks show.
  EXPECT_EQ(up.ConnectionWrapperID, tapi_->ht_call());
  EXPECT_NE(up.NdisLinkHandle, 0u);
  EXPECT_EQ(up.NdisLinkHandle, tapi_->hd_line());
  EXPECT_EQ(tapi_->hd_call(), tapi_->hd_line());
  // NDISWAN's context, written during the indication, is what the receive path gets.
  EXPECT_NE(up.NdisLinkContext, 0u);
  EXPECT_EQ(TapiLinkContext(adapter()), up.NdisLinkContext);
  ASSERT_TRUE(tapi_->CallLink().has_value());
  EXPECT_TRUE(tapi_->CallLink()->up);

  // There is one link, so a second call is refused while the first is up, and NDISWAN must not
  // hear of another line-up.
  EXPECT_EQ(tapi_->MakeCall("0,35"), NDIS_STATUS_TAPI_INUSE);
  EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_UP).size(), 1u);
  // Several supervision rounds go by with the line unchanged, and none of them may disturb the
  // call.
  RunFor(5s);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);

  ASSERT_EQ(tapi_->Drop(), NDIS_STATUS_SUCCESS);
  std::vector<kernel::WanWrapper::Indication> downs = Wan(NDIS_STATUS_WAN_LINE_DOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].link_context, up.NdisLinkContext);
  EXPECT_EQ(TapiLinkContext(adapter()), 0u);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_IDLE);
}

TEST_F(TapiLineTest, AnEmptyDestinationMakesTheCallButDialsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect("");
  // The call exists and has a handle although no state was reported for it. The 3 s that follow
  // show that no supervision round starts to report on it later.
  EXPECT_NE(tapi_->hd_call(), 0u);
  RunFor(3s);
  EXPECT_THAT(tapi_->call_states(), IsEmpty());
  EXPECT_THAT(wan_->indications(), IsEmpty());
}

// Whether a connected call outlives a change of the line state machine's state (or the
// driver's stop), as the supervision sees it within one round.
TEST_F(TapiLineTest, TheSupervisionKeepsTheCallOnlyWhileTheLineIsOperationalOrUnderUserControl) {
  // One state of the line state machine, whether the driver is stopped, and whether the call
  // should survive the next round. The last case keeps the line operational, so that the stop flag
  // alone has to end the call.
  struct Case {
    USHORT line_state;
    bool stopped;
    bool kept;
  };
  const Case cases[] = {
      {STATE_OPERATIONAL, false, true},    {STATE_OPERATIONAL_TX, false, true}, {STATE_OPERATIONAL_RX, false, true},
      {STATE_USER_CONTROL, false, true},   {STATE_USER_CONTROL_RX, false, true}, {STATE_INITIALIZING, false, false},
      {STATE_INITIALIZING_RX, false, false}, {STATE_FAST_RETRAIN, false, false}, {STATE_UNTRAIN, false, false},
      {STATE_HARD_RESET_INITIATE, false, false}, {STATE_BOOT_WAIT, false, false}, {STATE_TEST, false, false},
      {STATE_OPERATIONAL, true, false},
  };
  tapi_miniport.mode = 1;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "line state 0x" << std::hex << c.line_state << " stopped " << c.stopped);
    ASSERT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);
    std::size_t downs = Wan(NDIS_STATUS_WAN_LINE_DOWN).size();
    std::size_t closes = tapi_->line_events().size();
    // Moves away from the moment of the call, so that the full second below holds exactly one
    // round after the change.
    RunFor(300ms);  // the change falls between two rounds
    adapter()->Line.State = c.line_state;
    g_Driver.Stopped = c.stopped ? 1 : 0;
    RunFor(1s);
    if (c.kept) {
      EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);
      EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_DOWN).size(), downs);
    } else {
      std::vector<ULONG> states = tapi_->call_states();
      ASSERT_GE(states.size(), 2u);
      // Losing the line reports DISCONNECTED and then IDLE, so the disconnect is the last entry
      // but one.
      EXPECT_EQ(states[states.size() - 2], LINECALLSTATE_DISCONNECTED);
      EXPECT_EQ(states.back(), LINECALLSTATE_IDLE);
      EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_DOWN).size(), downs + 1);
      EXPECT_EQ(TapiLinkContext(adapter()), 0u);
      ASSERT_EQ(tapi_->line_events().size(), closes + 1);
      EXPECT_EQ(tapi_->line_events().back(), LINEDEVSTATE_CLOSE);
    }
    // The line and the driver are put right before the next call is made, because each case starts
    // from a connected call. Drop has to succeed as well for a call that the supervision has
    // already taken to IDLE.
    adapter()->Line.State = STATE_OPERATIONAL;
    g_Driver.Stopped = 0;
    ASSERT_EQ(tapi_->Drop(), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(tapi_->CloseCall(), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(tapi_->MakeCall("0,35"), NDIS_STATUS_SUCCESS);
  }
}

// ---- The PPPoE modes (the client's discovery stands in as a double the test moves) ----

TEST_F(TapiLineTest, WithoutAnAccessConcentratorTheCallProceedsUntilDiscoveryEndsThenDisconnects) {
  tapi_miniport.mode = 2;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  // Making the call asks the client once to start its discovery, and the call then waits in
  // PROCEEDING.
  EXPECT_THAT(PppoeDoubleEvents(), ElementsAre(kPppoeEventStart));
  EXPECT_THAT(tapi_->call_states(), ElementsAre(LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING));
  // The double stays in discovery however much time passes. The call is still proceeding after 2.1
  // s, so it is the client's state that ends the wait and not a limit of the TAPI line in that
  // time.
  RunFor(2100ms);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_PROCEEDING);
  // No PADO within the client's 2 s: it is idle again.
  PppoeDoubleSetState(kPppoeIdle);
  RunFor(1s);
  EXPECT_THAT(tapi_->call_states(), ElementsAre(LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                                LINECALLSTATE_DISCONNECTED, LINECALLSTATE_IDLE));
  EXPECT_THAT(tapi_->line_events(), ElementsAre(LINEDEVSTATE_CLOSE));
  // The link never came up, so there must be no line-down either: NDISWAN would get one for a link
  // it does not know.
  EXPECT_THAT(Wan(NDIS_STATUS_WAN_LINE_UP), IsEmpty());
  EXPECT_THAT(Wan(NDIS_STATUS_WAN_LINE_DOWN), IsEmpty());
}

TEST_F(TapiLineTest, ASessionConnectsTheCallAndAPadtFromThePeerDisconnectsIt) {
  tapi_miniport.mode = 3;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  // Longer than a real discovery without an answer would last, and the call still waits, because
  // the client has not gone back to idle.
  RunFor(3500ms);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_PROCEEDING);
  // The supervision finds the session at its next round, which is why a second has to pass before
  // the call is connected and the line-up is indicated.
  PppoeDoubleSetState(kPppoeSession);
  RunFor(1s);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);
  ASSERT_EQ(Wan(NDIS_STATUS_WAN_LINE_UP).size(), 1u);
  RunFor(5s);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);

  // The peer's PADT puts the client back to idle; the line itself is still in showtime.
  PppoeDoubleSetState(kPppoeIdle);
  RunFor(1s);
  std::vector<ULONG> states = tapi_->call_states();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_DOWN).size(), 1u);
  // The TAPI line asked for nothing more than the start: the PADT is never answered.
  EXPECT_THAT(PppoeDoubleEvents(), ElementsAre(kPppoeEventStart));
}

TEST_F(TapiLineTest, WithABusyClientTheCallIsDisconnectedAndNeverConnectsWithoutASession) {
  tapi_miniport.mode = 2;
  ASSERT_NO_FATAL_FAILURE(Start());
  // A session of an earlier call the client never ended.
  PppoeDoubleSetState(kPppoeSession);
  Connect();
  // No time has passed since Connect: the client refuses to start while it is in a session, and
  // the call is taken through DISCONNECTED to IDLE inside the request.
  EXPECT_THAT(tapi_->call_states(), ElementsAre(LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                                LINECALLSTATE_DISCONNECTED, LINECALLSTATE_IDLE));
  // The double still reports a session during these rounds. A supervision left running would take
  // it for this call's own and connect it.
  RunFor(5s);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_IDLE);
  EXPECT_THAT(Wan(NDIS_STATUS_WAN_LINE_UP), IsEmpty());
  EXPECT_THAT(PppoeDoubleEvents(), ElementsAre(kPppoeEventStart));
}

// ---- Dropping ----

TEST_F(TapiLineTest, ADropInAnyCallStateEndsThePppoePartAndTheSupervision) {
  // A way to reach one call state and what a drop from there must cause. The event is
  // kPppoeEventStop when there is no session yet and kPppoeEventTerminate when there is one, and 0
  // when the mode has no client.
  struct Case {
    const char* name;
    ULONG mode;
    std::function<void()> reach;
    ULONG state;           // the call state before the drop
    ULONG pppoe_event;     // what the drop asks of the client (modes 2 and 3)
    std::size_t line_ups;  // before the drop; each ends in one line-down
  };
  auto session = [this] {
    Connect();
    PppoeDoubleSetState(kPppoeSession);
    // Enough for at least one supervision round, which turns the session into a connected call.
    RunFor(1500ms);
  };
  auto request = [this](NDIS_OID oid) {
    // Serves for both accept and answer: the two requests have the same minimum length of 13 bytes
    // and carry the call handle in the same place.
    std::vector<std::byte> buffer = Bytes(NDIS_TAPI_ACCEPT{0, tapi_->hd_call(), 0}, 13);
    ASSERT_EQ(Request(true, oid, buffer).status, NDIS_STATUS_SUCCESS);
  };
  const Case cases[] = {
      {"idle", 2, [this] { Connect(""); }, LINECALLSTATE_IDLE, kPppoeEventStop, 0},
      {"proceeding", 2,
       [this] {
         Connect();
         RunFor(1500ms);
       },
       LINECALLSTATE_PROCEEDING, kPppoeEventStop, 0},
      {"connected in session", 2, session, LINECALLSTATE_CONNECTED, kPppoeEventTerminate, 1},
      {"accepted", 3,
       [&] {
         session();
         request(OID_TAPI_ACCEPT);
       },
       LINECALLSTATE_ACCEPTED, kPppoeEventTerminate, 1},
      {"disconnected with the session left", 3,
       [&, this] {
         session();
         request(OID_TAPI_ACCEPT);
         request(OID_TAPI_ANSWER);
         // The answer starts a call timer of about 2 s, so after 2.5 s the call has been
         // disconnected by it. The double is still in session, and the drop has to end that
         // session even though the call is already disconnected.
         RunFor(2500ms);
       },
       LINECALLSTATE_DISCONNECTED, kPppoeEventTerminate, 1},
      {"connected without PPPoE", 1, [this] { Connect(); }, LINECALLSTATE_CONNECTED, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new device. The framework's own SetUp before the loop and TearDown after it
    // pair up with these two calls.
    TearDown();
    SetUp();
    tapi_miniport.mode = c.mode;
    ASSERT_NO_FATAL_FAILURE(Start());
    c.reach();
    // The client reports 0 while no call state has been indicated, as after an empty destination,
    // and that counts as idle here.
    ASSERT_EQ(tapi_->call_state() == 0 ? LINECALLSTATE_IDLE : tapi_->call_state(), c.state);
    ASSERT_EQ(Wan(NDIS_STATUS_WAN_LINE_UP).size(), c.line_ups);
    // Holds what reaching the state already asked of the client, so that the drop's own request
    // can be told apart from it.
    std::vector<ULONG> asked_before = PppoeDoubleEvents();

    ASSERT_EQ(tapi_->Drop(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(tapi_->call_state() == 0 ? LINECALLSTATE_IDLE : tapi_->call_state(), LINECALLSTATE_IDLE);
    // As many line-downs as line-ups: a call that was never connected gets none, and one that was
    // disconnected earlier does not get a second.
    EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_DOWN).size(), c.line_ups);
    EXPECT_EQ(TapiLinkContext(adapter()), 0u);
    std::vector<ULONG> asked = PppoeDoubleEvents();
    if (c.mode >= 2) {
      // Exactly one more request than before. A drop that sent both a stop and a terminate would
      // fail here.
      ASSERT_EQ(asked.size(), asked_before.size() + 1);
      EXPECT_EQ(asked.back(), c.pppoe_event);
      EXPECT_EQ(PppoeDoubleState(), kPppoeIdle);
    } else {
      EXPECT_EQ(asked.size(), asked_before.size());
    }

    // Nothing of the dropped call comes back: neither a late session nor a line loss moves it.
    std::size_t indications = wan_->indications().size();
    PppoeDoubleSetState(kPppoeSession);
    adapter()->Line.State = STATE_INITIALIZING;
    // Five seconds cover several supervision rounds and the call timer, so a timer that the drop
    // failed to cancel would show up as a new indication.
    RunFor(5s);
    EXPECT_EQ(wan_->indications().size(), indications);
    adapter()->Line.State = STATE_OPERATIONAL;
    PppoeDoubleSetState(kPppoeIdle);
  }
}

TEST_F(TapiLineTest, TheCallTimerOfAnAcceptedCallIndicatesATimeOutFragmentAndDisconnects) {
  tapi_miniport.mode = 0;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  // Taken now because the line-down clears it, and the fragment indication further down has to be
  // compared with it.
  NDIS_WAN_HANDLE context = TapiLinkContext(adapter());
  std::vector<std::byte> accept = Bytes(NDIS_TAPI_ACCEPT{0, tapi_->hd_call(), 0}, 13);
  ASSERT_EQ(Request(true, OID_TAPI_ACCEPT, accept).status, NDIS_STATUS_SUCCESS);
  std::vector<std::byte> answer = Bytes(NDIS_TAPI_ANSWER{0, tapi_->hd_call(), 0}, 13);
  ASSERT_EQ(Request(true, OID_TAPI_ANSWER, answer).status, NDIS_STATUS_SUCCESS);
  // With the 200 ms that follow, this puts the timer between 1.9 s and 2.1 s after the answer.
  // Until then the call stays ACCEPTED and no error is indicated.
  RunFor(1900ms);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_ACCEPTED);
  EXPECT_THAT(Wan(NDIS_STATUS_WAN_FRAGMENT), IsEmpty());
  RunFor(200ms);
  std::vector<kernel::WanWrapper::Indication> fragments = Wan(NDIS_STATUS_WAN_FRAGMENT);
  ASSERT_EQ(fragments.size(), 1u);
  EXPECT_EQ(fragments[0].link_context, context);
  EXPECT_EQ(fragments[0].errors, WAN_ERROR_TIMEOUT);
  // DISCONNECTED is the last event this time. The call timer does not go on to IDLE, unlike the
  // supervision when it loses the line.
  NDIS_TAPI_EVENT last = CallStateEvents().back();
  EXPECT_EQ(last.ulParam1, LINECALLSTATE_DISCONNECTED);
  EXPECT_EQ(last.ulParam2, LINEDISCONNECTMODE_NOANSWER);
  EXPECT_EQ(last.ulParam3, LINEMEDIAMODE_DIGITALDATA);
  EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_DOWN).size(), 1u);
}

// ---- Closing and freeing ----

TEST_F(TapiLineTest, FreeingTheBlockCancelsBothTimers) {
  tapi_miniport.mode = 0;
  // Halt then goes straight to TapiFree. With the links closed first, the timers would already be
  // gone and the test would say nothing about the free.
  tapi_miniport.close_links_at_halt = false;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  // The supervision is armed for the connected call; the answer arms the call timer.
  std::vector<std::byte> answer = Bytes(NDIS_TAPI_ANSWER{0, tapi_->hd_call(), 0}, 13);
  ASSERT_EQ(Request(true, OID_TAPI_ANSWER, answer).status, NDIS_STATUS_SUCCESS);
  // Short of both the supervision round and the 2 s call timer, so the two are still queued when
  // the device is removed.
  RunFor(500ms);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  // Longer than either timer, so that one left in the queue would run after Halt and be reported
  // by the verifier.
  RunFor(5s);
  EXPECT_THAT(TakeViolations(kernel::violation::kQueuedAtHalt), IsEmpty());
  EXPECT_THAT(TakeViolations(kernel::violation::kCallbackAfterHalt), IsEmpty());
}

// The executor has taken the supervision off its queue, so no cancel reaches it, and its routine
// is about to take the block's lock when the device stops: Halt must wait for it before the block
// is freed. The race is held open by pausing the routine, in machine time, while Halt runs.
TEST_F(TapiLineTest, HaltWaitsForASupervisionRoutineThatHasAlreadyLeftTheQueue) {
  tapi_miniport.mode = 0;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  // The executor passes its hook the address of the object it is about to run, and comparing
  // addresses picks out this timer. The address is taken while the adapter exists and is not
  // dereferenced later.
  const void* supervision = &adapter()->Tapi->Link.SupervisionTimer;
  std::optional<core::Clock::Thread> halt;
  NTSTATUS removed = STATUS_PENDING;
  core::Event halted(kernel().clock(), core::Event::Reset::Manual, false, "halted");
  std::atomic<bool> paused{false};
  // Held until the removal is done or, when Halt waits for the routine as it must, for 5 s.
  kernel().executor().SetBeforeRun([&](const void* object) {
    // Lets other objects through, and stops at the supervision just once, so that a later round
    // cannot start a second halt thread.
    if (object != supervision || paused) return;
    paused = true;
    // Halt needs a thread of its own: this hook runs in the executor, and a Halt called from here
    // would wait for the routine that the hook is holding up.
    halt = kernel().clock().StartThread("halt", [&] {
      removed = host_->StopDevice();
      halted.Set();
    });
    // If Halt waits for the routine, the event cannot be set before this hook returns, and the
    // wait runs its full 5 s. If Halt did not wait, the event would come early and the routine
    // would go on into a freed block, which the verifier reports below.
    halted.Wait(5s);
  });
  RunFor(10s);
  // The hook refers to local variables of this test, so it is taken out before they go out of
  // scope.
  kernel().executor().SetBeforeRun({});
  ASSERT_TRUE(paused);
  // The result in removed is written by the halt thread and may be read only after the join.
  halt->Join();
  EXPECT_EQ(removed, STATUS_SUCCESS);
  EXPECT_THAT(TakeViolations(kernel::violation::kFreedInUse), IsEmpty());
  EXPECT_THAT(TakeViolations(kernel::violation::kCallbackAfterHalt), IsEmpty());
}

TEST_F(TapiLineTest, HaltTellsTapiTheLineIsOutOfServiceAndBringsTheLinkDown) {
  tapi_miniport.mode = 0;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  // The order is part of the check: TAPI hears that the line is out of service before the close of
  // the link, and the disconnected device state comes last.
  EXPECT_THAT(tapi_->line_events(),
              ElementsAre(LINEDEVSTATE_OUTOFSERVICE, LINEDEVSTATE_CLOSE, LINEDEVSTATE_DISCONNECTED));
  // Closing the link takes the call to IDLE, and Halt then reports DISCONNECTED once more. The
  // link itself goes down a single time, as the count below shows.
  EXPECT_THAT(tapi_->call_states(),
              ElementsAre(LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING, LINECALLSTATE_CONNECTED,
                          LINECALLSTATE_DISCONNECTED, LINECALLSTATE_IDLE, LINECALLSTATE_DISCONNECTED));
  EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_DOWN).size(), 1u);
}

TEST_F(TapiLineTest, ProviderShutdownAndCloseEndTheCallAndTheLineHandle) {
  tapi_miniport.mode = 0;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  // Kept from before the shutdown, so that the query further down can show that the old handle no
  // longer names the line.
  HDRV_LINE line = tapi_->hd_line();
  std::vector<std::byte> shutdown = Bytes(NDIS_TAPI_PROVIDER_SHUTDOWN{});
  ASSERT_EQ(Request(true, OID_TAPI_PROVIDER_SHUTDOWN, shutdown).status, NDIS_STATUS_SUCCESS);
  // Not forced: nothing is indicated to TAPI, but NDISWAN's link goes down.
  EXPECT_THAT(tapi_->line_events(), IsEmpty());
  // This is the last state the client was told, not the state of the link. The shutdown gave TAPI
  // no event, so its view stays at CONNECTED while NDISWAN has already had the line-down.
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);
  EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_DOWN).size(), 1u);
  std::vector<std::byte> status = Bytes(NDIS_TAPI_GET_LINE_DEV_STATUS{0, line, {}});
  EXPECT_EQ(Request(false, OID_TAPI_GET_LINE_DEV_STATUS, status).status, NDIS_STATUS_TAPI_INVALLINEHANDLE);
  RunFor(3s);
  // DIALING, PROCEEDING, the line-up, CONNECTED and the line-down: nothing since.
  EXPECT_EQ(wan_->indications().size(), 5u);
}

TEST_F(TapiLineTest, ClosingTheLineWithACallUpBringsTheLinkDownFirst) {
  tapi_miniport.mode = 0;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  // The call is not dropped first, so the close has to do that work itself: line-down for NDISWAN,
  // IDLE for the call and one CLOSE event for the line.
  ASSERT_EQ(tapi_->Close(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_DOWN).size(), 1u);
  EXPECT_THAT(tapi_->line_events(), ElementsAre(LINEDEVSTATE_CLOSE));
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_IDLE);
  // The line can be opened again and a new call made.
  Connect();
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);
  EXPECT_EQ(Wan(NDIS_STATUS_WAN_LINE_UP).size(), 2u);
}

// ---- Request checks ----

TEST_F(TapiLineTest, EveryRequestShorterThanItsMinimumIsRefusedWithTheMinimum) {
  // The table a request belongs to, its identifier and the least length accepted. A change to a
  // record's layout that alters its minimum has to be made here as well.
  struct Case {
    bool set;
    NDIS_OID oid;
    ULONG minimum;
  };
  const Case cases[] = {
      {false, OID_TAPI_CONFIG_DIALOG, 25},         {false, OID_TAPI_DEV_SPECIFIC, 21},
      {false, OID_TAPI_GET_ADDRESS_CAPS, 192},     {false, OID_TAPI_GET_ADDRESS_ID, 21},
      {false, OID_TAPI_GET_ADDRESS_STATUS, 76},    {false, OID_TAPI_GET_CALL_ADDRESS_ID, 12},
      {false, OID_TAPI_GET_CALL_INFO, 304},        {false, OID_TAPI_GET_CALL_STATUS, 44},
      {false, OID_TAPI_GET_DEV_CAPS, 248},         {false, OID_TAPI_GET_DEV_CONFIG, 40},
      {false, OID_TAPI_GET_EXTENSION_ID, 24},      {false, OID_TAPI_GET_ID, 52},
      {false, OID_TAPI_GET_LINE_DEV_STATUS, 84},   {false, OID_TAPI_MAKE_CALL, 137},
      {false, OID_TAPI_NEGOTIATE_EXT_VERSION, 20}, {false, OID_TAPI_OPEN, 16},
      {false, OID_TAPI_PROVIDER_INITIALIZE, 16},   {true, OID_TAPI_ACCEPT, 13},
      {true, OID_TAPI_ANSWER, 13},                 {true, OID_TAPI_DIAL, 13},
      {true, OID_TAPI_CLOSE_CALL, 8},              {true, OID_TAPI_SET_CALL_PARAMS, 37},
      {true, OID_TAPI_DROP, 13},                   {true, OID_TAPI_SEND_USER_USER_INFO, 13},
      {true, OID_TAPI_SECURE_CALL, 8},             {true, OID_TAPI_SET_APP_SPECIFIC, 12},
      {true, OID_TAPI_CLOSE, 8},                   {true, OID_TAPI_CONDITIONAL_MEDIA_DETECTION, 124},
      {true, OID_TAPI_SET_DEFAULT_MEDIA_DETECTION, 12}, {true, OID_TAPI_SET_MEDIA_MODE, 12},
      {true, OID_TAPI_SELECT_EXT_VERSION, 12},     {true, OID_TAPI_SET_DEV_CONFIG, 21},
      {true, OID_TAPI_SET_STATUS_MESSAGES, 16},    {true, OID_TAPI_PROVIDER_SHUTDOWN, 4},
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "OID 0x" << std::hex << c.oid);
    // One byte below the minimum, the closest length that must still be refused. The refusal
    // reports the minimum as needed and 0 as done.
    std::vector<std::byte> short_buffer(c.minimum - 1);
    Answer answer = Request(c.set, c.oid, short_buffer);
    EXPECT_EQ(answer.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(answer.needed, c.minimum);
    EXPECT_EQ(answer.done, 0u);
    // The same identifier in the other table is not one.
    std::vector<std::byte> buffer(c.minimum);
    EXPECT_EQ(Request(!c.set, c.oid, buffer).status, NDIS_STATUS_INVALID_OID);
  }
  // A long enough request gets both out-values set to its length, whatever its handler said.
  std::vector<std::byte> dialog(40);
  Answer answer = Request(false, OID_TAPI_CONFIG_DIALOG, dialog);
  EXPECT_EQ(answer.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(answer.done, 40u);
  EXPECT_EQ(answer.needed, 40u);
  std::vector<std::byte> dev_specific(21);
  // The 21 zero bytes hold a line handle of 0, so the handler refuses them. The length was
  // sufficient, though, and done is still set to 21.
  answer = Request(false, OID_TAPI_DEV_SPECIFIC, dev_specific);
  EXPECT_EQ(answer.status, NDIS_STATUS_TAPI_INVALLINEHANDLE);
  EXPECT_EQ(answer.done, 21u);
  // These identifiers lie inside the range that the miniport passes on, so the refusal comes from
  // the TAPI line itself. The 400 bytes exceed the largest minimum in the table, 304, which rules
  // out the length as the reason.
  for (NDIS_OID unknown : {OID_TAPI_FIRST, OID_TAPI_SET_STATUS_MESSAGES + 1, OID_TAPI_LAST}) {
    std::vector<std::byte> buffer(400);
    EXPECT_EQ(Request(false, unknown, buffer).status, NDIS_STATUS_INVALID_OID);
    EXPECT_EQ(Request(true, unknown, buffer).status, NDIS_STATUS_INVALID_OID);
  }
}

// Each request that names the line or the call by a handle, with the field's offset, and the
// refusal a handle that is not the link's gets.
TEST_F(TapiLineTest, OnlyTheLinksOwnHandleNamesTheLineOrTheCall) {
  // Describes where a request keeps its handle. The size is the request's minimum, so that the
  // length check passes and the handle decides the result.
  struct Case {
    bool set;
    NDIS_OID oid;
    std::size_t size;
    std::size_t handle_offset;
    NDIS_STATUS refusal;
    ULONG extra_offset = 0;  // a field set to extra_value so that only the handle is wrong
    ULONG extra_value = 0;
  };
  const Case cases[] = {
      {false, OID_TAPI_DEV_SPECIFIC, 21, offsetof(NDIS_TAPI_DEV_SPECIFIC, hdLine), NDIS_STATUS_TAPI_INVALLINEHANDLE},
      {false, OID_TAPI_GET_ADDRESS_ID, 21, offsetof(NDIS_TAPI_GET_ADDRESS_ID, hdLine),
       NDIS_STATUS_TAPI_INVALLINEHANDLE, offsetof(NDIS_TAPI_GET_ADDRESS_ID, ulAddressMode),
       LINEADDRESSMODE_DIALABLEADDR},
      {false, OID_TAPI_GET_ADDRESS_STATUS, 76, offsetof(NDIS_TAPI_GET_ADDRESS_STATUS, hdLine),
       NDIS_STATUS_TAPI_INVALLINEHANDLE},
      {false, OID_TAPI_GET_LINE_DEV_STATUS, 84, offsetof(NDIS_TAPI_GET_LINE_DEV_STATUS, hdLine),
       NDIS_STATUS_TAPI_INVALLINEHANDLE},
      {false, OID_TAPI_MAKE_CALL, 137, offsetof(NDIS_TAPI_MAKE_CALL, hdLine), NDIS_STATUS_TAPI_INVALLINEHANDLE},
      {false, OID_TAPI_GET_CALL_ADDRESS_ID, 12, offsetof(NDIS_TAPI_GET_CALL_ADDRESS_ID, hdCall),
       NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {false, OID_TAPI_GET_CALL_INFO, 304, offsetof(NDIS_TAPI_GET_CALL_INFO, hdCall),
       NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {false, OID_TAPI_GET_CALL_STATUS, 44, offsetof(NDIS_TAPI_GET_CALL_STATUS, hdCall),
       NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_SELECT_EXT_VERSION, 12, offsetof(NDIS_TAPI_SELECT_EXT_VERSION, hdLine),
       NDIS_STATUS_TAPI_INVALLINEHANDLE},
      {true, OID_TAPI_SET_STATUS_MESSAGES, 16, offsetof(NDIS_TAPI_SET_STATUS_MESSAGES, hdLine),
       NDIS_STATUS_TAPI_INVALLINEHANDLE},
      {true, OID_TAPI_SET_DEFAULT_MEDIA_DETECTION, 12, offsetof(NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION, hdLine),
       NDIS_STATUS_TAPI_INVALLINEHANDLE},
      {true, OID_TAPI_CONDITIONAL_MEDIA_DETECTION, 124, offsetof(NDIS_TAPI_CONDITIONAL_MEDIA_DETECTION, hdLine),
       NDIS_STATUS_TAPI_INVALLINEHANDLE},
      {true, OID_TAPI_CLOSE, 8, offsetof(NDIS_TAPI_CLOSE, hdLine), NDIS_STATUS_TAPI_INVALLINEHANDLE},
      {true, OID_TAPI_ACCEPT, 13, offsetof(NDIS_TAPI_ACCEPT, hdCall), NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_ANSWER, 13, offsetof(NDIS_TAPI_ANSWER, hdCall), NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_DIAL, 13, offsetof(NDIS_TAPI_DIAL, hdCall), NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_DROP, 13, offsetof(NDIS_TAPI_DROP, hdCall), NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_CLOSE_CALL, 8, offsetof(NDIS_TAPI_CLOSE_CALL, hdCall), NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_SET_CALL_PARAMS, 37, offsetof(NDIS_TAPI_SET_CALL_PARAMS, hdCall),
       NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_SET_MEDIA_MODE, 12, offsetof(NDIS_TAPI_SET_MEDIA_MODE, hdCall),
       NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_SEND_USER_USER_INFO, 13, offsetof(NDIS_TAPI_SEND_USER_USER_INFO, hdCall),
       NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_SECURE_CALL, 8, offsetof(NDIS_TAPI_SECURE_CALL, hdCall), NDIS_STATUS_TAPI_INVALCALLHANDLE},
      {true, OID_TAPI_SET_APP_SPECIFIC, 12, offsetof(NDIS_TAPI_SET_APP_SPECIFIC, hdCall),
       NDIS_STATUS_TAPI_INVALCALLHANDLE},
  };
  tapi_miniport.mode = 0;
  ASSERT_NO_FATAL_FAILURE(Start());
  Connect();
  // The driver hands out the same value for the line and for the call, so this one handle serves
  // both kinds of request below.
  HDRV_LINE own = tapi_->hd_line();
  ASSERT_NE(own, 0u);
  // Live values of the handle table that are not the link's: the provider ID (the block's
  // own), TAPI's line and call, NDISWAN's link context.
  const NDIS_WAN_HANDLE forged[] = {0,
                                    own + 1,
                                    own - 1,
                                    tapi_->provider_id(),
                                    tapi_->ht_line(),
                                    tapi_->ht_call(),
                                    TapiLinkContext(adapter()),
                                    0xFFFFFFFF};
  std::size_t indications = wan_->indications().size();
  auto build = [](const Case& c, NDIS_WAN_HANDLE handle) {
    std::vector<std::byte> buffer(c.size);
    std::memcpy(buffer.data() + c.handle_offset, &handle, sizeof handle);
    // Offset 0 means that no further field is needed; the other fields stay zero.
    if (c.extra_offset != 0) std::memcpy(buffer.data() + c.extra_offset, &c.extra_value, sizeof c.extra_value);
    return buffer;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "OID 0x" << std::hex << c.oid);
    for (NDIS_WAN_HANDLE handle : forged) {
      // Guards the test itself: a forged value that happened to equal the link's handle would be
      // accepted rightly and look like a failure.
      ASSERT_NE(handle, own);
      std::vector<std::byte> buffer = build(c, handle);
      EXPECT_EQ(Request(c.set, c.oid, buffer).status, c.refusal) << "handle " << handle;
    }
  }
  // Nothing changed for the call that is up.
  EXPECT_EQ(wan_->indications().size(), indications);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);
  // The link's own handle passes each check (the call that is up makes MAKE_CALL "in use").
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "OID 0x" << std::hex << c.oid);
    if (c.oid == OID_TAPI_CLOSE || c.oid == OID_TAPI_DROP || c.oid == OID_TAPI_CLOSE_CALL ||
        c.oid == OID_TAPI_ACCEPT || c.oid == OID_TAPI_ANSWER) {
      continue;  // they change the call; other tests show them
    }
    std::vector<std::byte> buffer = build(c, own);
    // Says no more than that the handle was accepted. The remaining fields are mostly zero, so a
    // request can still fail for another reason, and this check allows that.
    EXPECT_NE(Request(c.set, c.oid, buffer).status, c.refusal);
  }
  // Before a call is made, and after the line is closed, the handle names nothing.
  ASSERT_EQ(tapi_->Drop(), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(tapi_->CloseCall(), NDIS_STATUS_SUCCESS);
  // The two fixed indices depend on the order of the table: 7 is GET_CALL_STATUS and 3 is
  // GET_LINE_DEV_STATUS. A row inserted above either of them would make the test send a different
  // record than the identifier says.
  std::vector<std::byte> call_status = build(cases[7], own);
  EXPECT_EQ(Request(false, OID_TAPI_GET_CALL_STATUS, call_status).status, NDIS_STATUS_TAPI_INVALCALLHANDLE);
  // Closing the call made the value useless as a call handle, and closing the line now does the
  // same for its use as a line handle.
  ASSERT_EQ(tapi_->Close(), NDIS_STATUS_SUCCESS);
  std::vector<std::byte> line_status = build(cases[3], own);
  EXPECT_EQ(Request(false, OID_TAPI_GET_LINE_DEV_STATUS, line_status).status, NDIS_STATUS_TAPI_INVALLINEHANDLE);
}

TEST_F(TapiLineTest, DevCapsGiveTheProviderInformationAndTheLineNameWhenTheyFit) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(tapi_->ProviderInitialize(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(tapi_->line_count(), 1u);
  // Below the fixed minimum of 248, which is 12 bytes in front of the record and its 236 fixed
  // bytes.
  std::vector<std::byte> too_short(200);
  Answer refused = Request(false, OID_TAPI_GET_DEV_CAPS, too_short);
  EXPECT_EQ(refused.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(refused.needed, 248u);

  ASSERT_EQ(tapi_->GetDevCaps(), NDIS_STATUS_SUCCESS);
  const kernel::TapiClient::DeviceCaps& caps = *tapi_->device_caps();
  // A list of two strings, each with its terminator, and one more zero that ends the list: 5 + 8 +
  // 1 = 14 bytes. The array is spelled out because a plain string would stop at the first zero.
  const char provider[] = {'I', 'S', 'D', 'N', 0, 'U', 's', 'b', 'A', 'd', 's', 'l', 0, 0};
  EXPECT_EQ(caps.provider_info, std::string(provider, sizeof provider));
  EXPECT_EQ(caps.line_name, "USBADSL-Line0");
  // The fixed part is 236 bytes, the provider information 14, and the line name 13 characters and
  // a terminator. That makes 264 in all, with the strings at offsets 236 and 250.
  EXPECT_EQ(caps.caps.ulNeededSize, 236u + 14u + 14u);
  EXPECT_EQ(caps.caps.ulUsedSize, caps.caps.ulNeededSize);
  EXPECT_EQ(caps.caps.ulProviderInfoOffset, 236u);
  EXPECT_EQ(caps.caps.ulLineNameOffset, 250u);
  EXPECT_EQ(caps.caps.ulPermanentLineID, 1u);
  EXPECT_EQ(caps.caps.ulStringFormat, STRINGFORMAT_ASCII);
  EXPECT_EQ(caps.caps.ulAddressModes, 3u);
  EXPECT_EQ(caps.caps.ulNumAddresses, 1u);
  EXPECT_EQ(caps.caps.ulBearerModes, LINEBEARERMODE_DATA);
  EXPECT_EQ(caps.caps.ulMaxRate, 10000u);  // before the first line-up
  EXPECT_EQ(caps.caps.ulMediaModes, LINEMEDIAMODE_DIGITALDATA);
  EXPECT_EQ(caps.caps.ulDevCapFlags, LINEDEVCAPFLAGS_CLOSEDROP);
  EXPECT_EQ(caps.caps.ulMaxNumActiveCalls, 1u);
  EXPECT_EQ(caps.caps.ulAnswerMode, 2u);
  EXPECT_EQ(caps.caps.ulRingModes, 1u);
  EXPECT_EQ(caps.caps.ulLineStates, kAllLineStates);

  // A record with room for the fixed part only, then for the provider information only.
  for (ULONG total : {236u, 250u, 263u}) {
    SCOPED_TRACE(total);
    NDIS_TAPI_GET_DEV_CAPS request{};
    request.LineDevCaps.ulTotalSize = total;
    // The buffer has 300 bytes behind the 12 in front of the record, more than any total tried
    // here, so the total size alone sets the limit.
    std::vector<std::byte> buffer = Bytes(request, 12 + 300);
    ASSERT_EQ(Request(false, OID_TAPI_GET_DEV_CAPS, buffer).status, NDIS_STATUS_SUCCESS);
    LINE_DEV_CAPS answer = Read<NDIS_TAPI_GET_DEV_CAPS>(buffer).LineDevCaps;
    EXPECT_EQ(answer.ulTotalSize, total);
    EXPECT_EQ(answer.ulNeededSize, 264u);
    EXPECT_EQ(answer.ulUsedSize, total < 250 ? 236u : 250u);
    EXPECT_EQ(answer.ulProviderInfoSize, total < 250 ? 0u : 14u);
    EXPECT_EQ(answer.ulLineNameSize, 0u);
  }
  // A total size larger than the request is held to the request's bytes.
  NDIS_TAPI_GET_DEV_CAPS request{};
  request.LineDevCaps.ulTotalSize = 100000;
  // These 262 bytes leave 250 for the record after the first 12. That holds the fixed part and the
  // provider information but not the name, whatever the claimed total of 100000 says.
  std::vector<std::byte> exact = Bytes(request, 248 + 14);
  ASSERT_EQ(Request(false, OID_TAPI_GET_DEV_CAPS, exact).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Read<NDIS_TAPI_GET_DEV_CAPS>(exact).LineDevCaps.ulUsedSize, 250u);

  request = {};
  // The device numbers start at 0 in this test and there is one device, so 1 names none.
  request.ulDeviceID = 1;
  std::vector<std::byte> other = Bytes(request);
  EXPECT_EQ(Request(false, OID_TAPI_GET_DEV_CAPS, other).status, NDIS_STATUS_TAPI_NODRIVER);
}

TEST_F(TapiLineTest, TheLineNameCarriesTheDeviceIdAndIsCutTo39Characters) {
  struct Case {
    const char* base_name;
    ULONG device_id_base;
    std::string expected;
  };
  // The name is built as base, "-Line" and device number, then cut at 39. The third base has 40
  // characters and loses its last one along with the whole suffix. The fourth has 34, so "-Line"
  // just fits (34 + 5 = 39) and the number 12 is lost.
  const Case cases[] = {
      {"USBADSL", 7, "USBADSL-Line7"},
      {"USBADSL", 4294967295u, "USBADSL-Line4294967295"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", 12, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh", 12, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh-Line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // The name is made when the device initializes, so another base name or number needs a fresh
    // device.
    TearDown();
    SetUp();
    tapi_miniport.line_name = c.base_name;
    ASSERT_NO_FATAL_FAILURE(Start(c.device_id_base));
    ASSERT_EQ(tapi_->ProviderInitialize(), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(tapi_->GetDevCaps(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(tapi_->device_caps()->line_name, c.expected);
    EXPECT_LE(tapi_->device_caps()->line_name.size(), 39u);
    // The device that exists is the base, and only it.
    EXPECT_EQ(tapi_->Open(), NDIS_STATUS_SUCCESS);
  }
}

TEST_F(TapiLineTest, NegotiatingTheExtensionVersionNeedsARangeThatHoldsTheOneVersion) {
  struct Case {
    ULONG low;
    ULONG high;
    NDIS_STATUS status;
  };
  // The one version is 0x10000, and low <= 0x10000 <= high must hold. The first range starts above
  // it, the second ends one below it, and the third is reversed and holds nothing.
  const Case cases[] = {
      {0x20000, 0x30000, NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION},
      {0, 0xFFFF, NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION},
      {0x10001, 0x10000, NDIS_STATUS_TAPI_INCOMPATIBLEEXTVERSION},
      {0x10000, 0x10000, NDIS_STATUS_SUCCESS},
      {0, 0xFFFFFFFF, NDIS_STATUS_SUCCESS},
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.low << "-" << c.high);
    std::vector<std::byte> buffer = Bytes(NDIS_TAPI_NEGOTIATE_EXT_VERSION{0, 0, c.low, c.high, 0});
    EXPECT_EQ(Request(false, OID_TAPI_NEGOTIATE_EXT_VERSION, buffer).status, c.status);
    // The field went in as 0, so a refused request leaves no version behind in the record.
    EXPECT_EQ(Read<NDIS_TAPI_NEGOTIATE_EXT_VERSION>(buffer).ulExtVersion,
              c.status == NDIS_STATUS_SUCCESS ? 0x10000u : 0u);
  }
}

// A GET_ID request with its device class after the record and room for the answer.
std::vector<std::byte> GetIdRequest(ULONG select, HDRV_LINE line, HDRV_CALL call, std::string_view device_class,
                                    ULONG total) {
  NDIS_TAPI_GET_ID request{};
  request.hdLine = line;
  request.hdCall = call;
  request.ulSelect = select;
  // Offsets count from the start of the request. The 64 bytes between the record and the class
  // name take the answer's string, so writing the answer does not run over the name.
  request.ulDeviceClassOffset = sizeof request + 64;
  // The size includes the terminator. It is not copied below, because the buffer starts out filled
  // with zeros.
  request.ulDeviceClassSize = static_cast<ULONG>(device_class.size() + 1);
  request.DeviceID.ulTotalSize = total;
  std::vector<std::byte> buffer(sizeof request + 64 + device_class.size() + 1);
  std::memcpy(buffer.data(), &request, sizeof request);
  std::memcpy(buffer.data() + request.ulDeviceClassOffset, device_class.data(), device_class.size());
  return buffer;
}

TEST_F(TapiLineTest, GetIdAnswersEachDeviceClassForTheLineAddressOrCall) {
  ASSERT_NO_FATAL_FAILURE(Start(3));
  Connect();
  HDRV_LINE own = tapi_->hd_line();
  // The answer's string offset counts from the start of the VAR_STRING and not from the request,
  // so this is added wherever the text is read.
  constexpr std::size_t kString = offsetof(NDIS_TAPI_GET_ID, DeviceID);

  std::vector<std::byte> tapi_line = GetIdRequest(LINECALLSELECT_LINE, own, 0, "TAPI/Line", 64);
  ASSERT_EQ(Request(false, OID_TAPI_GET_ID, tapi_line).status, NDIS_STATUS_SUCCESS);
  VAR_STRING text = Read<VAR_STRING>(tapi_line, kString);
  // 24 bytes of VAR_STRING header and the 4 bytes of the device number, which is 3 here and is
  // stored low byte first.
  EXPECT_EQ(text.ulNeededSize, 28u);
  EXPECT_EQ(text.ulUsedSize, 28u);
  EXPECT_EQ(text.ulStringFormat, STRINGFORMAT_BINARY);
  ASSERT_EQ(text.ulStringSize, 4u);
  EXPECT_EQ(Text(tapi_line, kString + text.ulStringOffset, 4), std::string("\x03\x00\x00\x00", 4));

  // Selecting by call takes the call handle alone; the line handle stays 0 and must not matter.
  std::vector<std::byte> ndis = GetIdRequest(LINECALLSELECT_CALL, 0, own, "ndis", 64);
  ASSERT_EQ(Request(false, OID_TAPI_GET_ID, ndis).status, NDIS_STATUS_SUCCESS);
  text = Read<VAR_STRING>(ndis, kString);
  // 24 bytes of header and 9 of text: TAPI's call handle in 4 bytes, then "isdn" and its
  // terminator in 5.
  EXPECT_EQ(text.ulNeededSize, 33u);
  ASSERT_EQ(text.ulStringSize, 9u);
  HTAPI_CALL call = tapi_->ht_call();
  std::string expected{static_cast<char>(call & 0xFF), static_cast<char>(call >> 8 & 0xFF),
                       static_cast<char>(call >> 16 & 0xFF), static_cast<char>(call >> 24)};
  expected += std::string("isdn\0", 5);
  EXPECT_EQ(Text(ndis, kString + text.ulStringOffset, 9), expected);

  // Too little room: the needed size only.
  std::vector<std::byte> small = GetIdRequest(LINECALLSELECT_ADDRESS, own, 0, "ndis", 30);
  ASSERT_EQ(Request(false, OID_TAPI_GET_ID, small).status, NDIS_STATUS_SUCCESS);
  text = Read<VAR_STRING>(small, kString);
  EXPECT_EQ(text.ulNeededSize, 33u);
  EXPECT_EQ(text.ulUsedSize, 24u);
  EXPECT_EQ(text.ulStringSize, 0u);

  std::vector<std::byte> vendor = GetIdRequest(LINECALLSELECT_LINE, own, 0, "Vendor-Specific", 64);
  EXPECT_EQ(Request(false, OID_TAPI_GET_ID, vendor).status, NDIS_STATUS_SUCCESS);
  std::vector<std::byte> bogus = GetIdRequest(LINECALLSELECT_LINE, own, 0, "comm/datamodem", 64);
  EXPECT_EQ(Request(false, OID_TAPI_GET_ID, bogus).status, NDIS_STATUS_TAPI_INVALDEVICECLASS);
  // 8 is none of the line, address and call selectors, so it is refused even though both handles
  // are good.
  std::vector<std::byte> select = GetIdRequest(8, own, own, "ndis", 64);
  EXPECT_EQ(Request(false, OID_TAPI_GET_ID, select).status, NDIS_STATUS_FAILURE);
  std::vector<std::byte> address = GetIdRequest(LINECALLSELECT_ADDRESS, own, 0, "ndis", 64);
  // Sets the low byte of the address number to 1, while the line has just address 0.
  std::memcpy(address.data() + offsetof(NDIS_TAPI_GET_ID, ulAddressID), "\x01", 1);
  EXPECT_EQ(Request(false, OID_TAPI_GET_ID, address).status, NDIS_STATUS_TAPI_INVALADDRESSID);
  // A device class outside the request is no class at all.
  std::vector<std::byte> outside = GetIdRequest(LINECALLSELECT_LINE, own, 0, "ndis", 64);
  // The class name takes 5 bytes with its terminator. Starting 2 bytes before the end, it would
  // reach 3 bytes past the request, so the bounds check has to cover the end of the name and not
  // just its start.
  ULONG far = static_cast<ULONG>(outside.size() - 2);
  std::memcpy(outside.data() + offsetof(NDIS_TAPI_GET_ID, ulDeviceClassOffset), &far, sizeof far);
  EXPECT_EQ(Request(false, OID_TAPI_GET_ID, outside).status, NDIS_STATUS_TAPI_INVALDEVICECLASS);
  // An offset close to the top of the 32-bit range gets the same refusal, and nothing may be read
  // at it.
  ULONG huge = 0xFFFFFFF0;
  std::memcpy(outside.data() + offsetof(NDIS_TAPI_GET_ID, ulDeviceClassOffset), &huge, sizeof huge);
  EXPECT_EQ(Request(false, OID_TAPI_GET_ID, outside).status, NDIS_STATUS_TAPI_INVALDEVICECLASS);
}

TEST_F(TapiLineTest, TheDeviceConfigurationIsTheFourBytesDeadBeef) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto request = [](ULONG device_id, std::string_view device_class, ULONG total) {
    NDIS_TAPI_GET_DEV_CONFIG record{};
    record.ulDeviceID = device_id;
    // Leaves 16 bytes between the record and the class name, enough for the 4 configuration bytes
    // that the answer appends.
    record.ulDeviceClassOffset = sizeof record + 16;
    record.ulDeviceClassSize = static_cast<ULONG>(device_class.size() + 1);
    record.DeviceConfig.ulTotalSize = total;
    std::vector<std::byte> buffer(sizeof record + 16 + device_class.size() + 1);
    std::memcpy(buffer.data(), &record, sizeof record);
    std::memcpy(buffer.data() + record.ulDeviceClassOffset, device_class.data(), device_class.size());
    return buffer;
  };
  constexpr std::size_t kString = offsetof(NDIS_TAPI_GET_DEV_CONFIG, DeviceConfig);
  std::vector<std::byte> config = request(0, "NDIS", 32);
  ASSERT_EQ(Request(false, OID_TAPI_GET_DEV_CONFIG, config).status, NDIS_STATUS_SUCCESS);
  VAR_STRING text = Read<VAR_STRING>(config, kString);
  // 0x1C is 28: the 24-byte header and 4 bytes of configuration.
  EXPECT_EQ(text.ulNeededSize, 0x1Cu);
  ASSERT_EQ(text.ulStringSize, 4u);
  // The value 0xDEADBEEF as it lies in memory, low byte first.
  EXPECT_EQ(Text(config, kString + text.ulStringOffset, 4), "\xEF\xBE\xAD\xDE");
  std::vector<std::byte> wrong_class = request(0, "tapi/phone", 32);
  EXPECT_EQ(Request(false, OID_TAPI_GET_DEV_CONFIG, wrong_class).status, NDIS_STATUS_TAPI_INVALDEVICECLASS);
  std::vector<std::byte> wrong_device = request(1, "tapi/line", 32);
  EXPECT_EQ(Request(false, OID_TAPI_GET_DEV_CONFIG, wrong_device).status, NDIS_STATUS_TAPI_NODRIVER);

  auto set = [](ULONG device_id, std::string_view device_class, ULONG size) {
    NDIS_TAPI_SET_DEV_CONFIG record{};
    record.ulDeviceID = device_id;
    record.ulDeviceClassOffset = sizeof record + 4;
    record.ulDeviceClassSize = static_cast<ULONG>(device_class.size() + 1);
    record.ulDeviceConfigSize = size;
    std::vector<std::byte> buffer(sizeof record + 4 + device_class.size() + 1);
    std::memcpy(buffer.data(), &record, sizeof record);
    std::memcpy(buffer.data() + record.ulDeviceClassOffset, device_class.data(), device_class.size());
    return buffer;
  };
  // The configuration bytes themselves are not filled in, and the request still succeeds. What is
  // varied below is the size, the device and the class, one at a time, so each refusal has a
  // single cause.
  std::vector<std::byte> good = set(0, "ndis", 4);
  EXPECT_EQ(Request(true, OID_TAPI_SET_DEV_CONFIG, good).status, NDIS_STATUS_SUCCESS);
  std::vector<std::byte> size = set(0, "ndis", 5);
  EXPECT_EQ(Request(true, OID_TAPI_SET_DEV_CONFIG, size).status, NDIS_STATUS_TAPI_INVALPARAM);
  std::vector<std::byte> device = set(2, "ndis", 4);
  EXPECT_EQ(Request(true, OID_TAPI_SET_DEV_CONFIG, device).status, NDIS_STATUS_TAPI_NODRIVER);
  std::vector<std::byte> device_class = set(0, "ndisx", 4);
  EXPECT_EQ(Request(true, OID_TAPI_SET_DEV_CONFIG, device_class).status, NDIS_STATUS_TAPI_INVALDEVICECLASS);
}

TEST_F(TapiLineTest, TheLineAddressAndCallRecordsSayWhatTheLineIsDoing) {
  tapi_miniport.mode = 0;
  tapi_miniport.downstream_rate = 2048000;
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(tapi_->ProviderInitialize(), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(tapi_->Open(), NDIS_STATUS_SUCCESS);
  HDRV_LINE line = tapi_->hd_line();

  NDIS_TAPI_GET_ADDRESS_CAPS caps_request{};
  caps_request.LineAddressCaps.ulTotalSize = 176 + 32;
  // 16 bytes stand in front of the record, its fixed part takes 176, and 32 are left for the
  // address text.
  std::vector<std::byte> caps_buffer = Bytes(caps_request, 16 + 176 + 32);
  ASSERT_EQ(Request(false, OID_TAPI_GET_ADDRESS_CAPS, caps_buffer).status, NDIS_STATUS_SUCCESS);
  LINE_ADDRESS_CAPS caps = Read<NDIS_TAPI_GET_ADDRESS_CAPS>(caps_buffer).LineAddressCaps;
  // The address is the 11 characters of "1-1-0 1-2-1" and a terminator, 12 bytes placed right
  // behind the fixed part.
  EXPECT_EQ(caps.ulNeededSize, 176u + 12u);
  EXPECT_EQ(caps.ulUsedSize, 176u + 12u);
  ASSERT_EQ(caps.ulAddressOffset, 176u);
  EXPECT_EQ(Text(caps_buffer, 16 + 176, caps.ulAddressSize), std::string("1-1-0 1-2-1\0", 12));
  EXPECT_EQ(caps.ulAddressSharing, LINEADDRESSSHARING_PRIVATE);
  EXPECT_EQ(caps.ulCallStates, 0x4357u);
  EXPECT_EQ(caps.ulBusyModes, 8u);
  EXPECT_EQ(caps.ulDisconnectModes, 0x63u);
  EXPECT_EQ(caps.ulMaxNumActiveCalls, 1u);
  EXPECT_EQ(caps.ulAddrCapFlags, 0x20u);
  EXPECT_EQ(caps.ulCallFeatures, 0xC4u);
  caps_request.ulAddressID = 1;
  std::vector<std::byte> other_address = Bytes(caps_request);
  EXPECT_EQ(Request(false, OID_TAPI_GET_ADDRESS_CAPS, other_address).status, NDIS_STATUS_TAPI_INVALADDRESSID);

  // Asks afresh at each use, so the same query can be compared before and after the call is made.
  // The line_status lambda works the same way.
  auto address_status = [&] {
    std::vector<std::byte> buffer = Bytes(NDIS_TAPI_GET_ADDRESS_STATUS{0, line, 0, {}});
    EXPECT_EQ(Request(false, OID_TAPI_GET_ADDRESS_STATUS, buffer).status, NDIS_STATUS_SUCCESS);
    return Read<NDIS_TAPI_GET_ADDRESS_STATUS>(buffer).LineAddressStatus;
  };
  auto line_status = [&] {
    std::vector<std::byte> buffer = Bytes(NDIS_TAPI_GET_LINE_DEV_STATUS{0, line, {}});
    EXPECT_EQ(Request(false, OID_TAPI_GET_LINE_DEV_STATUS, buffer).status, NDIS_STATUS_SUCCESS);
    return Read<NDIS_TAPI_GET_LINE_DEV_STATUS>(buffer).LineDevStatus;
  };
  LINE_ADDRESS_STATUS idle = address_status();
  EXPECT_EQ(idle.ulNeededSize, 0x40u);
  EXPECT_EQ(idle.ulNumInUse, 0u);
  EXPECT_EQ(idle.ulAddressFeatures, 2u);
  EXPECT_EQ(idle.ulNumRingsNoAnswer, 8u);
  EXPECT_EQ(line_status().ulNumActiveCalls, 0u);

  ASSERT_EQ(tapi_->SetStatusMessages(kAllLineStates, 0), NDIS_STATUS_SUCCESS);
  // A single state outside the supported mask refuses the whole request. The next line shows the
  // same for address states, where asking for state 1 is already too much.
  EXPECT_EQ(tapi_->SetStatusMessages(kAllLineStates | LINEDEVSTATE_OTHER, 0), NDIS_STATUS_TAPI_INVALLINESTATE);
  EXPECT_EQ(tapi_->SetStatusMessages(kAllLineStates, 1), NDIS_STATUS_TAPI_INVALADDRESSSTATE);
  ASSERT_EQ(tapi_->MakeCall("0,35"), NDIS_STATUS_SUCCESS);
  LINE_ADDRESS_STATUS busy = address_status();
  EXPECT_EQ(busy.ulNumInUse, 1u);
  EXPECT_EQ(busy.ulNumActiveCalls, 1u);
  // The feature offered while the address was idle is withdrawn, since the line takes one call at
  // a time.
  EXPECT_EQ(busy.ulAddressFeatures, 0u);
  LINE_DEV_STATUS status = line_status();
  // Needed sizes count the record without the 8 bytes of request number and handle in front of it.
  // Here 84 - 8 = 76; below, 304 - 8 = 296 (0x128) for the call information and 44 - 8 = 36 (0x24)
  // for the call status.
  EXPECT_EQ(status.ulNeededSize, 76u);
  EXPECT_EQ(status.ulNumActiveCalls, 1u);
  EXPECT_EQ(status.ulDevStatusFlags, 5u);

  std::vector<std::byte> info_buffer = Bytes(NDIS_TAPI_GET_CALL_INFO{0, tapi_->hd_call(), {}});
  ASSERT_EQ(Request(false, OID_TAPI_GET_CALL_INFO, info_buffer).status, NDIS_STATUS_SUCCESS);
  LINE_CALL_INFO info = Read<NDIS_TAPI_GET_CALL_INFO>(info_buffer).LineCallInfo;
  EXPECT_EQ(info.ulNeededSize, 0x128u);
  EXPECT_EQ(info.hLine, line);
  EXPECT_EQ(info.ulBearerMode, LINEBEARERMODE_DATA);
  // 2048000 bit/s in units of 100 bit/s.
  EXPECT_EQ(info.ulRate, 20480u);  // the line-up's speed
  EXPECT_EQ(info.ulMediaMode, LINEMEDIAMODE_DIGITALDATA);
  EXPECT_EQ(info.ulCallParamFlags, 2u);
  EXPECT_EQ(info.ulCallStates, 0x4357u);

  std::vector<std::byte> call_buffer = Bytes(NDIS_TAPI_GET_CALL_STATUS{0, tapi_->hd_call(), {}});
  ASSERT_EQ(Request(false, OID_TAPI_GET_CALL_STATUS, call_buffer).status, NDIS_STATUS_SUCCESS);
  LINE_CALL_STATUS call = Read<NDIS_TAPI_GET_CALL_STATUS>(call_buffer).LineCallStatus;
  EXPECT_EQ(call.ulNeededSize, 0x24u);
  EXPECT_EQ(call.ulCallState, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(call.ulCallStateMode, 0u);
  EXPECT_EQ(call.ulCallPrivilege, LINECALLPRIVILEGE_OWNER);

  // The address number goes in as 5, so that the 0 read back shows the handler wrote it. A size of
  // 19 is the longest accepted here; 20 is refused just below.
  std::vector<std::byte> address_id = Bytes(NDIS_TAPI_GET_ADDRESS_ID{0, line, 5, LINEADDRESSMODE_DIALABLEADDR, 19}, 21);
  ASSERT_EQ(Request(false, OID_TAPI_GET_ADDRESS_ID, address_id).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Read<NDIS_TAPI_GET_ADDRESS_ID>(address_id).ulAddressID, 0u);
  std::vector<std::byte> long_address =
      Bytes(NDIS_TAPI_GET_ADDRESS_ID{0, line, 0, LINEADDRESSMODE_DIALABLEADDR, 20}, 21);
  EXPECT_EQ(Request(false, OID_TAPI_GET_ADDRESS_ID, long_address).status, NDIS_STATUS_TAPI_INVALADDRESS);
  std::vector<std::byte> by_id = Bytes(NDIS_TAPI_GET_ADDRESS_ID{0, line, 0, LINEADDRESSMODE_ADDRESSID, 0}, 21);
  EXPECT_EQ(Request(false, OID_TAPI_GET_ADDRESS_ID, by_id).status, NDIS_STATUS_FAILURE);

  // The line is still open from the start of the test, and it can be open once at a time.
  EXPECT_EQ(tapi_->Open(), NDIS_STATUS_TAPI_ALLOCATED);
}

TEST_F(TapiLineTest, AMakeCallWhoseDestinationLiesOutsideTheRequestIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(tapi_->ProviderInitialize(), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(tapi_->Open(), NDIS_STATUS_SUCCESS);
  // Each pair leaves the 137-byte request in its own way. The first starts at its end and the
  // second runs one byte over. The last two wrap around in 32 bits: 0xFFFFFFFF + 2 gives 1 and 1 +
  // 0xFFFFFFFF gives 0, so a check of the plain sum would let them through.
  for (auto [offset, size] : {std::pair<ULONG, ULONG>{137, 1}, {136, 2}, {0xFFFFFFFF, 2}, {1, 0xFFFFFFFF}}) {
    NDIS_TAPI_MAKE_CALL request{};
    request.hdLine = tapi_->hd_line();
    request.htCall = 1;
    request.ulDestAddressOffset = offset;
    request.ulDestAddressSize = size;
    std::vector<std::byte> buffer = Bytes(request, 137);
    EXPECT_EQ(Request(false, OID_TAPI_MAKE_CALL, buffer).status, NDIS_STATUS_TAPI_INVALADDRESS);
  }
  // The destination is checked before the call begins, so a refused request leaves no call state
  // or line-up behind.
  EXPECT_THAT(wan_->indications(), IsEmpty());
}

}  // namespace
}  // namespace velarion::testing
