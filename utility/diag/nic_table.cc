/*
 * Walks an SNMP agent's interface and address tables with repeated GETNEXT queries, then joins
 * them by interface index into flat records. Init readies the agent, from the constructor or by
 * the owner; Enumerate then reads the interface count, fills both row vectors and stores its two
 * keep flags. GetRecords and PairedRowCount send no query: they run the same pairing over the
 * stored rows and flags. Enumerate counts interfaces while the pairing counts interface-address
 * pairs, so the two numbers can differ.
 */
#include "utility/diag/nic_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/core/byte_order.h"
#include "platform/net/winsock.h"

namespace {

// RFC 1213 MIB-II.
UINT kIfNumber[] = {1, 3, 6, 1, 2, 1, 2, 1};
UINT kIfIndex[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1};
UINT kIfDescr[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 2};
UINT kIfType[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 3};
UINT kIfPhysAddress[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 6};
UINT kIpAdEntAddr[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 1};
UINT kIpAdEntIfIndex[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 2};
UINT kIpAdEntNetMask[] = {1, 3, 6, 1, 2, 1, 4, 20, 1, 3};

// The result points at the static array itself, so it must not go to OidFree; SetName makes the
// copy that can.
template <std::size_t N>
AsnObjectIdentifier Column(UINT (&ids)[N]) {
  return {static_cast<UINT>(N), ids};
}

// A walk can run no longer than this many rows, whatever an agent answers.
constexpr std::size_t kMaxWalkRows = 4096;

// A list of bindings that owns its names and values.
class Bindings {
 public:
  explicit Bindings(std::size_t count) : list_(count) {
    // Zeroed bindings hold null pointers, so the destructor can run VarBindFree on slots never
    // named or answered.
    for (auto& binding : list_) std::memset(&binding, 0, sizeof binding);
  }
  ~Bindings() {
    for (auto& binding : list_) VarBindFree(binding);
  }
  Bindings(const Bindings&) = delete;
  Bindings& operator=(const Bindings&) = delete;

  bool SetName(std::size_t i, const AsnObjectIdentifier& name) { return OidCopy(name, list_[i].name); }
  SnmpVarBind& operator[](std::size_t i) { return list_[i]; }
  // Points into list_ rather than copying it: the agent writes each reply in place, and the next
  // GETNEXT goes on from the names it left there.
  SnmpVarBindList List() { return {list_.data(), static_cast<UINT>(list_.size())}; }

 private:
  std::vector<SnmpVarBind> list_;
};

// The name must be longer than the column, since an instance follows it. For ifType,
// 1.3.6.1.2.1.2.2.1.3.1 is a row; a later 1.3.6.1.2.1.2.2.1.4.1 differs in the tenth component and
// lies outside.
bool InColumn(const SnmpVarBind& binding, const AsnObjectIdentifier& column) {
  return binding.name.ids != nullptr && binding.name.idLength > column.idLength &&
         OidCompareN(binding.name, column, column.idLength) == 0;
}

// Octets of a string value, or none for another type.
std::span<const BYTE> Octets(const SnmpVarBind& binding) {
  const AsnAny& value = binding.value;
  bool octets = value.asnType == ASN_OCTETSTRING || value.asnType == ASN_IPADDRESS;
  // The span borrows the binding's buffer, so it has to be used before the next query replaces the
  // value.
  if (!octets || value.asnValue.string.stream == nullptr) return {};
  return {value.asnValue.string.stream, value.asnValue.string.length};
}

// An INTEGER is read through the unsigned member, so -1 arrives as 4294967295; as an interface
// count, Enumerate caps that at 4096.
DWORD Number(const SnmpVarBind& binding) {
  return binding.value.asnType == ASN_INTEGER || binding.value.asnType == ASN_COUNTER32 ||
                 binding.value.asnType == ASN_GAUGE32
             ? binding.value.asnValue.unsigned32
             : 0;
}

void CopyAddress(const SnmpVarBind& binding, BYTE (&out)[4]) {
  auto octets = Octets(binding);
  // Zeroed first, so a short value leaves zeros behind it: the two octets 10 and 1 give 10.1.0.0.
  std::memset(out, 0, sizeof out);
  std::copy_n(octets.data(), std::min<std::size_t>(octets.size(), sizeof out), out);
}

bool BeginsWithDest(const NicRecord& record) {
  // Only the bytes taken count: an address shorter than four bytes cannot begin with "DEST".
  return record.physical_length >= 4 && std::memcmp(record.physical_address, "DEST", 4) == 0;
}

bool FirstSixZero(const NicRecord& record) {
  std::size_t length = std::min<std::size_t>(record.physical_length, 6);
  // An empty range satisfies all_of, so a zero-length address counts as zero here. NicRowCounted
  // therefore settles that case before it calls this.
  return std::all_of(record.physical_address, record.physical_address + length, [](BYTE b) { return b == 0; });
}

}  // namespace

