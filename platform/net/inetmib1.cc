/*
 * Answers SNMP GET and GETNEXT requests for the interface and IP address tables of MIB-II, through
 * the entry points of a Windows extension agent. A query takes a sorted list of variables built
 * from the current network's tables, finds the wanted name in it, and writes name and value into
 * the caller's binding. GETNEXT depends on the sort order, both for its binary search and for
 * stepping from one answer to the next. The list is shared between threads under a lock and is
 * immutable once built, while each thread keeps its own last positions. Names and strings in the
 * bindings are global memory blocks that pass to the caller, so replacing one means reusing or
 * freeing the old block.
 */
#include <algorithm>
#include <memory>
#include <cstring>
#include <variant>
#include <vector>

#include "platform/core/lock.h"
#include "platform/net/network.h"
#include "platform/net/snmp.h"
#include "platform/win32/global_memory.h"

namespace velarion::net {

namespace {

using Oid = std::vector<UINT>;

// RFC 1213 MIB-II.
const Oid kIfNumber = {1, 3, 6, 1, 2, 1, 2, 1, 0};
// A row's variable is this prefix, the column, then the interface index: column 2 of interface 3
// is 1.3.6.1.2.1.2.2.1.2.3.
const Oid kIfEntry = {1, 3, 6, 1, 2, 1, 2, 2, 1};
const Oid kIpAddrEntry = {1, 3, 6, 1, 2, 1, 4, 20, 1};
// SnmpExtensionInit hands out a pointer to this array, so it must live as long as the program, and
// the caller must not free it.
UINT g_view[] = {1, 3, 6, 1, 2, 1};

// The type decides which field counts: bytes for the types IsOctets accepts, number for the
// others.
struct Value {
  BYTE type = ASN_NULL;
  std::uint32_t number = 0;
  std::vector<BYTE> bytes;
};

struct Variable {
  Oid name;
  Value value;
};

Value Integer(std::uint32_t number, BYTE type = ASN_INTEGER) { return {type, number, {}}; }
Value Octets(const void* data, std::size_t size, BYTE type = ASN_OCTETSTRING) {
  const auto* bytes = static_cast<const BYTE*>(data);
  return {type, 0, std::vector<BYTE>(bytes, bytes + size)};
}
Value Address(Ipv4 address) {
  BYTE bytes[4] = {static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16), static_cast<BYTE>(address >> 8),
                   static_cast<BYTE>(address)};
  return Octets(bytes, 4, ASN_IPADDRESS);
}

Oid Join(const Oid& prefix, std::initializer_list<UINT> rest) {
  Oid oid = prefix;
  oid.insert(oid.end(), rest);
  return oid;
}

// Every variable of the view, sorted by name.
std::vector<Variable> BuildView(Network& network) {
  NetworkTables tables = network.Tables();
  std::vector<Variable> view;
  view.push_back({kIfNumber, Integer(static_cast<std::uint32_t>(tables.interfaces.size()))});
  for (const InterfaceRecord& record : tables.interfaces) {
    // Sorting puts the column ahead of the index, so a walk sees column 1 of every interface
    // before column 2 of the first.
    auto column = [&](UINT number, Value value) { view.push_back({Join(kIfEntry, {number, record.index}), value}); };
    column(1, Integer(record.index));
    column(2, Octets(record.description.data(), record.description.size()));
    column(3, Integer(record.type));
    column(4, Integer(record.mtu));
    column(5, Integer(record.speed, ASN_GAUGE32));
    column(6, Octets(record.physical_address.data(), record.physical_address.size()));
    column(7, Integer(1));
    column(8, Integer(record.up ? 1 : 2));
    // Column 9 is left out, so a walk steps from the last row of column 8 to the first of column
    // 10.
    column(10, Integer(record.in_octets, ASN_COUNTER32));
    column(11, Integer(record.in_unicast, ASN_COUNTER32));
    column(12, Integer(record.in_nonunicast, ASN_COUNTER32));
    column(16, Integer(record.out_octets, ASN_COUNTER32));
    column(17, Integer(record.out_unicast, ASN_COUNTER32));
    column(18, Integer(record.out_nonunicast, ASN_COUNTER32));
  }
  for (const AddressEntry& entry : tables.addresses) {
    auto column = [&](UINT number, Value value) {
      view.push_back({Join(kIpAddrEntry, {number, entry.address >> 24, (entry.address >> 16) & 0xFF,
                                          (entry.address >> 8) & 0xFF, entry.address & 0xFF}),
                      value});
    };
    column(1, Address(entry.address));
    column(2, Integer(entry.interface_index));
    column(3, Address(entry.mask));
    column(4, Integer(1));
  }
  std::sort(view.begin(), view.end(), [](const Variable& a, const Variable& b) { return a.name < b.name; });
  // Two address entries of one address would share a name; the first is kept.
  view.erase(std::unique(view.begin(), view.end(), [](const auto& a, const auto& b) { return a.name == b.name; }),
             view.end());
  return view;
}

// A walk asks for the view once per row; it is built again only when the tables changed,
// as the system's agent keeps its tables between queries.
struct ViewCache {
  core::Lock lock;
  const Network* network VEL_GUARDED_BY(lock) = nullptr;
  std::uint64_t version VEL_GUARDED_BY(lock) = 0;
  std::shared_ptr<const std::vector<Variable>> view VEL_GUARDED_BY(lock);
};

std::shared_ptr<const std::vector<Variable>> View() {
  // Allocated and never destroyed, so a query made while the program shuts down still finds it.
  static ViewCache& cache = *new ViewCache;
  Network& network = CurrentNetwork();
  // Read before the tables are. If they change during the build, the list is stored under the
  // older version and the next query builds it again.
  std::uint64_t version = network.TablesVersion();
  {
    core::LockGuard guard(cache.lock);
    if (cache.view && cache.network == &network && cache.version == version) return cache.view;
  }
  // Built without the lock, so a slow read of the tables does not hold up other threads. Two
  // threads may build at once; the later store wins, and each returns its own list.
  auto view = std::make_shared<const std::vector<Variable>>(BuildView(network));
  core::LockGuard guard(cache.lock);
  cache.network = &network;
  cache.version = version;
  cache.view = view;
  return view;
}

// Frees what the value owns and leaves ASN_NULL, so a second call frees nothing. Strings say
// through dynamic whether they own their block; object identifiers have no such flag, so theirs is
// always freed. The string cases must match IsOctets.
void ReleaseValue(AsnAny& value) {
  switch (value.asnType) {
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_SEQUENCE:
      if (value.asnValue.string.dynamic) GlobalFree(value.asnValue.string.stream);
      break;
    case ASN_OBJECTIDENTIFIER:
      GlobalFree(value.asnValue.object.ids);
      break;
    default:
      break;
  }
  value.asnType = ASN_NULL;
  std::memset(&value.asnValue, 0, sizeof value.asnValue);
}

// A block of the caller's that can hold the bytes, or a fresh one; null when none can be had.
// A walk moves each binding along one column, so its name and value keep their sizes and the
// blocks are used again; only blocks the system handed out are written into.
void* BlockFor(void* old_block, std::size_t bytes) {
  // The old block is not freed here. The caller sees from the returned pointer whether it was
  // reused and frees it only after nothing more can fail. A name of 11 numbers needs 44 bytes, so
  // an old block of 44 serves again and one of 40 does not.
  if (old_block != nullptr && bytes > 0 && GlobalSize(old_block) >= bytes) return old_block;
  return GlobalAlloc(GPTR, bytes);
}

bool IsOctets(BYTE type) {
  return type == ASN_OCTETSTRING || type == ASN_IPADDRESS || type == ASN_OPAQUE || type == ASN_SEQUENCE;
}

// Puts the variable into the binding; false, changing nothing, when a block cannot be had.
bool Store(const Variable& variable, SnmpVarBind& binding) {
  auto* ids = static_cast<UINT*>(BlockFor(binding.name.ids, variable.name.size() * sizeof(UINT)));
  if (ids == nullptr) return false;
  const std::vector<BYTE>& bytes = variable.value.bytes;
  bool octets = IsOctets(variable.value.type);
  BYTE* old_stream = IsOctets(binding.value.asnType) && binding.value.asnValue.string.dynamic
                         ? binding.value.asnValue.string.stream
                         : nullptr;
  BYTE* stream = nullptr;
  // An empty string gets no block; its stream stays null and dynamic is false, so nobody tries to
  // free it.
  if (octets && !bytes.empty()) {
    stream = static_cast<BYTE*>(BlockFor(old_stream, bytes.size()));
    if (stream == nullptr) {
      // Only a fresh block is given back; a reused one still belongs to the binding.
      if (ids != binding.name.ids) GlobalFree(ids);
      return false;
    }
    // Nothing can fail from here on, so this is the first point where the caller's blocks may be
    // written.
    std::memcpy(stream, bytes.data(), bytes.size());
  }
  std::copy(variable.name.begin(), variable.name.end(), ids);
  if (ids != binding.name.ids) GlobalFree(binding.name.ids);
  // Marking the value as ASN_NULL keeps the reused block from being freed. In the other case the
  // old value is released, its block included.
  if (stream != nullptr && stream == old_stream) {
    binding.value.asnType = ASN_NULL;  // kept: the value below takes it over
  } else {
    ReleaseValue(binding.value);
  }
  binding.name = {static_cast<UINT>(variable.name.size()), ids};
  binding.value.asnType = variable.value.type;
  if (octets) {
    binding.value.asnValue.string = {stream, static_cast<UINT>(bytes.size()), stream != nullptr};
  } else {
    binding.value.asnValue.unsigned32 = variable.value.number;
  }
  return true;
}

bool NameIs(const Variable& variable, const AsnObjectIdentifier& name) {
  return variable.name.size() == name.idLength &&
         (name.idLength == 0 || std::equal(variable.name.begin(), variable.name.end(), name.ids));
}

// A null pointer stands for the empty name, which sorts before each variable, so GETNEXT on it
// returns the first of the view.
bool NameLess(const AsnObjectIdentifier& name, const Variable& variable) {
  const UINT* ids = name.ids != nullptr ? name.ids : variable.name.data();
  UINT length = name.ids != nullptr ? name.idLength : 0;
  return std::lexicographical_compare(ids, ids + length, variable.name.begin(), variable.name.end());
}

// The variable after the name in the view. The last answers are tried first: a walk asks for
// what follows the name it was given the query before.
std::size_t FindNext(const std::vector<Variable>& view, const AsnObjectIdentifier& name, std::size_t hint) {
  // The hint is only a guess and is checked against the name, so one left from an older view does
  // no harm. For the last variable the result is view.size(), which means there is no next.
  if (hint < view.size() && NameIs(view[hint], name)) return hint + 1;
  return static_cast<std::size_t>(
      std::upper_bound(view.begin(), view.end(), name, NameLess) - view.begin());
}

}  // namespace

