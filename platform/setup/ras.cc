/*
 * Serves the RAS calls from a phone book file under the machine's root and from one process-wide
 * state that holds devices, error switches, the dialer and open connections. An entry can be
 * stored or dialled only while its device is listed, either by the line source or among the added
 * devices. Changes to entries read, alter and replace the whole book under a file lock. A
 * successful dial records a handle, which status and hang-up then look up both in the machine's
 * handle table and in the state. The state's lock is released before the line source or the dialer
 * is called, so both are copied out first.
 */
#include "platform/setup/ras.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

#include "platform/core/file_store.h"
#include "platform/core/lock.h"
#include "platform/core/machine.h"
#include "platform/core/text.h"
#include "platform/core/win_types.h"
#include "platform/win32/modules.h"

namespace velarion::ras {
namespace {

struct RasState {
  core::Lock lock;
  std::function<std::vector<Device>()> line_source VEL_GUARDED_BY(lock);
  // Kept in the order added, without a check for duplicates.
  std::vector<Device> added VEL_GUARDED_BY(lock);
  // Both errors are 0 while entries may be stored. This one comes from the switches of
  // InstallRasModule, the next from RefuseEveryEntry.
  DWORD set_entry_error VEL_GUARDED_BY(lock) = 0;
  DWORD refused_error VEL_GUARDED_BY(lock) = 0;
  // Its callbacks may be empty, so each is tested before it is called.
  Dialer dialer VEL_GUARDED_BY(lock);
  // The handle values of the connections RasDialA made, with their devices.
  std::map<std::uint32_t, Device> connections VEL_GUARDED_BY(lock);
};

// What a connection's handle names in the machine's handle table.
struct Connection {};

// Allocated once and never destroyed, so a call made while the process exits still finds its lock
// and maps.
RasState& State() {
  static RasState& state = *new RasState;
  return state;
}

std::filesystem::path PhoneBookPath() { return core::Machine::Current().root() / kPhoneBookFile; }

// The cast matters where char is signed: letters above 0x7F would otherwise be negative and count
// as control characters. Tabs and line breaks do count, and a line break would split a line of the
// phone book.
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The name is written between brackets as a section header, so brackets and control characters in
// it would make a book that ParsePhoneBook refuses or reads differently.
bool NameAcceptable(std::string_view name) {
  return !name.empty() && name.size() <= RAS_MaxEntryName && name.front() != '.' && !HasControlCharacter(name) &&
         name.find_first_of("[]") == std::string_view::npos;
}

// A field's text up to its NUL, or nullopt when the field holds none.
template <std::size_t N>
std::optional<std::string> FieldText(const CHAR (&field)[N]) {
  // The search stops at the array's end, so a field that the caller filled without a NUL is
  // refused rather than read past.
  const void* end = std::memchr(field, '\0', N);
  if (end == nullptr) return std::nullopt;
  std::string text(field, static_cast<const CHAR*>(end));
  // A control character refuses the field as well, because callers store this text in the
  // line-based phone book.
  if (HasControlCharacter(text)) return std::nullopt;
  return text;
}

enum class FieldKind { Number, Text };
// Each row fills one of the two member pointers and leaves the other null; `kind` says which may
// be used. The limit applies to text alone.
struct FieldRule {
  std::string_view key;
  FieldKind kind;
  std::size_t limit;  // a text's characters
  DWORD PhoneBookEntry::*number;
  std::string PhoneBookEntry::*text;
};
// Drives both the parser and the formatter, so a new row is read and written at once, in this
// order. A reader that lacks a row refuses any book holding its key.
const FieldRule kFields[] = {
    {"Options", FieldKind::Number, 0, &PhoneBookEntry::options, nullptr},
    {"CountryID", FieldKind::Number, 0, &PhoneBookEntry::country_id, nullptr},
    {"CountryCode", FieldKind::Number, 0, &PhoneBookEntry::country_code, nullptr},
    {"AreaCode", FieldKind::Text, RAS_MaxAreaCode, nullptr, &PhoneBookEntry::area_code},
    {"LocalPhoneNumber", FieldKind::Text, RAS_MaxPhoneNumber, nullptr, &PhoneBookEntry::local_phone_number},
    {"NetProtocols", FieldKind::Number, 0, &PhoneBookEntry::net_protocols, nullptr},
    {"FramingProtocol", FieldKind::Number, 0, &PhoneBookEntry::framing_protocol, nullptr},
    {"DeviceType", FieldKind::Text, RAS_MaxDeviceType, nullptr, &PhoneBookEntry::device_type},
    {"DeviceName", FieldKind::Text, RAS_MaxDeviceName, nullptr, &PhoneBookEntry::device_name},
};

std::optional<DWORD> ParseNumber(std::string_view text) {
  // Three to ten characters means "0x" and one to eight digits, so the value always fits a DWORD:
  // `0xffffffff` is exactly ten. An uppercase "0X" is refused.
  if (text.size() < 3 || text.size() > 10 || text.substr(0, 2) != "0x") return std::nullopt;
  DWORD value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data() + 2, end, value, 16);
  // Parsing must reach the end of the text, or `0x1g` would pass as 1.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Writes no padding: 16 becomes `0x10` and 0 becomes `0x0`, the shortest form ParseNumber accepts.
std::string Hex(DWORD value) {
  char text[16];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, 16);
  (void)error;
  return "0x" + std::string(text, end);
}

// Type and name must match on the same device; a type from one and a name from another do not
// count.
bool DeviceListed(const std::vector<Device>& devices, std::string_view type, std::string_view name) {
  return std::any_of(devices.begin(), devices.end(), [&](const Device& device) {
    return core::EqualsIgnoreCase(device.type, type) && core::EqualsIgnoreCase(device.name, name);
  });
}

// Reads, changes and replaces the phone book under a lock that the process's threads and the
// machine's other processes share; a change that answers an error writes nothing. The RAS
// error of the step that failed, else 0.
DWORD ChangePhoneBook(const std::function<DWORD(std::vector<PhoneBookEntry>&)>& change) {
  std::filesystem::path file = PhoneBookPath();
  // The lock is held on a neighbouring file, so the book itself can be replaced while the lock
  // stays in force.
  core::FileLock lock(file.string() + ".lock", core::FileLock::Mode::Exclusive);
  if (!lock.held()) return ERROR_CANNOT_OPEN_PHONEBOOK;
  // Read only once the lock is held; otherwise two processes could start from the same list and
  // the later write would lose the earlier change.
  std::optional<std::vector<PhoneBookEntry>> entries = ReadPhoneBook();
  // A book that exists but cannot be parsed stops the change here, so it is not overwritten by a
  // list that lacks its entries.
  if (!entries) return ERROR_CANNOT_OPEN_PHONEBOOK;
  if (DWORD error = change(*entries); error != 0) return error;
  std::string why;
  if (!core::ReplaceFile(file, file.string() + ".new", FormatPhoneBook(*entries), &why)) {
    return ERROR_CANNOT_WRITE_PHONEBOOK;
  }
  return 0;
}

}  // namespace

