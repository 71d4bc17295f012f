#include "driver/files/registry_parameters.h"

#include <cstddef>
#include <type_traits>

namespace {

constexpr ULONG kAny = 0xFFFFFFFF;

template <std::size_t N>
constexpr NDIS_STRING ParameterName(const char16_t (&text)[N]) {
  // NDIS only reads the name; the buffer is not written through.
  return NDIS_STRING{static_cast<USHORT>((N - 1) * 2), static_cast<USHORT>(N * 2), const_cast<PWSTR>(text)};
}

}  // namespace

// The table stores into a record by offset. Both records are the common part (a standard-layout
// base without virtual functions, so at offset 0) and the driver's own fields; g++ and clang lay
// such a class out as one block, which is what offsetof needs here.
static_assert(std::is_standard_layout_v<ATMUSB_ADAPTER>);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// The value's name is the field's name, so one macro names both.
#define VELARION_PARAM_ROW_OF(record, field, minimum, maximum, fallback, hex)                                  \
  REGISTRY_PARAM_ENTRY {                                                                                      \
    ParameterName(u"" #field), static_cast<ULONG>(offsetof(record, field)),                                   \
        static_cast<ULONG>(sizeof(record::field)), minimum, maximum, fallback, hex                            \
  }
#define VELARION_PARAM_ROW(field, minimum, maximum, fallback, hex) \
  VELARION_PARAM_ROW_OF(ATMUSB_INSTANCE, field, minimum, maximum, fallback, hex)

// The rows both tables begin with.
#define VELARION_SHARED_FIRST_ROWS \
    VELARION_PARAM_ROW(DebugLevel, 0, kAny, 0x3, 1), \
    VELARION_PARAM_ROW(DebugModule, 0, kAny, 0xFFFFFFFF, 1), \
    VELARION_PARAM_ROW(TxBufferCount, 1, 1024, 50, 0), \
    VELARION_PARAM_ROW(RxBufferCount, 1, 1024, 50, 0),

// The rows both tables end with, in this order.
#define VELARION_SHARED_ROWS \
    /* The line state machine divides by the poll period, so 0 is refused like any value out */ \
    /* of range. */ \
    VELARION_PARAM_ROW(DMTTime, 1, 100, 100, 0), \
    VELARION_PARAM_ROW(OPTN0, 0, kAny, 0x80000044, 1), \
    VELARION_PARAM_ROW(OPTN2, 0, kAny, 0x23700000, 1), \
    VELARION_PARAM_ROW(OPTN4, 0, kAny, 0x111, 1), \
    VELARION_PARAM_ROW(PFCL1, 0, kAny, 0x9, 1), \
    VELARION_PARAM_ROW(LineType, 0, 255, 2, 0), \
    VELARION_PARAM_ROW(OPTN7, 0, kAny, 0x2CD8044, 1), \
    VELARION_PARAM_ROW(OPTN3, 0, kAny, 0x28, 1), \
    VELARION_PARAM_ROW(OPTN6, 0, kAny, 0x0, 1), \
    VELARION_PARAM_ROW(ISDN, 0, 1, 0, 0), \
    VELARION_PARAM_ROW(OPTN5, 0, kAny, 0x0, 1), \
    VELARION_PARAM_ROW(ADPT2, 0, kAny, 0x0, 1), \
    VELARION_PARAM_ROW(INFO8, 0, kAny, 0x0, 1), \
    VELARION_PARAM_ROW(INFO9, 0, kAny, 0x0, 1), \
    VELARION_PARAM_ROW(MASK8, 0, kAny, 0x0, 1), \
    VELARION_PARAM_ROW(MASK9, 0, kAny, 0x0, 1), \
    VELARION_PARAM_ROW(PSDM0, 0, kAny, 0x0, 1), \
    VELARION_PARAM_ROW(Retrain, 0, 30000, 300, 0), \
    VELARION_PARAM_ROW(OutChannel, 0, 1, 0, 0), \
    VELARION_PARAM_ROW(PowerSupport, 0, 4, 2, 0), \
    VELARION_PARAM_ROW(InChannel, 0, 2, 2, 0), \
    VELARION_PARAM_ROW(MaxDataRate, 0, 8999, 8000, 0), \
    /* An isochronous transfer of no packets carries nothing: 0 takes the default too. */ \
    VELARION_PARAM_ROW(IsoNumPackets, 1, 64, 12, 0), \
    VELARION_PARAM_ROW(IDMABoot, 0, 1, 0, 0), \
    VELARION_PARAM_ROW(DriverParam, 0, kAny, 0, 0), \
    VELARION_PARAM_ROW(pppfix, 0, 1, 0, 0),

const REGISTRY_PARAM_ENTRY g_Rfc2364RegistryTable[] = {
    VELARION_SHARED_FIRST_ROWS
    VELARION_PARAM_ROW(Rfc2364Vpi, 0, 255, 0, 0),
    VELARION_PARAM_ROW(Rfc2364Vci, 0, 65535, 32, 0),
    VELARION_PARAM_ROW(Rfc2364Mode, 0, 3, 1, 0),
    VELARION_PARAM_ROW(TXFF03, 0, 2, 0, 0),
    VELARION_PARAM_ROW(RXFF03, 0, 2, 0, 0),
    VELARION_PARAM_ROW(MTUSize, 0, 1500, 1480, 0),
    VELARION_SHARED_ROWS
};
const ULONG g_Rfc2364RegistryTableSize = sizeof(g_Rfc2364RegistryTable) / sizeof(g_Rfc2364RegistryTable[0]);
static_assert(sizeof(g_Rfc2364RegistryTable) / sizeof(g_Rfc2364RegistryTable[0]) == 36);

#undef VELARION_PARAM_ROW
#define VELARION_PARAM_ROW(field, minimum, maximum, fallback, hex) \
  VELARION_PARAM_ROW_OF(ATMUSB_LAN_INSTANCE, field, minimum, maximum, fallback, hex)

// The Ethernet adapter's table: its own VC and mode, no FF 03 handling, and a whole Ethernet
// payload for the MTU.
const REGISTRY_PARAM_ENTRY g_Rfc1483RegistryTable[] = {
    VELARION_SHARED_FIRST_ROWS
    VELARION_PARAM_ROW(Rfc1483Vpi, 0, 255, 0, 0),
    VELARION_PARAM_ROW(Rfc1483Vci, 0, 65535, 32, 0),
    VELARION_PARAM_ROW(Rfc1483Mode, 0, 3, 0, 0),
    VELARION_PARAM_ROW(MTUSize, 0, 1500, 1500, 0),
    VELARION_SHARED_ROWS
};
const ULONG g_Rfc1483RegistryTableSize = sizeof(g_Rfc1483RegistryTable) / sizeof(g_Rfc1483RegistryTable[0]);
static_assert(sizeof(g_Rfc1483RegistryTable) / sizeof(g_Rfc1483RegistryTable[0]) == 34);

#undef VELARION_PARAM_ROW
#undef VELARION_PARAM_ROW_OF
#undef VELARION_SHARED_ROWS
#undef VELARION_SHARED_FIRST_ROWS
#pragma GCC diagnostic pop

void ReadRegistryParameterTable(NDIS_HANDLE configuration, const REGISTRY_PARAM_ENTRY* table, ULONG rows,
                                void* record) {
  auto* base = static_cast<UCHAR*>(record);
  for (ULONG i = 0; i < rows; ++i) {
    const REGISTRY_PARAM_ENTRY& row = table[i];
    NDIS_STRING name = row.Name;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    PNDIS_CONFIGURATION_PARAMETER parameter = nullptr;
    NdisReadConfiguration(&status, &parameter, configuration, &name,
                          row.HexFlag ? NdisParameterHexInteger : NdisParameterInteger);
    ULONG value = row.Default;
    if (status == NDIS_STATUS_SUCCESS && parameter != nullptr &&
        (parameter->ParameterType == NdisParameterInteger || parameter->ParameterType == NdisParameterHexInteger)) {
      ULONG read = parameter->ParameterData.IntegerData;
      if (read >= row.Minimum && read <= row.Maximum) value = read;
    }
    UCHAR* field = base + row.FieldOffset;
    switch (row.FieldSize) {
      case 1: {
        UCHAR narrow = static_cast<UCHAR>(value);
        NdisMoveMemory(field, &narrow, 1);
        break;
      }
      case 2: {
        USHORT narrow = static_cast<USHORT>(value);
        NdisMoveMemory(field, &narrow, 2);
        break;
      }
      default: NdisMoveMemory(field, &value, 4); break;
    }
  }
}

namespace {

BOOLEAN ReadTable(const REGISTRY_PARAM_ENTRY* table, ULONG rows, void* record, NDIS_HANDLE configuration_context) {
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NDIS_HANDLE configuration = nullptr;
  NdisOpenConfiguration(&status, &configuration, configuration_context);
  if (status != NDIS_STATUS_SUCCESS) return FALSE;
  ReadRegistryParameterTable(configuration, table, rows, record);
  NdisCloseConfiguration(configuration);
  return TRUE;
}

}  // namespace

BOOLEAN Rfc2364ReadRegistryParameters(ATMUSB_INSTANCE* adapter, NDIS_HANDLE configuration_context) {
  return ReadTable(g_Rfc2364RegistryTable, g_Rfc2364RegistryTableSize, adapter, configuration_context);
}

BOOLEAN Rfc1483ReadRegistryParameters(ATMUSB_LAN_INSTANCE* adapter, NDIS_HANDLE configuration_context) {
  return ReadTable(g_Rfc1483RegistryTable, g_Rfc1483RegistryTableSize, adapter, configuration_context);
}
