#include "utility/core/brg_discovery.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "utility/core/brg_protocol.h"
#include "utility/diag/nic_table.h"

namespace {

// The one interface table of the process, made on the first discovery and kept to the end.
CNicTable& NicTable() {
  static CNicTable* table = new CNicTable();
  return *table;
}

// Whether the table's agent came up, at its making or at a later discovery.
bool table_ready = false;

}  // namespace

bool CvlBRGInitialize() {
  // The defaults start from a zero-filled record: a socket an earlier discovery left open is
  // closed first, or it would be lost open.
  if (BrgState() != nullptr && BrgState()->Socket != -1) BrgCloseSocket(&BrgState()->Socket);
  BrgSetDefaults();
  BRG_STATE* state = BrgState();
  if (CvlBRGFindModem(&state->Socket) == 1) return true;
  // As a cleared state: the socket field -1, so that no later clear closes descriptor 0.
  CvlBRGClearState();
  return false;
}

int CvlBRGFindModem(int* socket_field) {
  if (*socket_field != -1) BrgCloseSocket(socket_field);
  CNicTable& table = NicTable();
  if (!table_ready) table_ready = table.initialised() || table.Init() >= 0;
  if (!table_ready) return 0;
  if (table.Enumerate(false, false) <= 0) return 0;
  // Room for every paired row: one adapter with two addresses gives two rows, and a buffer
  // of the interface count would push a later adapter out.
  std::vector<NicRecord> rows(table.PairedRowCount());
  int written = table.GetRecords(rows.data(), static_cast<int>(rows.size()));
  for (int i = 0; i < written; ++i) {
    const NicRecord& row = rows[static_cast<std::size_t>(i)];
    const std::uint8_t* address = row.address;
    if (row.type != 6 || row.physical_length != 6 ||
        (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0)) {
      continue;
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
    if (CvlBRGOpenSocket(socket_field, text) && CvlBRGProbe(socket_field, row.physical_address) == 0) return 1;
    if (*socket_field != -1) BrgCloseSocket(socket_field);
  }
  return 0;
}