// Strict by design of its format: one unknown key, repeated key, bad number or stray line refuses
// the whole book, not just the entry. Keys compare with regard to case, names without. A key that
// is absent leaves the field as a new PhoneBookEntry has it.
std::optional<std::vector<PhoneBookEntry>> ParsePhoneBook(std::string_view text) {
  std::vector<PhoneBookEntry> entries;
  // Holds views of the keys in kFields, which outlive the parse. It is cleared at each header, so
  // a key may recur in another entry but not in the same one.
  std::set<std::string_view> keys_seen;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // A lone `[` fails here because its last character is the bracket itself, so the length
      // below cannot go under zero. `[]` passes and gives an empty name, which NameAcceptable
      // refuses.
      if (line.back() != ']') return std::nullopt;
      std::string_view name = line.substr(1, line.size() - 2);
      if (!NameAcceptable(name) || entries.size() >= kMaxEntries) return std::nullopt;
      // Lookups ignore case and stop at the first match, so a second entry of the same name could
      // not be reached.
      bool twice = std::any_of(entries.begin(), entries.end(),
                               [&](const PhoneBookEntry& entry) { return core::EqualsIgnoreCase(entry.name, name); });
      if (twice) return std::nullopt;
      entries.emplace_back().name = std::string(name);
      keys_seen.clear();
      continue;
    }
    std::size_t equals = line.find('=');
    // A field needs a header before it, since it is stored in entries.back().
    if (entries.empty() || equals == std::string_view::npos) return std::nullopt;
    std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    const FieldRule* rule = std::find_if(std::begin(kFields), std::end(kFields),
                                         [&](const FieldRule& each) { return each.key == key; });
    if (rule == std::end(kFields) || !keys_seen.insert(rule->key).second) return std::nullopt;
    PhoneBookEntry& entry = entries.back();
    if (rule->kind == FieldKind::Number) {
      std::optional<DWORD> number = ParseNumber(value);
      if (!number) return std::nullopt;
      entry.*(rule->number) = *number;
    } else {
      // Text is taken exactly as written, blanks and further "=" signs included.
      if (value.size() > rule->limit || HasControlCharacter(value)) return std::nullopt;
      entry.*(rule->text) = std::string(value);
    }
  }
  return entries;
}