// Reports a failed start: it clears the event and leaves the view argument alone.
BOOL FailingSnmpExtensionInit(DWORD, HANDLE* poll_for_trap_event, AsnObjectIdentifier*) {
  if (poll_for_trap_event != nullptr) *poll_for_trap_event = nullptr;
  return FALSE;
}

}  // namespace velarion::net

using namespace velarion;

BOOL SnmpExtensionInit(DWORD, HANDLE* poll_for_trap_event, AsnObjectIdentifier* supported_view) {
  // A null event tells the caller there are no traps to wait for.
  if (poll_for_trap_event != nullptr) *poll_for_trap_event = nullptr;
  if (supported_view != nullptr) *supported_view = {static_cast<UINT>(std::size(net::g_view)), net::g_view};
  return TRUE;
}

BOOL SnmpExtensionInitEx(AsnObjectIdentifier* supported_view) {
  if (supported_view != nullptr) *supported_view = {0, nullptr};
  return FALSE;  // no further views
}

// Returns TRUE with NOSUCHNAME when a name has no answer, and FALSE when the call itself fails.
// The error index counts bindings from 1. Bindings before the failing one already hold their
// answers.
BOOL SnmpExtensionQuery(BYTE request_type, SnmpVarBindList* bindings, AsnInteger32* error_status,
                        AsnInteger32* error_index) {
  if (bindings == nullptr || error_status == nullptr || error_index == nullptr) return FALSE;
  if (request_type != SNMP_PDU_GET && request_type != SNMP_PDU_GETNEXT) {
    *error_status = SNMP_ERRORSTATUS_GENERR;
    *error_index = 0;
    return FALSE;
  }
  if (bindings->len > 0 && bindings->list == nullptr) return FALSE;
  *error_status = SNMP_ERRORSTATUS_NOERROR;
  *error_index = 0;
  // Held for the whole call, so the list survives if another thread replaces the cached one.
  std::shared_ptr<const std::vector<net::Variable>> shared_view = net::View();
  const std::vector<net::Variable>& view = *shared_view;
  thread_local std::vector<std::size_t> last_answers;
  // One position for each binding, and the vector never shrinks. New places start at view.size(),
  // which FindNext treats as no hint.
  last_answers.resize(std::max<std::size_t>(last_answers.size(), bindings->len), view.size());
  for (UINT i = 0; i < bindings->len; ++i) {
    const AsnObjectIdentifier& name = bindings->list[i].name;
    std::size_t found = view.size();
    if (request_type == SNMP_PDU_GETNEXT) {
      found = net::FindNext(view, name, last_answers[i]);
    } else {
      for (std::size_t at = 0; at < view.size(); ++at) {
        if (net::NameIs(view[at], name)) found = at;
      }
    }
    if (found == view.size()) {
      *error_status = SNMP_ERRORSTATUS_NOSUCHNAME;
      *error_index = static_cast<AsnInteger32>(i + 1);
      return TRUE;
    }
    if (!net::Store(view[found], bindings->list[i])) {
      *error_status = SNMP_ERRORSTATUS_GENERR;
      *error_index = static_cast<AsnInteger32>(i + 1);
      return FALSE;
    }
    // The binding now carries the name at this position, so a GETNEXT that sends it back is
    // answered without a search.
    last_answers[i] = found;
  }
  return TRUE;
}

BOOL SnmpExtensionTrap(AsnObjectIdentifier*, AsnInteger32*, AsnInteger32*, AsnTimeticks*, SnmpVarBindList*) {
  return FALSE;  // the agent sends no traps
}

// Nothing is released: the cached view stays for a later start.
void SnmpExtensionClose() {}
