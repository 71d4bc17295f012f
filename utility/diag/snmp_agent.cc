/*
 * Loads an SNMP extension agent DLL, looks up its entry points and forwards calls to them, beside
 * helpers that copy, compare and free SNMP identifiers and bindings. module_ decides whether the
 * agent counts as loaded; an entry point that was not found stays null and its forwarder returns
 * 0. The helpers pair GlobalAlloc with GlobalFree, so what they are given to free must come from
 * global memory.
 */
#include "utility/diag/snmp_agent.h"

#include <algorithm>
#include <cstring>

bool OidCopy(const AsnObjectIdentifier& source, AsnObjectIdentifier& destination) {
  // Cleared before allocating, so a failed copy leaves nothing to free. An array already held here
  // is not released, and source must be a different object.
  destination = {0, nullptr};
  // At least one element is requested, so an empty identifier still gets a real array.
  auto* ids = static_cast<UINT*>(GlobalAlloc(GPTR, std::max<std::size_t>(source.idLength, 1) * sizeof(UINT)));
  if (ids == nullptr) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  if (source.idLength > 0 && source.ids != nullptr) std::memcpy(ids, source.ids, source.idLength * sizeof(UINT));
  destination = {source.ids != nullptr ? source.idLength : 0, ids};
  return true;
}

void OidFree(AsnObjectIdentifier& oid) {
  GlobalFree(oid.ids);
  oid = {0, nullptr};
}

int OidCompareN(const AsnObjectIdentifier& a, const AsnObjectIdentifier& b, UINT n) {
  UINT limit = std::min({n, a.ids != nullptr ? a.idLength : 0u, b.ids != nullptr ? b.idLength : 0u});
  for (UINT i = 0; i < limit; ++i) {
    if (a.ids[i] != b.ids[i]) return static_cast<int>(a.ids[i] - b.ids[i]);
  }
  return 0;
}

void VarBindFree(SnmpVarBind& binding) {
  OidFree(binding.name);
  switch (binding.value.asnType) {
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_SEQUENCE:
      // Only a buffer marked dynamic was allocated for this value; any other is left alone.
      if (binding.value.asnValue.string.dynamic && binding.value.asnValue.string.stream != nullptr) {
        GlobalFree(binding.value.asnValue.string.stream);
      }
      break;
    case ASN_OBJECTIDENTIFIER:
      OidFree(binding.value.asnValue.object);
      break;
    default:
      break;
  }
  // With type and pointers cleared, freeing the same binding again does nothing.
  binding.value.asnType = ASN_NULL;
  std::memset(&binding.value.asnValue, 0, sizeof binding.value.asnValue);
}

CSnmpAgent::CSnmpAgent(const std::string& module_name, bool look_up_close) {
  HMODULE module = LoadLibrary(module_name.c_str());
  // A handle below 32 is an error code from the older loaders.
  if (reinterpret_cast<std::uintptr_t>(module) < 32) return;
  module_ = module;
  init_ = reinterpret_cast<PFNSNMPEXTENSIONINIT>(GetProcAddress(module_, "SnmpExtensionInit"));
  init_ex_ = reinterpret_cast<PFNSNMPEXTENSIONINITEX>(GetProcAddress(module_, "SnmpExtensionInitEx"));
  query_ = reinterpret_cast<PFNSNMPEXTENSIONQUERY>(GetProcAddress(module_, "SnmpExtensionQuery"));
  trap_ = reinterpret_cast<PFNSNMPEXTENSIONTRAP>(GetProcAddress(module_, "SnmpExtensionTrap"));
  if (look_up_close) close_ = reinterpret_cast<PFNSNMPEXTENSIONCLOSE>(GetProcAddress(module_, "SnmpExtensionClose"));
}

CSnmpAgent::~CSnmpAgent() { Unload(); }

BOOL CSnmpAgent::Init(DWORD time_zero_reference, HANDLE* poll_for_trap_event, AsnObjectIdentifier* supported_view) {
  return IsLoaded() && init_ != nullptr ? init_(time_zero_reference, poll_for_trap_event, supported_view) : 0;
}

BOOL CSnmpAgent::InitEx(AsnObjectIdentifier* supported_view) {
  return IsLoaded() && init_ex_ != nullptr ? init_ex_(supported_view) : 0;
}

// The return value tells only whether the call went through; the agent reports a refused request
// in error_status, so callers test both.
BOOL CSnmpAgent::Query(BYTE request_type, SnmpVarBindList* bindings, AsnInteger32* error_status,
                       AsnInteger32* error_index) {
  return IsLoaded() && query_ != nullptr ? query_(request_type, bindings, error_status, error_index) : 0;
}

BOOL CSnmpAgent::Trap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap, AsnInteger32* specific_trap,
                      AsnTimeticks* time_stamp, SnmpVarBindList* bindings) {
  return IsLoaded() && trap_ != nullptr ? trap_(enterprise, generic_trap, specific_trap, time_stamp, bindings) : 0;
}

void CSnmpAgent::Close() {
  if (IsLoaded() && close_ != nullptr) close_();
}

void CSnmpAgent::Unload() {
  if (!IsLoaded()) return;
  // Close has to come before FreeLibrary, because close_ points into the module. Clearing the
  // pointers afterwards makes a second Unload, such as the destructor's, return at once.
  Close();
  FreeLibrary(module_);
  module_ = nullptr;
  init_ = nullptr;
  init_ex_ = nullptr;
  query_ = nullptr;
  trap_ = nullptr;
  close_ = nullptr;
}