std::optional<DWORD> NicIndex(const AsnAny& value, bool index_of_any_type) {
  switch (value.asnType) {
    case ASN_INTEGER:
    case ASN_COUNTER32:
    case ASN_GAUGE32:
      return value.asnValue.unsigned32;
    default:
      break;
  }
  // The row is kept with index 0 here, whereas nullopt below makes the walks drop it.
  if (!index_of_any_type) return 0;
  switch (value.asnType) {
    case ASN_TIMETICKS:
      return value.asnValue.unsigned32;
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
      // The bytes themselves: the value record's first word is the stream's pointer.
      if (value.asnValue.string.stream == nullptr || value.asnValue.string.length < 4) return std::nullopt;
      return velarion::core::LoadBe32(value.asnValue.string.stream);
    default:
      return std::nullopt;
  }
}

bool NicRowCounted(const NicRecord& record, bool keep_dest, bool keep_empty) {
  if (record.physical_length == 0) return keep_empty;
  if (BeginsWithDest(record) && !keep_dest) return false;
  return !FirstSixZero(record);
}

std::size_t PairNicRows(std::span<const InterfaceRow> interfaces, std::span<const AddressRow> address_rows,
                        bool keep_dest, bool keep_empty, NicRecord* out, std::size_t capacity, bool pair_orphans) {
  std::size_t written = 0;
  // Orphans that are paired name their interface from then on, so the rows are a copy.
  std::vector<AddressRow> addresses(address_rows.begin(), address_rows.end());
  // Looks at later address rows too, so an orphan never takes an interface that one of them names.
  // With interfaces 1 and 2 and address indexes 7, 1, 9, the 7 takes interface 2, the 1 keeps its
  // own, and the 9 finds none left.
  auto named = [&](DWORD index) {
    return std::any_of(addresses.begin(), addresses.end(), [&](const AddressRow& a) { return a.if_index == index; });
  };
  for (AddressRow& entry : addresses) {
    // Capacity binds only when there is a buffer; a counting call passes null and 0 and still sees
    // every row.
    if (out != nullptr && written >= capacity) break;
    auto owner = std::find_if(interfaces.begin(), interfaces.end(),
                              [&](const InterfaceRow& row) { return row.if_index == entry.if_index; });
    if (owner == interfaces.end() && pair_orphans) {
      owner = std::find_if(interfaces.begin(), interfaces.end(),
                           [&](const InterfaceRow& row) { return !named(row.if_index); });
      // Claimed before the filters below run, so the interface stays taken even if its record is
      // then dropped.
      if (owner != interfaces.end()) entry.if_index = owner->if_index;
    }
    // An address of no walked interface is passed over; the adapters after it still count.
    if (owner == interfaces.end()) continue;
    NicRecord record = owner->record;
    std::memcpy(record.address, entry.address, sizeof record.address);
    std::memcpy(record.mask, entry.mask, sizeof record.mask);
    if (BeginsWithDest(record) && !keep_dest) continue;
    // Every interface without a physical address has its first six bytes zero.
    if (FirstSixZero(record)) continue;
    if (record.physical_length == 0 && !keep_empty) continue;
    if (out != nullptr) out[written] = record;
    ++written;
  }
  return written;
}

CNicTable::CNicTable(NicTableOptions options) : CSnmpAgent("inetmib1.dll", options.close_agent), options_(options) {
  WSADATA data;
  // The result is kept because Init refuses to go on after a failure, and the destructor may call
  // WSACleanup only for a startup that succeeded.
  startup_result_ = WSAStartup(MAKEWORD(1, 1), &data);
  if (options.init_at_construction) Init();
}

CNicTable::~CNicTable() {
  if (startup_result_ == 0) WSACleanup();
}

int CNicTable::Init() {
  if (!IsLoaded()) return -1;
  if (startup_result_ != 0) return -2;
  HANDLE trap_event = nullptr;
  AsnObjectIdentifier view{};
  if (!HasInit() || !CSnmpAgent::Init(GetTickCount(), &trap_event, &view)) return -3;
  initialised_ = true;
  return 0;
}

