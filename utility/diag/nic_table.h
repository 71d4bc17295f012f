#pragma once

// The PC's network interfaces with type, MAC address, IPv4 address and description, read
// from the MIB-II agent's interface table and IP address table.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "utility/diag/snmp_agent.h"

// One interface with one of its addresses; zero-filled before it is filled.
struct NicRecord {
  DWORD type;                  // ifType: 6 Ethernet, 24 software loopback
  BYTE physical_length;        // bytes of physical_address in use, at most 14
  BYTE physical_address[14];
  BYTE address[4];             // ipAdEntAddr, network order
  BYTE mask[4];                // ipAdEntNetMask
  char description[64];        // at most 63 characters of ifDescr and a zero
};
static_assert(sizeof(NicRecord) == 92);

// One row of the interface table as walked.
struct InterfaceRow {
  NicRecord record;
  DWORD if_index;
};
// One row of the address table as walked.
struct AddressRow {
  BYTE address[4];
  BYTE mask[4];
  DWORD if_index;
};

// The reader of the utility, and the same reader as the adapter-check library builds it.
struct NicTableOptions {
  bool close_agent = true;
  // An ifIndex or ipAdEntIfIndex value of another type than INTEGER is read as NicIndex says
  // instead of counting as 0.
  bool index_of_any_type = false;
  // An address of no walked interface takes the first interface row whose index no address
  // names (and from then on names it) instead of being skipped.
  bool pair_orphans = false;
  // The constructor calls Init; without it the owner calls Init itself.
  bool init_at_construction = true;

  static NicTableOptions AdapterCheck() { return {false, true, true, false}; }
};

// The interface index an ifIndex or ipAdEntIfIndex value carries. INTEGER, Counter32 and
// Gauge32 values by their number. With index_of_any_type, a time-ticks value by its number too,
// and an octet string, IP address or opaque value by its first four bytes, read in network
// order as every number in SNMP is; one that carries fewer than four bytes, or any other type,
// gives nullopt: the row names no interface and is passed over. Without it every other type
// counts as 0, as the utility's reader takes it.
std::optional<DWORD> NicIndex(const AsnAny& value, bool index_of_any_type);

// The row filter: false for an empty physical address unless empty ones are kept, one that
// begins with "DEST" (a dial-up adapter) unless those are kept, and one whose first six bytes
// are all zero.
bool NicRowCounted(const NicRecord& record, bool keep_dest, bool keep_empty);

// Pairs every address row with the first interface row of its interface index and writes the
// pairs that pass the output filter, at most capacity of them (out may be null to count).
// An address row of no walked interface is skipped, or paired as pair_orphans says, and the
// pairing goes on. Returns the number of rows written (or that would be, without a buffer).
std::size_t PairNicRows(std::span<const InterfaceRow> interfaces, std::span<const AddressRow> addresses,
                        bool keep_dest, bool keep_empty, NicRecord* out, std::size_t capacity,
                        bool pair_orphans = false);

class CNicTable : public CSnmpAgent {
 public:
  explicit CNicTable(NicTableOptions options = {});
  ~CNicTable() override;

  // 0 success, -1 agent not loaded, -2 sockets did not start, -3 SnmpExtensionInit missing
  // or failed.
  int Init();
  // Walks both tables; the number of interface rows that pass the row filter (0 when ifNumber
  // is 0 or its query fails).
  int Enumerate(bool keep_dest, bool keep_empty);
  // Enumerate with keep-"DEST" from flag 2 and keep-empty from flag 4.
  int EnumerateByFlags(int flags) { return Enumerate((flags & 2) != 0, (flags & 4) != 0); }
  // Writes the paired rows, at most capacity; the number written.
  int GetRecords(NicRecord* buffer, int capacity) const;
  // How many rows GetRecords would write into a buffer large enough.
  int PairedRowCount() const;

  bool initialised() const { return initialised_; }
  int interface_count() const { return interface_count_; }

 private:
  void WalkInterfaces(int count);
  void WalkAddresses();

  NicTableOptions options_;
  bool initialised_ = false;
  int startup_result_ = 0;
  int interface_count_ = 0;
  std::vector<InterfaceRow> interfaces_;
  std::vector<AddressRow> addresses_;
  bool keep_dest_ = false;
  bool keep_empty_ = false;
};
