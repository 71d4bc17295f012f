/*
 * Encodes the CMV messages for the line state machine into `LineState`, so that they are ready to
 * post. Both builders share BuildFixed for the polls and reads, then fill `Config` and
 * `ConfigCount` from their own source, the adapter's values or the CMV file. A message that fails
 * to encode makes the builder return false.
 */
#include "driver/line/cmv_templates.h"

#include "driver/adapter/adapter.h"
#include "records/cmv.h"

namespace {

struct Read {
  const char* Group;
  USHORT Address;
  USHORT Index;
};

// The operational cycle. Slots 7 and 11 differ between the builders: the registry builder reads
// DIAG 53 and DIAG 47 there, the file builder DIAG 58 and DIAG 4. With the default LineType 2
// the registry builder is the one in use, so result word 9 (statistic 5) holds DIAG 53 and
// result word 5 holds DIAG 47.
constexpr Read kOperationalReads[kOperationalCmvCount] = {
    {"STAT", 0, 0x0123},  {"DIAG", 2, 0x1111},  {"DIAG", 22, 0x2222}, {"DIAG", 23, 0x3333},
    {"DIAG", 25, 0x4444}, {"DIAG", 51, 0x5555}, {"DIAG", 52, 0x6666}, {"DIAG", 58, 0x7777},
    {"DIAG", 54, 0x8888}, {"RATE", 0, 0x9999},  {"DIAG", 3, 0xAAAA},  {"DIAG", 4, 0xBBBB},
    {"DIAG", 49, 0xCCCC}, {"INFO", 10, 0xDDDD}, {"PSDM", 0, 0xEEEE},  {"INFO", 8, 0xEEEE},
    {"INFO", 14, 0xEEEE},
};
constexpr ULONG kSlotStatistic5 = 7;
constexpr ULONG kSlotResultWord5 = 11;

bool Encode(const CMV_REQUEST& request, CMV_MESSAGE* message) { return CmvEncode(request, *message) == kCmvOk; }

// The STAT poll, the TEST message and the operational reads, with the given DIAG addresses in
// slots 7 and 11.
bool BuildFixed(LineState& line, USHORT slot7, USHORT slot11) {
  bool ok = Encode(CmvBuildRequest(kCmvTypeVariable, kCmvSubtypeRead, "STAT", 0, 0x7654), &line.StatPoll);
  for (ULONG i = 0; i < kOperationalCmvCount; ++i) {
    // A copy, because the shared table is constant and the two slots differ between the builders.
    Read read = kOperationalReads[i];
    if (i == kSlotStatistic5) read.Address = slot7;
    if (i == kSlotResultWord5) read.Address = slot11;
    // The encoding stands before `&& ok` so that it still runs after an earlier failure; the other
    // way round, the remaining slots would be left unbuilt.
    ok = Encode(CmvBuildRequest(kCmvTypeVariable, kCmvSubtypeRead, read.Group, read.Address, read.Index),
                &line.Operational[i]) && ok;
  }
  return Encode(CmvBuildRequest(kCmvTypeTest, 1, "INFO", 0, 0xDEAD), &line.Test) && ok;
}

void AdjustForLineType(ATMUSB_ADAPTER* adapter) {
  ULONG type = adapter->LineType;
  if (type > 3) return;
  // Changes the adapter's own values, and repeating it for the same type gives the same result.
  // Bits 21 and 22 are set here, so `OPTN2` cannot be 0 for these types and its write is always
  // included.
  adapter->OPTN2 = (adapter->OPTN2 & 0xA3FE0000) | 0x00600000;
  adapter->MASK8 &= 0x7FFFFFC0;
  // Each type settles the same four bits of `OPTN4`, those in 0x33, and leaves the others alone:
  // type 0 ends with 0x21, type 1 with 0x11, type 2 with 0x02 and type 3 with none.
  switch (type) {
    case 0:
      adapter->OPTN0 |= 1u << 23;
      adapter->OPTN4 = (adapter->OPTN4 & ~0x12u) | 0x21;
      break;
    case 1:
      adapter->OPTN4 = (adapter->OPTN4 & ~0x22u) | 0x11;
      break;
    case 2:
      adapter->OPTN4 = (adapter->OPTN4 & ~0x31u) | 0x02;
      break;
    default:
      adapter->OPTN4 &= ~0x33u;
      break;
  }
}

}  // namespace