// Writes every field of every entry, empty ones too, so that the text reads back through
// ParsePhoneBook. Nothing is escaped: names and texts must already be free of line breaks, which
// RasSetEntryPropertiesA checks before it stores them.
std::string FormatPhoneBook(const std::vector<PhoneBookEntry>& entries) {
  std::string text = "; The dial-up phone book\n";
  for (const PhoneBookEntry& entry : entries) {
    text += "\n[" + entry.name + "]\n";
    for (const FieldRule& rule : kFields) {
      text += std::string(rule.key) + "=" + (rule.kind == FieldKind::Number ? Hex(entry.*(rule.number)) : entry.*(rule.text)) + "\n";
    }
  }
  return text;
}

std::optional<std::vector<PhoneBookEntry>> ReadPhoneBook() {
  std::filesystem::path file = PhoneBookPath();
  std::error_code error;
  // No file means an empty book, while nullopt means one that cannot be read or parsed. The link
  // itself is examined, so a link whose target is gone goes on to the read and does not pass for
  // an empty book.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return std::vector<PhoneBookEntry>{};
  std::string why;
  std::optional<std::string> text = core::ReadFileWithin(file, kPhoneBookLimit, &why);
  if (!text) return std::nullopt;
  return ParsePhoneBook(*text);
}

void SetLineSource(std::function<std::vector<Device>()> source) {
  RasState& state = State();
  core::LockGuard guard(state.lock);
  state.line_source = std::move(source);
}

void AddDevice(Device device) {
  RasState& state = State();
  core::LockGuard guard(state.lock);
  state.added.push_back(std::move(device));
}

std::vector<Device> ListDevices() {
  RasState& state = State();
  std::function<std::vector<Device>()> source;
  std::vector<Device> devices;
  {
    core::LockGuard guard(state.lock);
    source = state.line_source;
    devices = state.added;
  }
  // The source asks a driver, which is not done under the lock.
  std::vector<Device> lines = source ? source() : std::vector<Device>{};
  // The source's lines come before the added devices; a device in both is listed twice.
  devices.insert(devices.begin(), lines.begin(), lines.end());
  // What a record cannot hold is not a device RAS can offer.
  std::erase_if(devices, [](const Device& device) {
    return device.type.size() > RAS_MaxDeviceType || device.name.size() > RAS_MaxDeviceName;
  });
  return devices;
}

// Takes precedence over the error set by InstallRasModule and stays until it is set to 0 or
// ResetRas runs. Only storing an entry consults it; deleting and dialling do not.
void RefuseEveryEntry(DWORD error) {
  RasState& state = State();
  core::LockGuard guard(state.lock);
  state.refused_error = error;
}

void SetDialer(Dialer dialer) {
  RasState& state = State();
  core::LockGuard guard(state.lock);
  state.dialer = std::move(dialer);
}

// Counts connections not yet hung up in this process, including any whose link has dropped since.
std::size_t OpenConnections() {
  RasState& state = State();
  core::LockGuard guard(state.lock);
  return state.connections.size();
}

// Forgets the connections without calling the dialer's hang_up or removing their handles from the
// handle table; ConnectionDevice no longer finds those handles afterwards. The phone book file is
// left alone.
void ResetRas() {
  RasState& state = State();
  core::LockGuard guard(state.lock);
  state.line_source = nullptr;
  state.added.clear();
  state.set_entry_error = 0;
  state.refused_error = 0;
  state.dialer = Dialer{};
  state.connections.clear();
}

