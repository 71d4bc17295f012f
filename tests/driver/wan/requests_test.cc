/*
 * Drives the WAN adapter's request handlers with NDIS identifiers and compares status, byte counts
 * and buffer contents with exact expectations. Each test starts the adapter itself, after the
 * fixture has fixed the configuration, so whatever must be in place at start has to be set before
 * Start(). Many tests then plant values straight into the adapter, the ATM counters, the link
 * records or the global driver state, and read them back through a query. Requests mostly pass
 * through the fixture's two helpers. Tests that need a null count, a preset count or a length
 * unlike the buffer's call the Rfc2364 entry points directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/line/line_state.h"
#include "driver/wan/rfc2364.h"
#include "platform/core/byte_order.h"
#include "platform/kernel/ndis/ndis_tapi.h"
#include "tests/driver/wan/encap_test.h"

namespace velarion::testing {
namespace {

using namespace std::chrono_literals;

// Answers are compared as raw bytes, so expected numbers are laid out little-endian: 1492 (0x05D4)
// becomes D4 05 00 00.
Bytes Le32(ULONG value) {
  Bytes bytes(4);
  core::StoreLe32(bytes.data(), value);
  return bytes;
}

class RequestTest : public EncapTest {
 protected:
  // The two values are set after the base SetUp, so nothing it does to the configuration can undo
  // them. Expected answers are derived from them: changing either means changing the numbers in
  // the tests, such as the 1492 and the 50 * 1492 below.
  void SetUp() override {
    EncapTest::SetUp();
    config_.tx_buffers = 50;
    config_.mtu = 1492;
  }

  // The vector's size is the length offered, and the answer is written into it in place. The
  // counts start at 0 in locals and are copied out whatever the status, so a caller sees 0, not an
  // older value, when the handler leaves a count alone.
  NDIS_STATUS Query(NDIS_OID oid, Bytes& buffer, ULONG* written = nullptr, ULONG* needed = nullptr) {
    ULONG w = 0, n = 0;
    NDIS_STATUS status = host().Query(oid, std::as_writable_bytes(std::span(buffer)), &w, &n);
    if (written != nullptr) *written = w;
    if (needed != nullptr) *needed = n;
    return status;
  }
  // Counterpart of Query for sets: the buffer is input only, and the counts are the bytes read and
  // the bytes wanted, again reported on failure as well as success.
  NDIS_STATUS Set(NDIS_OID oid, const Bytes& buffer, ULONG* read = nullptr, ULONG* needed = nullptr) {
    ULONG r = 0, n = 0;
    NDIS_STATUS status = host().Set(oid, std::as_bytes(std::span(buffer)), &r, &n);
    if (read != nullptr) *read = r;
    if (needed != nullptr) *needed = n;
    return status;
  }
  // A request's buffer that names the one link in its first 4 bytes; the rest is 0xEE.
  Bytes NamingLink(NDIS_WAN_HANDLE handle, std::size_t size) {
    // The size must be at least 4, since the handle is stored over the first four bytes whatever
    // the length.
    Bytes buffer(size, 0xEE);
    core::StoreLe32(buffer.data(), handle);
    return buffer;
  }
};

// ---- Queries with fixed answers ----

struct AnswerCase {
  NDIS_OID oid;
  // Its length is also the buffer size the query must demand. It may not be empty, because the
  // test subtracts 1 from it to make a short buffer.
  Bytes answer;
};

TEST_F(RequestTest, QueriesAnswerFromTheAdapterAndRefuseShortBuffers) {
  ASSERT_TRUE(Start());
  const Bytes mtu = Le32(1492);
  // The two buffer spaces are a buffer count times the MTU: 50 * 1492 = 74600 for transmit, from
  // the configured tx_buffers, and 8 * 1492 = 11936 for receive.
  const AnswerCase cases[] = {
      {OID_GEN_HARDWARE_STATUS, Le32(0)},
      {OID_GEN_MEDIA_SUPPORTED, Le32(3)},
      {OID_GEN_MEDIA_IN_USE, Le32(3)},
      {OID_GEN_MAXIMUM_LOOKAHEAD, mtu},
      {OID_GEN_MAXIMUM_FRAME_SIZE, mtu},
      {OID_GEN_TRANSMIT_BLOCK_SIZE, mtu},
      {OID_GEN_RECEIVE_BLOCK_SIZE, mtu},
      {OID_GEN_CURRENT_LOOKAHEAD, mtu},
      {OID_GEN_MAXIMUM_TOTAL_SIZE, mtu},
      {OID_GEN_TRANSMIT_BUFFER_SPACE, Le32(50 * 1492)},
      {OID_GEN_RECEIVE_BUFFER_SPACE, Le32(8 * 1492)},
      {OID_GEN_VENDOR_ID, {0x00, 0x30, 0x4F, 0x00}},
      {OID_GEN_DRIVER_VERSION, {0x00, 0x04}},
      {OID_GEN_MAC_OPTIONS, Le32(0x0E)},
      {OID_GEN_MEDIA_CONNECT_STATUS, Le32(0)},
      {OID_GEN_MAXIMUM_SEND_PACKETS, Le32(1)},
      {OID_GEN_VENDOR_DRIVER_VERSION, Le32(0x02020908)},
      {OID_WAN_PERMANENT_ADDRESS, {0x4D, 0x65, 0x64, 0x69, 0x61, 0x30}},
      {OID_WAN_CURRENT_ADDRESS, {0x4D, 0x65, 0x64, 0x69, 0x61, 0x30}},
      {OID_WAN_MEDIUM_SUBTYPE, Le32(2)},
      {OID_WAN_LINE_COUNT, Le32(1)},
      {OID_PNP_CAPABILITIES, Bytes(16, 0)},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.oid));
    // The 0xEE fill makes written bytes visible: the sixteen zeros expected for the capabilities
    // could not be told from an untouched buffer that began as zeros.
    Bytes exact(c.answer.size(), 0xEE);
    ULONG written = 0, needed = 0;
    ASSERT_EQ(Query(c.oid, exact, &written, &needed), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(exact, c.answer);
    EXPECT_EQ(written, c.answer.size());
    // One byte less than the answer pins the exact limit. The refusal must give the full size and
    // leave the fill as it was, so a partial copy fails too.
    Bytes short_buffer(c.answer.size() - 1, 0xEE);
    ASSERT_EQ(Query(c.oid, short_buffer, &written, &needed), NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(needed, c.answer.size());
    EXPECT_EQ(short_buffer, Bytes(c.answer.size() - 1, 0xEE));
  }
}

TEST_F(RequestTest, SupportedListHasFortyOneIdentifiersWithOneTwice) {
  ASSERT_TRUE(Start());
  // The list takes 41 * 4 = 164 bytes, so 100 is too small. The later buffer of 200 is larger than
  // needed, which shows that the count written is the list's size and not the buffer's.
  Bytes small(100);
  ULONG written = 0, needed = 0;
  EXPECT_EQ(Query(OID_GEN_SUPPORTED_LIST, small, &written, &needed), NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(needed, 164u);
  Bytes list(200);
  ASSERT_EQ(Query(OID_GEN_SUPPORTED_LIST, list, &written, &needed), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(written, 164u);
  // Order matters, as entries are compared by position. The identifier that occurs twice is
  // 0x00010114, at indexes 24 and 40.
  const ULONG expected[41] = {
      0x00010101, 0x00010102, 0x00010103, 0x00010104, 0x00010105, 0x00010106, 0x00010111, 0x00010113, 0x00010112,
      0x00010107, 0x00010108, 0x00010109, 0x0001010A, 0x0001010B, 0x0001010C, 0x0001010D, 0x00010110, 0x0001010F,
      0x00020101, 0x00020102, 0x00020103, 0x00020104, 0x00020105, 0x0002020D, 0x00010114, 0x00010115, 0x00010116,
      0x04010105, 0x04010107, 0x04010101, 0x04010102, 0x04010109, 0x04010108, 0x0401020E, 0x04010103, 0x04010104,
      0x04010106, 0x0401010A, 0xFD010100, 0xFD010102, 0x00010114,
  };
  for (std::size_t i = 0; i < 41; ++i) EXPECT_EQ(core::LoadLe32(&list[i * 4]), expected[i]) << "entry " << i;
  // What the list offers is answered: a query or a set knows every identifier in it, but for
  // the protocol options, which the list names and neither takes.
  for (ULONG oid : expected) {
    if (oid == OID_GEN_PROTOCOL_OPTIONS) continue;
    Bytes buffer(512);
    NDIS_STATUS query = Query(oid, buffer);
    // A set is tried only when the query does not know the identifier. Any other refusal counts as
    // knowing it: the zeroed buffer names link handle 0, for example, which the link queries
    // reject as invalid data.
    NDIS_STATUS set = query == NDIS_STATUS_NOT_SUPPORTED ? Set(oid, buffer) : query;
    EXPECT_NE(set, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
  }
}

TEST_F(RequestTest, WanInfoIsTheAdaptersRecord) {
  ASSERT_TRUE(Start());
  Bytes info(40);
  ULONG written = 0;
  ASSERT_EQ(Query(OID_WAN_GET_INFO, info, &written), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(written, 40u);
  // Fields are read at byte offsets rather than through a structure, so the record's layout is
  // checked along with its values. The frame size is the configured MTU.
  EXPECT_EQ(core::LoadLe32(&info[0]), 1492u);  // MaxFrameSize
  EXPECT_EQ(core::LoadLe32(&info[8]), 22u);    // HeaderPadding
  EXPECT_EQ(core::LoadLe32(&info[12]), 4u);    // TailPadding
}

// NDIS counts in 100 bit/s: the line's rate, but never under 1024000 bit/s.
TEST_F(RequestTest, LinkSpeedIsInHundredsOfBitsPerSecond) {
  ASSERT_TRUE(Start());
  struct Case {
    ULONG downstream;
    ULONG speed;
  } cases[] = {{0, 10240}, {1023999, 10240}, {1024000, 10240}, {8128000, 81280}, {256 * 32768, 83886}};
  // 1023999 is raised to the floor and gives 1024000 / 100 = 10240, the same as the floor itself.
  // 256 * 32768 = 8388608 gives 83886, so the division drops the remainder.
  for (const Case& c : cases) {
    adapter()->DownstreamRate = c.downstream;
    Bytes answer(4);
    ASSERT_EQ(Query(OID_GEN_LINK_SPEED, answer), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(core::LoadLe32(answer.data()), c.speed) << c.downstream;
  }
}

TEST_F(RequestTest, FrameCountersComeFromTheAtmLayer) {
  ASSERT_TRUE(Start());
  // Every counter gets a different value, so an answer tells which one was read: 102 for good
  // receives can only be index 2, and 101 for transmit errors index 1.
  for (ULONG i = 0; i < kAtmUniCounterCount; ++i) atm()->Stats.Counter[i] = 100 + i;
  const std::pair<NDIS_OID, ULONG> cases[] = {
      {OID_GEN_XMIT_OK, 100},    {OID_GEN_RCV_OK, 102},        {OID_GEN_XMIT_ERROR, 101},
      {OID_GEN_RCV_ERROR, 103},  {OID_GEN_RCV_NO_BUFFER, 104}, {OID_GEN_RCV_CRC_ERROR, 105},
  };
  for (const auto& [oid, value] : cases) {
    Bytes answer(4);
    ASSERT_EQ(Query(oid, answer), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(core::LoadLe32(answer.data()), value) << oid;
  }
}

TEST_F(RequestTest, VendorDescriptionIsTheStoredText) {
  ASSERT_TRUE(Start());
  char description[] = "ADSL USB WAN adapter";
  g_Driver.DriverDesc = description;
  // The length leaves out the terminating zero. The query must go by it and copy 20 characters,
  // which is why the byte at index 20 is expected to keep its fill.
  g_Driver.DriverDescLength = 20;
  Bytes answer(64, 0xEE);
  ULONG written = 0, needed = 0;
  ASSERT_EQ(Query(OID_GEN_VENDOR_DESCRIPTION, answer, &written), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(written, 20u);
  EXPECT_EQ(std::string(answer.begin(), answer.begin() + 20), "ADSL USB WAN adapter");
  EXPECT_EQ(answer[20], 0xEE);
  Bytes short_buffer(19);
  EXPECT_EQ(Query(OID_GEN_VENDOR_DESCRIPTION, short_buffer, &written, &needed), NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(needed, 20u);
  // The global points into this test's local array, so it has to be cleared before the array goes
  // out of scope.
  g_Driver.DriverDesc = nullptr;
  g_Driver.DriverDescLength = 0;
}

TEST_F(RequestTest, UnsupportedIdentifiersLeaveTheBufferAlone) {
  ASSERT_TRUE(Start());
  // Some of these are valid as sets, such as the protocol type and the header format. Here they
  // must be refused as queries, without a byte of the buffer changing.
  for (NDIS_OID oid : {OID_GEN_PROTOCOL_OPTIONS, OID_WAN_PROTOCOL_TYPE, OID_WAN_HEADER_FORMAT, OID_WAN_SET_LINK_INFO,
                       OID_GEN_CURRENT_PACKET_FILTER, OID_802_3_CURRENT_ADDRESS, OID_PNP_SET_POWER, 0x12345678u}) {
    Bytes buffer(64, 0xEE);
    EXPECT_EQ(Query(oid, buffer), NDIS_STATUS_NOT_SUPPORTED) << oid;
    EXPECT_EQ(buffer, Bytes(64, 0xEE)) << oid;
  }
}

TEST_F(RequestTest, MissingOutParametersFail) {
  ASSERT_TRUE(Start());
  Bytes buffer(4);
  ULONG count = 0;
  // Called directly because the Query and Set helpers pass the addresses of their own locals and
  // so cannot send a null. The buffer and its length fit the request, which leaves the null count
  // as the reason to fail.
  EXPECT_EQ(Rfc2364QueryInformation(adapter(), OID_GEN_HARDWARE_STATUS, buffer.data(), 4, nullptr, &count),
            NDIS_STATUS_FAILURE);
  EXPECT_EQ(Rfc2364QueryInformation(adapter(), OID_GEN_HARDWARE_STATUS, buffer.data(), 4, &count, nullptr),
            NDIS_STATUS_FAILURE);
  EXPECT_EQ(Rfc2364SetInformation(adapter(), OID_GEN_CURRENT_LOOKAHEAD, buffer.data(), 4, nullptr, &count),
            NDIS_STATUS_FAILURE);
}

TEST_F(RequestTest, TapiRequestsGoToTheLineWithCountsCleared) {
  ASSERT_TRUE(Start());
  Bytes buffer(32);
  for (bool set : {false, true}) {
    NDIS_OID oid = set ? OID_TAPI_LAST : OID_TAPI_FIRST;
    // Values other than 0 on the way in, so that the zeros the line sees on entry prove the
    // handler cleared both counts. The helpers would hide this, as their counts already start at
    // 0.
    ULONG done = 0xDEAD, needed = 0xBEEF;
    NDIS_STATUS status = set ? Rfc2364SetInformation(adapter(), oid, buffer.data(), 32, &done, &needed)
                             : Rfc2364QueryInformation(adapter(), oid, buffer.data(), 32, &done, &needed);
    EXPECT_EQ(status, NDIS_STATUS_TAPI_INVALCALLHANDLE);
    TapiRequest request = LastTapiRequest();
    EXPECT_EQ(request.set, set);
    EXPECT_EQ(request.oid, oid);
    EXPECT_EQ(request.buffer, buffer.data());
    EXPECT_EQ(request.length, 32u);
    EXPECT_EQ(request.written_on_entry, 0u);
    EXPECT_EQ(request.needed_on_entry, 0u);
    // What the line answered is what the caller gets.
    EXPECT_EQ(done, 7u);
    EXPECT_EQ(needed, 9u);
  }
}

// ---- The link's records ----

TEST_F(RequestTest, LinkQueriesAnswerOnlyForTheOneLink) {
  ASSERT_TRUE(Start());
  TAPI_LINK_WAN_RECORDS* records = LinkRecords();
  // The records are filled directly, so the queries are tested without depending on a set. The
  // quality record is only 4 bytes, so its value replaces the very handle that named the link in
  // the request.
  records->Quality.Value = NdisWanReliable;
  records->LinkInfo.NdisLinkHandle = LinkHandle();
  records->LinkInfo.MaxSendFrameSize = 1490;
  records->Stats.NdisLinkHandle = LinkHandle();
  records->Stats.FramesSent = 77;
  struct Case {
    NDIS_OID oid;
    std::size_t size;
    const void* record;
  } cases[] = {
      {OID_WAN_QUALITY_OF_SERVICE, 4, &records->Quality},
      {OID_WAN_GET_LINK_INFO, 44, &records->LinkInfo},
      {OID_WAN_GET_STATS_INFO, 60, &records->Stats},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.oid));
    Bytes answer = NamingLink(LinkHandle(), c.size);
    ULONG written = 0, needed = 0;
    ASSERT_EQ(Query(c.oid, answer, &written), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, c.size);
    EXPECT_EQ(std::memcmp(answer.data(), c.record, c.size), 0);
    // A handle that is not the link's, 0 among them, names nothing; past the handle the buffer
    // is not touched.
    for (NDIS_WAN_HANDLE forged : {LinkHandle() + 1, NDIS_WAN_HANDLE{0}, NDIS_WAN_HANDLE{0xFFFFFFFF}}) {
      Bytes buffer = NamingLink(forged, c.size);
      EXPECT_EQ(Query(c.oid, buffer), NDIS_STATUS_INVALID_DATA) << forged;
      EXPECT_EQ(buffer, NamingLink(forged, c.size));
    }
    // The handle is the right one here, so the length alone causes the refusal.
    Bytes short_buffer = NamingLink(LinkHandle(), c.size);
    short_buffer.resize(c.size - 1);
    EXPECT_EQ(Query(c.oid, short_buffer, &written, &needed), NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(needed, c.size);
  }
}

TEST_F(RequestTest, SetLinkInfoStoresFortyFourBytesForTheLink) {
  ASSERT_TRUE(Start());
  Bytes info = NamingLink(LinkHandle(), 44);
  // Each byte after the handle holds its own index, so a field stored at the wrong offset shows up
  // when the record is read back.
  for (std::size_t i = 4; i < 44; ++i) info[i] = static_cast<std::uint8_t>(i);
  ULONG read = 0, needed = 0;
  EXPECT_EQ(Set(OID_WAN_SET_LINK_INFO, Bytes(info.begin(), info.begin() + 40), &read, &needed),
            NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(needed, 44u);
  EXPECT_EQ(read, 0u);
  Bytes forged = info;
  // Flipping one bit gives a handle sure to differ from the link's, whatever value that has.
  core::StoreLe32(forged.data(), LinkHandle() ^ 0x10);
  EXPECT_EQ(Set(OID_WAN_SET_LINK_INFO, forged), NDIS_STATUS_INVALID_DATA);
  Bytes zero = info;
  core::StoreLe32(zero.data(), 0);
  EXPECT_EQ(Set(OID_WAN_SET_LINK_INFO, zero), NDIS_STATUS_INVALID_DATA);
  // None of the three refused sets may have stored anything. The info bytes would have made this
  // field nonzero.
  EXPECT_EQ(LinkRecords()->LinkInfo.MaxSendFrameSize, 0u);

  ASSERT_EQ(Set(OID_WAN_SET_LINK_INFO, info, &read, &needed), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(read, 44u);
  EXPECT_EQ(needed, 44u);
  // Starts as the handle followed by 0xEE, so equality with the info means the query wrote all 40
  // bytes after the handle.
  Bytes back = NamingLink(LinkHandle(), 44);
  ASSERT_EQ(Query(OID_WAN_GET_LINK_INFO, back), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(back, info);
}

// ---- Power ----

TEST_F(RequestTest, QueryPowerRefusesD1AndD2Only) {
  ASSERT_TRUE(Start());
  struct Case {
    ULONG state;
    NDIS_STATUS status;
  } cases[] = {{0, NDIS_STATUS_SUCCESS},       {1, NDIS_STATUS_SUCCESS}, {2, NDIS_STATUS_NOT_SUPPORTED},
               {3, NDIS_STATUS_NOT_SUPPORTED}, {4, NDIS_STATUS_SUCCESS}, {5, NDIS_STATUS_SUCCESS}};
  // The states count from 0 for unspecified, so D0 is 1 and D3 is 4. That makes 2 and 3 the
  // refused D1 and D2, while the end marker 5 is granted. A granted query leaves the same state in
  // the buffer.
  for (const Case& c : cases) {
    Bytes buffer = Le32(c.state);
    ULONG written = 0;
    EXPECT_EQ(Query(OID_PNP_QUERY_POWER, buffer, &written), c.status) << c.state;
    if (c.status == NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(buffer, Le32(c.state));
      EXPECT_EQ(written, 4u);
    }
  }
}

// A request of 2 bytes: only those are read. Were the next two read as well, 02 00 00 01
// would be a large state and succeed.
TEST_F(RequestTest, QueryPowerReadsNoMoreThanTheRequestCarries) {
  ASSERT_TRUE(Start());
  auto storage = std::make_unique<UCHAR[]>(4);
  storage[0] = 0x02;
  storage[1] = 0x00;
  storage[2] = 0x00;
  storage[3] = 0x01;
  ULONG written = 0, needed = 0;
  // The direct call lets the stated length, 2, be less than the storage. Read correctly, 02 00 is
  // state 2, which is D1 and refused.
  EXPECT_EQ(Rfc2364QueryInformation(adapter(), OID_PNP_QUERY_POWER, storage.get(), 2, &written, &needed),
            NDIS_STATUS_NOT_SUPPORTED);
  // D0 in 2 bytes is allowed, but the 4-byte answer does not fit.
  auto exact = std::make_unique<UCHAR[]>(2);
  // This allocation is exactly 2 bytes long, so writing the 4-byte answer would run past its end.
  exact[0] = 0x01;
  exact[1] = 0x00;
  EXPECT_EQ(Rfc2364QueryInformation(adapter(), OID_PNP_QUERY_POWER, exact.get(), 2, &written, &needed),
            NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(needed, 4u);
  // A longer request is read as its first 4 bytes.
  Bytes longer = {0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
  // The first four bytes are state 3, D2, which is refused. The next four hold 4, D3, which would
  // have been granted, so the status shows which were used.
  EXPECT_EQ(Query(OID_PNP_QUERY_POWER, longer), NDIS_STATUS_NOT_SUPPORTED);
}

TEST_F(RequestTest, CapabilitiesRefusedWhenPowerManagementIsNot) {
  // Comes before Start so that the refusal is already in force when the adapter initializes.
  SetPnpCapabilities(NDIS_STATUS_NOT_SUPPORTED);
  ASSERT_TRUE(Start());
  Bytes buffer(16, 0xEE);
  EXPECT_EQ(Query(OID_PNP_CAPABILITIES, buffer), NDIS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(buffer, Bytes(16, 0xEE));
}

TEST_F(RequestTest, SetPowerStopsThePollForD3AndRestartsFromAHardResetAtD0) {
  ASSERT_TRUE(Start());
  // Armed for 1000 ms, the poll would fire well within the 20 s that follow if going to D3 did not
  // cancel it.
  NdisMSetTimer(&adapter()->LinePollTimer, 1000);
  ASSERT_EQ(host().SetPower(PowerDeviceD3), STATUS_SUCCESS);
  RunFor(20s);
  EXPECT_EQ(LinePollFires(), 0);
  // Set by hand so that the return to D0 has something to clear.
  g_Driver.Stopped = 1;
  ASSERT_EQ(host().SetPower(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(adapter()->Line.State, STATE_HARD_RESET_INITIATE);
  EXPECT_EQ(g_Driver.Stopped, 0);
  // The two waits bracket the restarted poll's delay: no fire by 9.9 s and exactly one by 10.1 s,
  // so it is armed for about 10 s.
  RunFor(9900ms);
  EXPECT_EQ(LinePollFires(), 0);
  RunFor(200ms);
  EXPECT_EQ(LinePollFires(), 1);
}

TEST_F(RequestTest, SetsTakeWhatTheyAllowAndRefuseTheRest) {
  ASSERT_TRUE(Start());
  ULONG read = 0, needed = 0;
  EXPECT_EQ(Set(OID_GEN_CURRENT_LOOKAHEAD, Le32(256), &read), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(read, 4u);
  // A wrong length, none among them, is refused with the length wanted.
  for (std::size_t length : {0, 3, 8}) {
    needed = 0;
    EXPECT_EQ(Set(OID_GEN_CURRENT_LOOKAHEAD, Bytes(length), &read, &needed), NDIS_STATUS_INVALID_LENGTH) << length;
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(needed, 4u) << length;
  }
  EXPECT_EQ(Set(OID_WAN_PROTOCOL_TYPE, Bytes(6)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Set(OID_WAN_HEADER_FORMAT, Le32(0)), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(Set(OID_PNP_SET_POWER, Bytes(2), &read, &needed), NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(needed, 4u);
  // Four bytes is a length other sets accept, so the refusal is about the identifier. Two of
  // these, the power query and the link speed, are answered as queries.
  for (NDIS_OID oid : {OID_PNP_QUERY_POWER, OID_PNP_ADD_WAKE_UP_PATTERN, OID_PNP_ENABLE_WAKE_UP, OID_GEN_LINK_SPEED}) {
    EXPECT_EQ(Set(oid, Le32(1)), NDIS_STATUS_NOT_SUPPORTED) << oid;
  }
}

}  // namespace
}  // namespace velarion::testing
