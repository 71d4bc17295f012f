#pragma once

// How the ATM layer binds the USB layer below it: the ATM layer fills a BindInput with its
// upcalls and the PHY settings and calls the bind routine (UsbPhyBind); the USB layer answers
// with a BindOutput that carries its send and unbind routines and the device's 7-byte address.
// The upcalls here are the PHY's; the VC's own UserReceive and UserSendComplete towards the
// encapsulation layer are a different pair and live with the ATM layer.

#include "platform/kernel/io/io.h"

// Result codes of the ATM layer and of the PHY's send routine.
inline constexpr ULONG ATM_UNI_SUCCESS = 0;
inline constexpr ULONG ATM_UNI_FAILURE = 1;
inline constexpr ULONG ATM_UNI_PENDING = 2;
inline constexpr ULONG ATM_UNI_NO_RESOURCES = 3;
inline constexpr ULONG ATM_UNI_DUPLICATE_VC = 4;
inline constexpr ULONG ATM_UNI_NOT_ALLOWED = 5;

// One transmit or receive buffer of the ATM layer's pools. For a transmit buffer Length is the
// number of cell bytes to send; for a receive buffer, the frame length handed up.
struct AtmUniBuffer {
  AtmUniBuffer* Next;
  PUCHAR Data;
  ULONG Length;
  PVOID Spare;
};
using TxBuffer = AtmUniBuffer;
using RxBuffer = AtmUniBuffer;

// The cells one USB completion received: the data stays the PHY's and is valid only during the
// upcall. Length is a multiple of 53 when the modem sent whole cells.
struct PhyReceiveBuffer {
  PUCHAR Data;
  ULONG Length;
};

// A message from the interrupt pipe as the USB layer hands it up: Message points to the 40-byte
// INTERRUPT_MESSAGE (type word, then the value word or eight words, and 20 in the word at byte
// 18), WordCount is 20. Both allocations are the receiver's to free (executive pool, tag CVLu,
// zeroed before they are freed).
struct InterruptMessageRecord {
  ULONG Reserved0;
  USHORT* Message;
  ULONG WordCount;
  ULONG Reserved1;
};

using PhyReceiveRoutine = void (*)(PVOID user_context, PhyReceiveBuffer* buffer);
using PhySendCompleteRoutine = void (*)(PVOID user_context, TxBuffer* buffer, PVOID send_context,
                                        BOOLEAN failed);
using PhyLineStatusRoutine = ULONG (*)(PVOID user_context, ULONG status, ULONG rate1, ULONG rate2);
using PhyInterruptDataRoutine = void (*)(PVOID user_context, InterruptMessageRecord* record);

struct BindInput {
  PVOID UserContext;
  PhyReceiveRoutine ReceiveRoutine;
  PhySendCompleteRoutine SendCompleteRoutine;
  PhyLineStatusRoutine LineStatusRoutine;
  PhyInterruptDataRoutine InterruptDataRoutine;
  PDEVICE_OBJECT PhyDeviceHandle;
  USHORT SendIrpCount;
  USHORT BulkInIrpCount;
  USHORT ReceiveBufferSize;
  UCHAR OutChannel;
  UCHAR InChannel;
  USHORT MaxDataRate;
  ULONG IsoNumPackets;
};

// 0 completed at once, 2 pending, 1 pipe stopped or refused by the lower driver, 3 no send
// resource. Inside the USB layer a buffer goes back to its owner exactly once.
using PhySendRoutine = ULONG (*)(PVOID phy_context, TxBuffer* buffer, PVOID send_context);
using PhyUnbindRoutine = void (*)(PVOID phy_context);

struct BindOutput {
  PVOID PhyContext;
  PhySendRoutine PhySend;
  PhyUnbindRoutine PhyUnbind;
  UCHAR PhyUniqueId[7];
};

// UsbPhyBind and its like: 0 bound, 1 the start failed, 3 no memory.
using PhyBindRoutine = ULONG (*)(BindInput* input, BindOutput* output);