BOOLEAN CmvBuildTemplatesFromRegistry(ATMUSB_ADAPTER* adapter) {
  // Must come first, because the table below copies the adjusted values and decides from them what
  // to include.
  AdjustForLineType(adapter);
  LineState& line = adapter->Line;
  bool ok = BuildFixed(line, 53, 47);
  // With LineType 6, most values are written even when they are 0; otherwise a 0 means no write.
  bool every = adapter->LineType == 6;
  struct Write {
    const char* Group;
    USHORT Address;
    USHORT Index;
    ULONG Value;
    bool Included;
    USHORT Subtype = kCmvSubtypeWrite;
  };
  // Table order is the order in `Config`, with the CNTL writes of 1 and 2 first and last. For
  // LineType 2 with all values at 0, five entries remain: CNTL, INFO 10, OPTN 2 (0x00600000), OPTN
  // 4 (0x02) and CNTL.
  const Write writes[] = {
      {"CNTL", 0, 0xEEEE, 1, true},
      {"INFO", 8, 0xEEEE, adapter->INFO8, every || adapter->INFO8 != 0},
      {"INFO", 10, 0xEEEE, 0, true, kCmvSubtypeRead},
      {"OPTN", 0, 0x1111, adapter->OPTN0, every || adapter->OPTN0 != 0},
      {"OPTN", 2, 0x2222, adapter->OPTN2, every || adapter->OPTN2 != 0},
      {"OPTN", 4, 0x3333, adapter->OPTN4, every || adapter->OPTN4 != 0},
      {"OPTN", 7, 0x2222, adapter->OPTN7, every || adapter->OPTN7 != 0},
      // ISDN alone decides: LineType 6 does not add this write.
      {"OPTN", 3, 0x2222, adapter->OPTN3, adapter->ISDN != 0},
      {"OPTN", 5, 0x2222, adapter->OPTN5, every || adapter->OPTN5 != 0},
      {"OPTN", 6, 0x2222, adapter->OPTN6, every || adapter->OPTN6 != 0},
      {"ADPT", 2, 0x1234, adapter->ADPT2, every || adapter->ADPT2 != 0},
      {"INFO", 9, 0x1234, adapter->INFO9, every || adapter->INFO9 != 0},
      {"MASK", 8, 0x1234, adapter->MASK8, every || adapter->MASK8 != 0},
      {"MASK", 9, 0x1234, adapter->MASK9, every || adapter->MASK9 != 0},
      {"PSDM", 0, 0x1234, adapter->PSDM0, every || adapter->PSDM0 != 0},
      {"PFCL", 1, 0x89AB, adapter->PFCL1, adapter->LineType == 0 && adapter->PFCL1 != 0},
      {"CNTL", 0, 0xEEEE, 2, true},
  };
  line.ConfigCount = 0;
  // Needs no capacity check: the table has 17 entries and `Config` holds 22. A longer table must
  // stay within that.
  for (const Write& write : writes) {
    if (!write.Included) continue;
    ok = Encode(CmvBuildRequest(kCmvTypeVariable, write.Subtype, write.Group, write.Address, write.Index, write.Value),
                &line.Config[line.ConfigCount]) &&
         ok;
    // A failed entry keeps its slot and the loop goes on, unlike the file builder, which stops
    // there.
    ++line.ConfigCount;
  }
  return ok;
}

BOOLEAN CmvBuildTemplatesFromFile(ATMUSB_ADAPTER* adapter) {
  LineState& line = adapter->Line;
  bool ok = BuildFixed(line, 58, 4);
  line.ConfigCount = 0;
  // Entries beyond the capacity are left out without making the result false.
  for (ULONG i = 0; i < line.File.WriteCount && line.ConfigCount < kConfigCmvCapacity; ++i) {
    const CmvFileWrite& entry = line.File.Writes[i];
    CMV_REQUEST request = CmvBuildRequest(kCmvTypeVariable, kCmvSubtypeWrite, entry.Group,
                                          static_cast<USHORT>(entry.Address), 0x2222, entry.Value);
    bool encoded = Encode(request, &line.Config[line.ConfigCount]);
    ++line.ConfigCount;
    if (!encoded) return FALSE;
  }
  return ok;
}
