#pragma once

// The driver parameter table: the registry values an adapter reads once at initialisation,
// each with where it goes in the adapter record, its width, its accepted range, its default and
// whether the registry holds it as a hexadecimal number.

#include "driver/adapter/adapter.h"
#include "platform/kernel/ndis/ndis.h"

struct REGISTRY_PARAM_ENTRY {
  NDIS_STRING Name;
  ULONG FieldOffset;  // into the adapter record
  ULONG FieldSize;    // 1, 2 or 4 bytes
  ULONG Minimum;
  ULONG Maximum;
  ULONG Default;
  ULONG HexFlag;  // 0 decimal integer, 1 hexadecimal integer
};

// The WAN driver's table, in the order it is read.
extern const REGISTRY_PARAM_ENTRY g_Rfc2364RegistryTable[];
extern const ULONG g_Rfc2364RegistryTableSize;

// The Ethernet adapter's table.
extern const REGISTRY_PARAM_ENTRY g_Rfc1483RegistryTable[];
extern const ULONG g_Rfc1483RegistryTableSize;

// Reads every row of a table into `record` through an open configuration: a value that is
// absent, unreadable or out of range (unsigned compare) gives the row's default, and each is
// stored with the row's width.
void ReadRegistryParameterTable(NDIS_HANDLE configuration, const REGISTRY_PARAM_ENTRY* table, ULONG rows,
                                void* record);

// False when the configuration cannot be opened; Initialize then fails.
BOOLEAN Rfc2364ReadRegistryParameters(ATMUSB_INSTANCE* adapter, NDIS_HANDLE configuration_context);
BOOLEAN Rfc1483ReadRegistryParameters(ATMUSB_LAN_INSTANCE* adapter, NDIS_HANDLE configuration_context);