void InstallRasModule(const RasSwitches& switches) {
  {
    // Set before `installed` is looked at, so the error applies even when no module is registered.
    RasState& state = State();
    core::LockGuard guard(state.lock);
    state.set_entry_error = switches.set_entry_error;
  }
  if (!switches.installed) return;
  win32::ModuleDefinition module;
  module.name = kModuleName;
  module.exports = {
      {"RasEnumDevicesA", reinterpret_cast<FARPROC>(&RasEnumDevicesA)},
      {"RasSetEntryPropertiesA", reinterpret_cast<FARPROC>(&RasSetEntryPropertiesA)},
      {"RasDeleteEntryA", reinterpret_cast<FARPROC>(&RasDeleteEntryA)},
      {"RasDialA", reinterpret_cast<FARPROC>(&RasDialA)},
      {"RasGetConnectStatusA", reinterpret_cast<FARPROC>(&RasGetConnectStatusA)},
      {"RasHangUpA", reinterpret_cast<FARPROC>(&RasHangUpA)},
  };
  // Each name listed here is left out of the exports while the rest stay, as in a module that
  // lacks those entry points.
  for (const std::string& missing : switches.missing_entries) module.exports.erase(missing);
  win32::RegisterModule(std::move(module));
}

}  // namespace velarion::ras

using velarion::ras::Device;
using velarion::ras::PhoneBookEntry;

// Meant to be called twice: a null or short buffer gets the size and count needed, a large enough
// one gets the records. The list is built anew on each call, so a device that arrives in between
// can make the second call answer ERROR_BUFFER_TOO_SMALL again.
DWORD RasEnumDevicesA(RASDEVINFOA* devices, LPDWORD bytes, LPDWORD count) {
  if (bytes == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  // The record's size tells which layout the caller has; it is read only inside the buffer.
  if (devices != nullptr && *bytes >= sizeof(RASDEVINFOA) && devices->dwSize != sizeof(RASDEVINFOA)) {
    return ERROR_INVALID_SIZE;
  }
  std::vector<Device> listed = velarion::ras::ListDevices();
  DWORD needed = static_cast<DWORD>(listed.size() * sizeof(RASDEVINFOA));
  if (devices == nullptr || *bytes < needed) {
    *bytes = needed;
    *count = static_cast<DWORD>(listed.size());
    // With no devices nothing needs to be copied, so even a null buffer succeeds with a count of
    // 0.
    return needed == 0 ? 0 : ERROR_BUFFER_TOO_SMALL;
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    RASDEVINFOA record{};
    record.dwSize = sizeof(RASDEVINFOA);
    // copy() adds no NUL; the zeroed record supplies it, since ListDevices has dropped longer
    // names.
    listed[i].type.copy(record.szDeviceType, RAS_MaxDeviceType);
    listed[i].name.copy(record.szDeviceName, RAS_MaxDeviceName);
    devices[i] = record;
  }
  *bytes = needed;
  *count = static_cast<DWORD>(listed.size());
  return 0;
}

DWORD RasSetEntryPropertiesA(LPCSTR phone_book, LPCSTR entry_name, const RASENTRYA* entry, DWORD entry_size,
                             const BYTE* device_info, DWORD device_info_size) {
  using namespace velarion::ras;
  // Only the default phone book is served, so naming a file is refused whatever the path.
  if (phone_book != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
  if (entry_name == nullptr || entry == nullptr || device_info != nullptr || device_info_size != 0) {
    return ERROR_INVALID_PARAMETER;
  }
  // Reading one character past the limit is enough to tell a name that is too long, which then
  // fails NameAcceptable, without running on through an unterminated string.
  std::string_view name(entry_name, strnlen(entry_name, RAS_MaxEntryName + 1));
  if (!NameAcceptable(name)) return ERROR_INVALID_NAME;
  // entry_size is compared first, so the record's own dwSize is read only when the caller states a
  // full record.
  if (entry_size != sizeof(RASENTRYA) || entry->dwSize != sizeof(RASENTRYA)) return ERROR_INVALID_SIZE;
  PhoneBookEntry stored;
  stored.name = std::string(name);
  stored.options = entry->dwfOptions;
  stored.country_id = entry->dwCountryID;
  stored.country_code = entry->dwCountryCode;
  stored.net_protocols = entry->dwfNetProtocols;
  stored.framing_protocol = entry->dwFramingProtocol;
  auto area = FieldText(entry->szAreaCode);
  auto number = FieldText(entry->szLocalPhoneNumber);
  auto type = FieldText(entry->szDeviceType);
  auto device = FieldText(entry->szDeviceName);
  if (!area || !number || !type || !device) return ERROR_INVALID_PARAMETER;
  stored.area_code = *area;
  stored.local_phone_number = *number;
  stored.device_type = *type;
  stored.device_name = *device;
  {
    RasState& state = State();
    velarion::core::LockGuard guard(state.lock);
    // Answered after the argument checks, so a malformed call still gets its own error.
    if (state.refused_error != 0) return state.refused_error;
    if (state.set_entry_error != 0) return state.set_entry_error;
  }
  // ListDevices takes the state's lock itself, which is why the block above has to end first.
  if (!DeviceListed(ListDevices(), stored.device_type, stored.device_name)) return ERROR_DEVICE_DOES_NOT_EXIST;
  return ChangePhoneBook([&](std::vector<PhoneBookEntry>& entries) -> DWORD {
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const PhoneBookEntry& each) { return velarion::core::EqualsIgnoreCase(each.name, name); });
    // An existing entry is replaced whole, in its place and with the new spelling of its name.
    // Only a new entry meets the limit, so a full book can still be updated; one entry more and
    // ParsePhoneBook would refuse the book.
    if (same != entries.end()) {
      *same = stored;
    } else {
      if (entries.size() >= kMaxEntries) return ERROR_CANNOT_WRITE_PHONEBOOK;
      entries.push_back(stored);
    }
    return 0;
  });
}

