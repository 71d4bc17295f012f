/*
 * Checks the TAPI client that dials calls through a test WAN miniport, from provider start-up to
 * shutdown. The client hands its line and call handles to the miniport, which names them in its
 * indications; these are recorded in order and set the client's call state, while the line-up
 * gives the call its link. The other tests check that refused requests leave existing handles
 * alone, and that indications with unknown handles or bad device records are caught as violations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/kernel/ndis/ndis_tapi.h"
#include "tests/platform/kernel/test_wan_miniport.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using TapiClientTest = WanHostTest;

TEST_F(TapiClientTest, ADialUpRunsTheRequestSequenceAndRecordsEveryIndication) {
  std::size_t handles_before = machine().handles().size();
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  // Returns with the call still in progress: dialing and proceeding are recorded at once, but the
  // link and the connected state come only after time has run.
  ASSERT_EQ(tapi_->OpenLineAndCall("0,35"), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(tapi_->line_count(), 1u);
  // The test miniport uses a single handle of its own as provider, line and call, so hd_line and
  // hd_call below match it too.
  EXPECT_EQ(tapi_->provider_id(), state_.link_handle);
  ASSERT_TRUE(tapi_->device_caps().has_value());
  // The explicit length compares the whole array, including any zero bytes that a plain C string
  // would stop at.
  EXPECT_EQ(tapi_->device_caps()->provider_info, std::string(kTestProviderInfo, sizeof kTestProviderInfo));
  EXPECT_EQ(tapi_->device_caps()->line_name, kTestLineName);
  EXPECT_EQ(tapi_->device_caps()->caps.ulLineStates, 0x4068Eu);
  // The provider got TAPI's handles and gave its own.
  EXPECT_NE(tapi_->ht_line(), 0u);
  EXPECT_EQ(state_.ht_line, tapi_->ht_line());
  EXPECT_EQ(state_.ht_call, tapi_->ht_call());
  EXPECT_EQ(tapi_->hd_line(), state_.link_handle);
  EXPECT_EQ(tapi_->hd_call(), state_.link_handle);
  // DIALTONE is not among the states the provider reports.
  EXPECT_THAT(tapi_->call_states(), ElementsAre(LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING));
  EXPECT_FALSE(tapi_->CallLink().has_value());

  RunFor(150ms);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);
  std::optional<kernel::WanWrapper::Link> link = tapi_->CallLink();
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->up);
  EXPECT_EQ(link->link_speed, kTestLinkSpeed);
  EXPECT_EQ(link->quality, static_cast<ULONG>(NdisWanReliable));
  EXPECT_EQ(link->miniport_handle, state_.link_handle);
  // NDISWAN's context was written into the line-up record while the miniport indicated it.
  EXPECT_NE(link->context, 0u);
  EXPECT_EQ(state_.link_context, link->context);

  // The teardown undoes the dial-up in reverse: call dropped, call closed, line closed, provider
  // shut down. The dropped link can still be found, but is no longer up.
  EXPECT_EQ(tapi_->Drop(), NDIS_STATUS_SUCCESS);
  EXPECT_FALSE(wan_->FindLink(link->context)->up);
  EXPECT_EQ(tapi_->CloseCall(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(tapi_->Close(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(tapi_->ProviderShutdown(), NDIS_STATUS_SUCCESS);
  EXPECT_THAT(tapi_->call_states(), ElementsAre(LINECALLSTATE_DIALING, LINECALLSTATE_PROCEEDING,
                                                LINECALLSTATE_CONNECTED, LINECALLSTATE_IDLE));
  EXPECT_THAT(tapi_->line_events(), ElementsAre(LINEDEVSTATE_CLOSE));
  // In order, these are dialing, proceeding, line-up, connected, line-down, idle and line close.
  // The link is therefore up before TAPI hears of the connection, and down before it hears of the
  // idle call. The line-up is the third, hence index 2 below.
  std::vector<NDIS_STATUS> order;
  for (const auto& indication : wan_->indications()) order.push_back(indication.status);
  EXPECT_THAT(order, ElementsAre(NDIS_STATUS_TAPI_INDICATION, NDIS_STATUS_TAPI_INDICATION, NDIS_STATUS_WAN_LINE_UP,
                                 NDIS_STATUS_TAPI_INDICATION, NDIS_STATUS_WAN_LINE_DOWN, NDIS_STATUS_TAPI_INDICATION,
                                 NDIS_STATUS_TAPI_INDICATION));
  // The line-up's connection is the call.
  EXPECT_EQ(wan_->indications()[2].line_up.ConnectionWrapperID, state_.ht_call);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
  // Every handle TAPI, NDISWAN and the miniport took has gone back.
  EXPECT_EQ(machine().handles().size(), handles_before);
}

TEST_F(TapiClientTest, ARefusedRequestKeepsTheLineAndCallThatWereThere) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  // Counted after Start, so handles opened by the start itself are not part of the 3 expected at
  // the end.
  std::size_t handles_started = machine().handles().size();
  // No line is open yet, so the call is refused, and no call handle may stay behind.
  EXPECT_EQ(tapi_->MakeCall("1"), NDIS_STATUS_TAPI_INVALLINEHANDLE);
  EXPECT_EQ(tapi_->ht_call(), 0u);
  EXPECT_EQ(machine().handles().size(), handles_started);

  ASSERT_EQ(tapi_->OpenLineAndCall("1"), NDIS_STATUS_SUCCESS);
  HTAPI_LINE line = tapi_->ht_line();
  HTAPI_CALL call = tapi_->ht_call();
  // Both requests are refused because a line and a call already exist. Had either replaced the
  // stored handle, the running call's later indications would name the wrong one.
  EXPECT_EQ(tapi_->Open(), NDIS_STATUS_TAPI_ALLOCATED);
  EXPECT_EQ(tapi_->MakeCall("1"), NDIS_STATUS_TAPI_INUSE);
  EXPECT_EQ(tapi_->ht_line(), line);
  EXPECT_EQ(tapi_->ht_call(), call);
  // The call's indications still name live handles: no violation.
  RunFor(150ms);
  EXPECT_EQ(tapi_->call_state(), LINECALLSTATE_CONNECTED);
  EXPECT_EQ(machine().handles().size(), handles_started + 3);  // line, call, link context
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(TapiClientTest, IndicationsForAnotherLineOrCallAreCaught) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  ASSERT_EQ(tapi_->OpenLineAndCall("1"), NDIS_STATUS_SUCCESS);
  HTAPI_LINE line = tapi_->ht_line();
  HTAPI_CALL call = tapi_->ht_call();
  struct Case {
    const char* name;
    HTAPI_LINE line;
    HTAPI_CALL call;
    ULONG message;
    bool faulty;
  };
  const Case cases[] = {
      {"a call state of the open line and call", line, call, LINE_CALLSTATE, false},
      {"a line event of the open line", line, 0, LINE_LINEDEVSTATE, false},
      {"a line event of no line", 0, 0, LINE_LINEDEVSTATE, true},
      {"a line event of a line TAPI never opened", line + 4, 0, LINE_LINEDEVSTATE, true},
      {"a call state of no call", line, 0, LINE_CALLSTATE, true},
      {"a call state of a call TAPI never made", line, call + 4, LINE_CALLSTATE, true},
  };
  // The same state value goes into every event, line events included, so only the message and the
  // handles decide the result. A zero call is accepted in a line event but faulty in a call state.
  for (const Case& c : cases) {
    NDIS_TAPI_EVENT event{c.line, c.call, c.message, LINECALLSTATE_PROCEEDING, 0, 0};
    NdisMIndicateStatus(state_.adapter_handle, NDIS_STATUS_TAPI_INDICATION, &event, sizeof event);
    EXPECT_EQ(TakeViolations(kernel::violation::kWanIndication).size(), c.faulty ? 1u : 0u) << c.name;
  }
  // After the close, the line's handle names nothing any more.
  EXPECT_EQ(tapi_->Close(), NDIS_STATUS_SUCCESS);
  // The miniport's own close event arrives while the line handle is still live, so it is no fault.
  // The same event sent again below is one, because the handle has gone by then.
  EXPECT_TRUE(TakeViolations(kernel::violation::kWanIndication).empty());
  NDIS_TAPI_EVENT late{line, 0, LINE_LINEDEVSTATE, LINEDEVSTATE_CLOSE, 0, 0};
  NdisMIndicateStatus(state_.adapter_handle, NDIS_STATUS_TAPI_INDICATION, &late, sizeof late);
  EXPECT_EQ(TakeViolations(kernel::violation::kWanIndication).size(), 1u);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

TEST_F(TapiClientTest, DeviceCapsWhoseStringsLieOutsideTheRecordAreRefused) {
  // The offset points past the end of the capabilities record. The request steps are called singly
  // here, so that the refusal can be seen in GetDevCaps itself, with no capabilities stored.
  state_.provider_info_offset = 1000;
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  ASSERT_EQ(tapi_->ProviderInitialize(), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(tapi_->GetDevCaps(), NDIS_STATUS_INVALID_DATA);
  EXPECT_FALSE(tapi_->device_caps().has_value());
  EXPECT_EQ(TakeViolations(kernel::violation::kWanIndication).size(), 1u);
  ASSERT_EQ(host_->RemoveDevice(kernel::Removal::Orderly), STATUS_SUCCESS);
}

}  // namespace
}  // namespace velarion::testing
