#pragma once

// The system's MIB-II extension agent, loaded at run time and queried in-process, and the
// helpers on its structures, all on the system's global memory.

#include <string>

#include "platform/net/snmp.h"
#include "platform/win32/windows.h"

// Copies the identifier into a new array; false, with the thread error ERROR_INVALID_FUNCTION,
// when the array cannot be had.
bool OidCopy(const AsnObjectIdentifier& source, AsnObjectIdentifier& destination);
// Frees the array and clears count and pointer.
void OidFree(AsnObjectIdentifier& oid);
// Compares over at most n components, the shorter length limiting n: the difference of the
// first unequal components, else 0.
int OidCompareN(const AsnObjectIdentifier& a, const AsnObjectIdentifier& b, UINT n);
// Frees the name, and the value's buffer for the octet-string, IP-address, opaque and
// sequence types or its array for an object identifier; the value becomes ASN_NULL.
void VarBindFree(SnmpVarBind& binding);

class CSnmpAgent {
 public:
  // Without look_up_close the agent's SnmpExtensionClose is never looked up, so neither Close
  // nor the destructor calls it (the adapter-check library's reader).
  explicit CSnmpAgent(const std::string& module_name, bool look_up_close = true);
  virtual ~CSnmpAgent();
  CSnmpAgent(const CSnmpAgent&) = delete;
  CSnmpAgent& operator=(const CSnmpAgent&) = delete;

  // Each calls its entry point when the agent is loaded and has it, else returns 0.
  BOOL Init(DWORD time_zero_reference, HANDLE* poll_for_trap_event, AsnObjectIdentifier* supported_view);
  BOOL InitEx(AsnObjectIdentifier* supported_view);
  BOOL Query(BYTE request_type, SnmpVarBindList* bindings, AsnInteger32* error_status, AsnInteger32* error_index);
  BOOL Trap(AsnObjectIdentifier* enterprise, AsnInteger32* generic_trap, AsnInteger32* specific_trap,
            AsnTimeticks* time_stamp, SnmpVarBindList* bindings);
  void Close();
  bool IsLoaded() const { return module_ != nullptr; }
  bool HasInit() const { return init_ != nullptr; }
  void Unload();

 private:
  HMODULE module_ = nullptr;
  PFNSNMPEXTENSIONINIT init_ = nullptr;
  PFNSNMPEXTENSIONINITEX init_ex_ = nullptr;
  PFNSNMPEXTENSIONQUERY query_ = nullptr;
  PFNSNMPEXTENSIONTRAP trap_ = nullptr;
  PFNSNMPEXTENSIONCLOSE close_ = nullptr;
};