DWORD RasDeleteEntryA(LPCSTR phone_book, LPCSTR entry_name) {
  using namespace velarion::ras;
  if (phone_book != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
  if (entry_name == nullptr) return ERROR_INVALID_PARAMETER;
  std::string_view name(entry_name, strnlen(entry_name, RAS_MaxEntryName + 1));
  if (!NameAcceptable(name)) return ERROR_INVALID_NAME;
  return ChangePhoneBook([&](std::vector<PhoneBookEntry>& entries) -> DWORD {
    // Erasing nothing answers an error, which also keeps ChangePhoneBook from rewriting the file.
    auto removed = std::erase_if(
        entries, [&](const PhoneBookEntry& each) { return velarion::core::EqualsIgnoreCase(each.name, name); });
    return removed == 0 ? ERROR_CANNOT_FIND_PHONEBOOK_ENTRY : 0;
  });
}

DWORD RasDialA(LPVOID dial_extensions, LPCSTR phone_book, const RASDIALPARAMSA* params, DWORD /*notifier_type*/,
               LPVOID notifier, LPHRASCONN connection) {
  using namespace velarion::ras;
  // The caller's handle is cleared straight after this check, so each later failure leaves it
  // null.
  if (connection == nullptr) return ERROR_INVALID_PARAMETER;
  *connection = nullptr;
  if (phone_book != nullptr) return ERROR_CANNOT_OPEN_PHONEBOOK;
  // Without a notifier the dial is synchronous, the one form served here.
  if (dial_extensions != nullptr || notifier != nullptr || params == nullptr) return ERROR_INVALID_PARAMETER;
  if (params->dwSize != sizeof(RASDIALPARAMSA) && params->dwSize != kRasDialParamsLaterSize) return ERROR_INVALID_SIZE;
  auto name = FieldText(params->szEntryName);
  auto number = FieldText(params->szPhoneNumber);
  if (!name || !number || name->empty()) return ERROR_INVALID_PARAMETER;
  std::optional<std::vector<PhoneBookEntry>> book = ReadPhoneBook();
  if (!book) return ERROR_CANNOT_OPEN_PHONEBOOK;
  auto entry = std::find_if(book->begin(), book->end(),
                            [&](const PhoneBookEntry& each) { return velarion::core::EqualsIgnoreCase(each.name, *name); });
  if (entry == book->end()) return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  std::function<std::vector<Device>()> source;
  {
    RasState& state = State();
    velarion::core::LockGuard guard(state.lock);
    source = state.line_source;
  }
  // Asked here apart from ListDevices, which merges these lines with the added devices and so
  // cannot tell the two apart.
  std::vector<Device> lines = source ? source() : std::vector<Device>{};
  if (!DeviceListed(ListDevices(), entry->device_type, entry->device_name)) return ERROR_DEVICE_DOES_NOT_EXIST;
  // Only a line of the kernel's has a dialler behind it; a device added by hand lists but dials nothing.
  if (!DeviceListed(lines, entry->device_type, entry->device_name)) return ERROR_PORT_NOT_AVAILABLE;
  Dialer dialer;
  Device device{entry->device_type, entry->device_name};
  {
    RasState& state = State();
    velarion::core::LockGuard guard(state.lock);
    if (!state.dialer.dial) return ERROR_PORT_NOT_AVAILABLE;
    // A device with a recorded connection counts as busy until RasHangUpA or ResetRas removes the
    // record, even if its link has dropped.
    for (const auto& [value, open] : state.connections) {
      if (velarion::core::EqualsIgnoreCase(open.name, device.name)) return ERROR_PORT_ALREADY_OPEN;
    }
    // Copied so that dial runs without the lock and does not hold up other RAS calls.
    dialer = state.dialer;
  }
  // The link's own number unless the caller gives another.
  std::string dialled = number->empty() ? entry->local_phone_number : *number;
  // The dialer's own error goes back unchanged. The handle is made only after success, so a failed
  // dial leaves nothing to undo.
  if (DWORD error = dialer.dial(device, dialled); error != 0) return error;
  // The Connection object is empty: it only gives the handle a type for ConnectionDevice to check,
  // while the device is kept in the state under the same value.
  std::uint32_t value = velarion::core::Machine::Current().handles().Insert(std::make_shared<Connection>());
  {
    RasState& state = State();
    velarion::core::LockGuard guard(state.lock);
    state.connections.emplace(value, device);
  }
  *connection = velarion::core::HandleFromValue<HRASCONN>(value);
  return 0;
}

namespace {

// The connection's device, or nullopt when the handle names none.
std::optional<Device> ConnectionDevice(HRASCONN connection, velarion::ras::Dialer* dialer) {
  using namespace velarion::ras;
  std::uint32_t value = velarion::core::ValueFromHandle(connection);
  // Turns away handles of another type or already removed; the map below also turns away those
  // ResetRas has forgotten.
  if (velarion::core::Machine::Current().handles().Lookup<Connection>(value) == nullptr) return std::nullopt;
  RasState& state = State();
  velarion::core::LockGuard guard(state.lock);
  auto found = state.connections.find(value);
  if (found == state.connections.end()) return std::nullopt;
  *dialer = state.dialer;
  // Device and dialer are copied under one hold of the lock, so the caller can use them after it
  // is released. The dialer is left untouched when there is no device.
  return found->second;
}

}  // namespace

DWORD RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status) {
  if (status == nullptr) return ERROR_INVALID_PARAMETER;
  if (status->dwSize != sizeof(RASCONNSTATUSA)) return ERROR_INVALID_SIZE;
  velarion::ras::Dialer dialer;
  std::optional<Device> device = ConnectionDevice(connection, &dialer);
  if (!device) return ERROR_INVALID_HANDLE;
  RASCONNSTATUSA answer{};
  answer.dwSize = sizeof answer;
  // A dialer without a `connected` callback reads as disconnected. A dropped link does not end the
  // connection: its handle goes on answering RASCS_Disconnected until it is hung up.
  answer.rasconnstate = dialer.connected && dialer.connected() ? RASCS_Connected : RASCS_Disconnected;
  device->type.copy(answer.szDeviceType, RAS_MaxDeviceType);
  device->name.copy(answer.szDeviceName, RAS_MaxDeviceName);
  *status = answer;
  return 0;
}

DWORD RasHangUpA(HRASCONN connection) {
  velarion::ras::Dialer dialer;
  // A second hang-up of the same handle stops here with ERROR_INVALID_HANDLE and does not reach
  // the dialer.
  if (!ConnectionDevice(connection, &dialer)) return ERROR_INVALID_HANDLE;
  std::uint32_t value = velarion::core::ValueFromHandle(connection);
  if (dialer.hang_up) dialer.hang_up();
  velarion::core::Machine::Current().handles().Remove(value);
  auto& state = velarion::ras::State();
  velarion::core::LockGuard guard(state.lock);
  // Erasing the record frees the device for the next RasDialA.
  state.connections.erase(value);
  return 0;
}