void CNicTable::WalkInterfaces(int count) {
  // The interface columns run together: each column has one row per interface.
  const AsnObjectIdentifier columns[] = {Column(kIfType), Column(kIfPhysAddress), Column(kIfDescr), Column(kIfIndex)};
  Bindings bindings(std::size(columns));
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    if (!bindings.SetName(i, columns[i])) return;
  }
  for (int walked = 0; walked < count; ++walked) {
    SnmpVarBindList list = bindings.List();
    AsnInteger32 status = 0, index = 0;
    // A failed call or an error status ends the walk, and the rows gathered so far stay.
    if (!Query(SNMP_PDU_GETNEXT, &list, &status, &index) || status != SNMP_ERRORSTATUS_NOERROR) return;
    // Only type and physical address decide where the table ends. A description or index outside
    // its column just leaves that field empty or 0.
    if (!InColumn(bindings[0], columns[0]) || !InColumn(bindings[1], columns[1])) return;
    InterfaceRow row{};
    row.record.type = Number(bindings[0]);
    auto physical = Octets(bindings[1]);
    row.record.physical_length = static_cast<BYTE>(std::min<std::size_t>(physical.size(), 14));
    std::copy_n(physical.data(), row.record.physical_length, row.record.physical_address);
    if (InColumn(bindings[2], columns[2])) {
      auto description = Octets(bindings[2]);
      // One byte is held back so that the zero from row{} still ends a description of 63 or more
      // characters.
      std::size_t length = std::min<std::size_t>(description.size(), sizeof row.record.description - 1);
      std::copy_n(description.data(), length, row.record.description);
    }
    if (InColumn(bindings[3], columns[3])) {
      std::optional<DWORD> index = NicIndex(bindings[3].value, options_.index_of_any_type);
      // Skipping the row cannot stall the walk: the bindings already hold this row's names, so the
      // next query moves past it.
      if (!index) continue;
      row.if_index = *index;
    }
    interfaces_.push_back(row);
  }
}

void CNicTable::WalkAddresses() {
  // The address table has rows of its own count, walked to the end of its first column.
  const AsnObjectIdentifier columns[] = {Column(kIpAdEntAddr), Column(kIpAdEntNetMask), Column(kIpAdEntIfIndex)};
  Bindings bindings(std::size(columns));
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    if (!bindings.SetName(i, columns[i])) return;
  }
  // Counts queries, not stored rows, so an agent whose names never leave the column still cannot
  // hold the loop.
  for (std::size_t walked = 0; walked < kMaxWalkRows; ++walked) {
    SnmpVarBindList list = bindings.List();
    AsnInteger32 status = 0, index = 0;
    if (!Query(SNMP_PDU_GETNEXT, &list, &status, &index) || status != SNMP_ERRORSTATUS_NOERROR) return;
    if (!InColumn(bindings[0], columns[0])) return;
    AddressRow row{};
    CopyAddress(bindings[0], row.address);
    if (InColumn(bindings[1], columns[1])) CopyAddress(bindings[1], row.mask);
    if (InColumn(bindings[2], columns[2])) {
      std::optional<DWORD> index = NicIndex(bindings[2].value, options_.index_of_any_type);
      if (!index) continue;
      row.if_index = *index;
    }
    addresses_.push_back(row);
  }
}

int CNicTable::Enumerate(bool keep_dest, bool keep_empty) {
  interface_count_ = 0;
  {
    // GETNEXT is used because the name lacks its instance: the object follows it in order as
    // ifNumber.0. The block frees this binding before the walks start.
    Bindings number(1);
    if (!number.SetName(0, Column(kIfNumber))) return 0;
    SnmpVarBindList list = number.List();
    AsnInteger32 status = 0, index = 0;
    if (!Query(SNMP_PDU_GETNEXT, &list, &status, &index) || status != SNMP_ERRORSTATUS_NOERROR) return 0;
    interface_count_ = static_cast<int>(std::min<DWORD>(Number(number[0]), kMaxWalkRows));
  }
  interfaces_.clear();
  addresses_.clear();
  keep_dest_ = keep_dest;
  keep_empty_ = keep_empty;
  if (interface_count_ == 0) return 0;
  WalkInterfaces(interface_count_);
  WalkAddresses();
  return static_cast<int>(std::count_if(interfaces_.begin(), interfaces_.end(), [&](const InterfaceRow& row) {
    return NicRowCounted(row.record, keep_dest, keep_empty);
  }));
}

int CNicTable::GetRecords(NicRecord* buffer, int capacity) const {
  // Null would make PairNicRows count instead of write, and a negative capacity would turn into a
  // huge size_t.
  if (buffer == nullptr || capacity <= 0) return 0;
  return static_cast<int>(PairNicRows(interfaces_, addresses_, keep_dest_, keep_empty_, buffer,
                                      static_cast<std::size_t>(capacity), options_.pair_orphans));
}

int CNicTable::PairedRowCount() const {
  return static_cast<int>(
      PairNicRows(interfaces_, addresses_, keep_dest_, keep_empty_, nullptr, 0, options_.pair_orphans));
}
