/*
 * Sends requests to the network driver's control device and turns the answers into small result
 * codes. Issue opens the device, runs one request on private copies of the buffers, copies the
 * results back on success and closes the device. On top of it sit 132-byte records sent by
 * SendRecord and 264-byte user forms sent by SendUserForm, which UserCommand and UserRead wrap.
 * Both are filled with blanks before their fields are set. The state shared between calls is the
 * list of requests that outran their wait, guarded by a mutex and swept by later requests.
 */
#include "utility/core/control_client.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/byte_order.h"
#include "records/control_records.h"

namespace velarion::utility {
namespace {

using namespace control_records;
constexpr BYTE kBlank = 0x20;

// One request's buffers, record and event. A request that runs past the caller's wait keeps
// all of them here until the driver completes it: the driver may still write the output, the
// record and a token-named transfer buffer, and the caller's own buffers are gone by then.
struct RequestRecord {
  std::vector<BYTE> input;
  std::vector<BYTE> output;
  std::vector<BYTE> transfer;
  DWORD token = 0;
  // The system writes here until the request completes, so the record has to stay at one heap
  // address; moving the unique_ptr to the deferred list does not move it.
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;

  // The token is withdrawn in the destructor body, which runs before the vectors are freed, so the
  // registration ends while the transfer memory still exists.
  ~RequestRecord() {
    win32::UnregisterDeviceBuffer(token);
    if (event != nullptr) CloseHandle(event);
  }
};

std::mutex g_deferred_lock;
// Allocated once and never deleted, so static destruction at process exit cannot free buffers the
// driver may still write.
std::vector<std::unique_ptr<RequestRecord>>& Deferred() {
  static auto* deferred = new std::vector<std::unique_ptr<RequestRecord>>;
  return *deferred;
}

// Frees the records of deferred requests the driver has completed since.
void SweepDeferred() {
  // The mutex is not recursive: callers must have let go of g_deferred_lock before they call this.
  std::lock_guard guard(g_deferred_lock);
  auto& deferred = Deferred();
  std::erase_if(deferred, [](const std::unique_ptr<RequestRecord>& record) {
    // A zero timeout only polls. The event is signalled when the request completes, so a record
    // still in progress stays in the list.
    return WaitForSingleObject(record->event, 0) == WAIT_OBJECT_0;
  });
}

HANDLE OpenControlDevice() {
  return CreateFileA(kControlDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The primitive, with function 11's transfer buffer when there is one.
int Issue(DWORD code, const void* input, DWORD input_length, void* output, DWORD output_length,
          std::span<BYTE> transfer) {
  SweepDeferred();
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return -1;
  auto record = std::make_unique<RequestRecord>();
  const BYTE* in = static_cast<const BYTE*>(input);
  BYTE* out = static_cast<BYTE*>(output);
  record->input.assign(in, in + input_length);
  // The copy starts with the caller's bytes, not zeros, so whatever the driver leaves unwritten
  // returns unchanged. The preset status of a user form depends on this.
  record->output.assign(out, out + output_length);
  if (!transfer.empty()) {
    record->transfer.assign(transfer.begin(), transfer.end());
    record->token = win32::RegisterDeviceBuffer(record->transfer.data(), static_cast<DWORD>(record->transfer.size()));
    // The token goes into the copied input only, and only when that input is long enough to hold
    // the 4-byte Buffer field; the caller's request stays as it was.
    if (record->input.size() >= offsetof(CONTROL_TRANSFER_REQUEST, Buffer) + 4) {
      core::StoreLe32(record->input.data() + offsetof(CONTROL_TRANSFER_REQUEST, Buffer), record->token);
    }
  }
  // A manual-reset event stays signalled once the request completes, so a wait that sees the
  // signal does not use it up.
  record->event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (record->event == nullptr) {
    CloseHandle(device);
    return -1;
  }
  record->overlapped.hEvent = record->event;
  DWORD bytes = 0;
  int result = -1;
  bool finished = true;
  if (DeviceIoControl(device, code, record->input.data(), input_length, record->output.data(), output_length, &bytes,
                      &record->overlapped)) {
    result = static_cast<int>(bytes);
  } else if (GetLastError() == ERROR_IO_PENDING) {
    // A pended request is waited for like one done at once, for at most the same 2000 ms;
    // treating every pended request as failed would fail every CMV, which the driver pends.
    if (WaitForSingleObject(record->event, kCvlRequestWaitMs) == WAIT_OBJECT_0) {
      // FALSE means no further wait, since the event has already fired. A request the driver
      // completed with an error makes this call fail and leaves result at -1.
      if (GetOverlappedResult(device, &record->overlapped, &bytes, FALSE)) result = static_cast<int>(bytes);
    } else {
      finished = false;
    }
  }
  if (!finished) {
    // The record outlives the request; closing the handle makes the driver's cleanup complete
    // it, so the device is free for the next request.
    {
      // The inner block ends the lock before the SweepDeferred below, which takes the same mutex.
      std::lock_guard guard(g_deferred_lock);
      Deferred().push_back(std::move(record));
    }
    CloseHandle(device);
    // Closing the handle may already have completed the request, in which case its buffers go now
    // and not at the next request.
    SweepDeferred();
    return -1;
  }
  // The caller's buffers change only on success; 0 bytes returned counts as success, so callers
  // test for a negative value.
  if (result >= 0) {
    if (output_length > 0) std::memcpy(out, record->output.data(), output_length);
    if (!transfer.empty()) std::memcpy(transfer.data(), record->transfer.data(), transfer.size());
  }
  CloseHandle(device);
  return result;
}

// A user request with no output beyond the status: 0, 2 or 3.
int UserCommand(DWORD command, const DWORD* argument = nullptr) {
  UserForm form;
  BlankUserForm(form, command);
  if (argument != nullptr) core::StoreLe32(form.bytes + offsetof(USER_IOCTL_BUFFER, Data) + kUserArgument, *argument);
  long long status = SendUserForm(form);
  if (status < 0) return kCvlRequestFailed;
  return status == kUserStatusDone ? kCvlSuccess : kCvlDriverFailed;
}

// A user request whose answer is read from byte 15: the result code, and the form on success.
int UserRead(DWORD command, UserForm& form) {
  BlankUserForm(form, command);
  long long status = SendUserForm(form);
  if (status < 0) return kCvlRequestFailed;
  return status == kUserStatusDone ? kCvlSuccess : kCvlDriverFailed;
}

const BYTE* Answer(const UserForm& form) { return form.bytes + offsetof(USER_IOCTL_BUFFER, Data); }

}  // namespace

void BlankRecord(BYTE (&record)[132], DWORD subfunction) {
  std::memset(record, kBlank, sizeof record);
  core::StoreLe32(record, subfunction);
}

// Failure shows at two levels: a negative count from Issue means the request itself failed (3),
// while a failure word inside a returned record is the driver's own answer (2).
int SendRecord(DWORD code, const BYTE (&input)[132], BYTE (&output)[132], std::span<BYTE> transfer) {
  if (Issue(code, input, kRecordSize, output, kRecordSize, transfer) < 0) return kCvlRequestFailed;
  if (core::LoadLe32(output + offsetof(REQUEST_RECORD, Result)) == kResultFailure) return kCvlDriverFailed;
  return kCvlSuccess;
}

void BlankUserForm(UserForm& form, DWORD command) {
  std::memset(form.bytes, kBlank, sizeof form.bytes);
  core::StoreLe32(form.bytes + offsetof(USER_IOCTL_BUFFER, Command), command);
  core::StoreLe32(form.bytes + offsetof(USER_IOCTL_BUFFER, Status), kUserStatusUnanswered);
}

// The same form serves as input and output, which works because Issue copies each separately. The
// long long result has room for a full 32-bit status beside -1.
long long SendUserForm(UserForm& form) {
  if (CvlUsbDeviceIoControl(IOCTL_USBADSL_USER_REQUEST_UTILITY, form.bytes, kUserBufferSize, form.bytes,
                            kUserBufferSize) < 0) {
    return -1;
  }
  return core::LoadLe32(form.bytes + offsetof(USER_IOCTL_BUFFER, Status));
}

std::size_t DeferredRequestCount() {
  SweepDeferred();
  std::lock_guard guard(g_deferred_lock);
  return Deferred().size();
}

}  // namespace velarion::utility

using namespace control_records;
using velarion::utility::UserForm;

int CvlUsbDeviceIoControl(DWORD code, LPVOID input, DWORD input_length, LPVOID output, DWORD output_length) {
  if ((input == nullptr && input_length > 0) || (output == nullptr && output_length > 0)) return -1;
  return velarion::utility::Issue(code, input, input_length, output, output_length, {});
}

int CvlUsbModemPresent() {
  HANDLE device = velarion::utility::OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(device);
  return 1;
}

int CvlSendOamLoopback(int kind) {
  DWORD command = 0;
  switch (kind) {
    case kCvlF4Segment: command = kUserF4SegmentLoopback; break;
    case kCvlF4EndToEnd: command = kUserF4EndToEndLoopback; break;
    case kCvlF5Segment: command = kUserF5SegmentLoopback; break;
    case kCvlF5EndToEnd: command = kUserF5EndToEndLoopback; break;
    default: return 1;
  }
  UserForm form;
  velarion::utility::BlankUserForm(form, command);
  // VPI/VCI 0/0: the driver uses its configured VC.
  BYTE* data = form.bytes + offsetof(USER_IOCTL_BUFFER, Data);
  // Must follow BlankUserForm: left blank, each field would read 0x20202020 and not 0.
  velarion::core::StoreLe32(data + kUserOamVpi, 0);
  velarion::core::StoreLe32(data + kUserOamVci, 0);
  long long status = velarion::utility::SendUserForm(form);
  if (status < 0) return kCvlRequestFailed;
  return status == kUserStatusDone ? kCvlSuccess : kCvlDriverFailed;
}

int CvlSendF4SegmentLoopback() { return CvlSendOamLoopback(kCvlF4Segment); }
int CvlSendF4EndToEndLoopback() { return CvlSendOamLoopback(kCvlF4EndToEnd); }
int CvlSendF5SegmentLoopback() { return CvlSendOamLoopback(kCvlF5Segment); }
int CvlSendF5EndToEndLoopback() { return CvlSendOamLoopback(kCvlF5EndToEnd); }
int CvlResetOAMCounters() { return velarion::utility::UserCommand(kUserClearOamCounters); }

int CvlReadOAMCounters(CVL_OAM_COUNTERS* counters) {
  UserForm form;
  int result = velarion::utility::UserRead(kUserReadOamCounters, form);
  if (result != kCvlSuccess || counters == nullptr) return result;
  const BYTE* answer = velarion::utility::Answer(form);
  for (std::size_t i = 0; i < kCvlOamCounterWords; ++i) counters->Words[i] = velarion::core::LoadLe32(answer + 4 * i);
  return result;
}

int CvlRestartLink() { return velarion::utility::UserCommand(kUserHardReset); }

int CvlSetDriverMode(DWORD mode) { return velarion::utility::UserCommand(kUserWriteRequestFlags, &mode); }
int CvlQuietModeOn() { return CvlSetDriverMode(4); }
int CvlQuietModeOff() { return CvlSetDriverMode(0); }

int CvlSendVendorRequest18() {
  DWORD index = 2000;
  return velarion::utility::UserCommand(kUserVendorOut, &index);
}

int CvlReadMacAddress(BYTE* address, std::string* text) {
  UserForm form;
  int result = velarion::utility::UserRead(kUserReadStationAddress, form);
  // All 8 bytes are cleared but 6 are filled, so the last two stay 0.
  if (address != nullptr) std::memset(address, 0, kCvlMacAddressBytes);
  if (result != kCvlSuccess) return result;
  const BYTE* answer = velarion::utility::Answer(form);
  for (int i = 0; i < 6; ++i) {
    if (address != nullptr) address[i] = answer[i];
    if (text != nullptr) {
      char digits[4];
      // Three characters and the terminator fill digits exactly; bytes 00 and 1a append "00 1a "
      // to what text already holds.
      std::snprintf(digits, sizeof digits, "%02x ", answer[i]);
      *text += digits;
    }
  }
  return result;
}

int CvlReadLastFailedStatusWord(DWORD* word) {
  UserForm form;
  int result = velarion::utility::UserRead(kUserReadLastFailedStatus, form);
  if (word != nullptr) *word = result == kCvlSuccess ? velarion::core::LoadLe32(velarion::utility::Answer(form)) : 0;
  return result;
}

int CvlReadLastFailedStatusDetails(DWORD* code, BYTE* detail1, BYTE* detail2, BYTE* detail3) {
  DWORD word = 0;
  int result = CvlReadLastFailedStatusWord(&word);
  if (result != kCvlSuccess) {
    if (code != nullptr) *code = 0;
    return result;
  }
  DWORD low = word & 0xFF;
  // With word 0x04030205 the low byte gives code 5 and the details are 2, 3 and 4. Low bytes
  // outside 1 to 11, 0 included, become 12, so code 0 means a failed read.
  if (code != nullptr) *code = low >= 1 && low <= 11 ? low : 12;
  if (detail1 != nullptr) *detail1 = static_cast<BYTE>(word >> 8);
  if (detail2 != nullptr) *detail2 = static_cast<BYTE>(word >> 16);
  if (detail3 != nullptr) *detail3 = static_cast<BYTE>(word >> 24);
  return result;
}

int CvlReadModemLastFailedStatus(DWORD* code) {
  BYTE d1 = 0, d2 = 0, d3 = 0;
  return CvlReadLastFailedStatusDetails(code, &d1, &d2, &d3);
}

int CvlGetDriverStats(BYTE* stats) {
  UserForm form;
  int result = velarion::utility::UserRead(kUserReadStatistics, form);
  if (result == kCvlSuccess && stats != nullptr) {
    std::memcpy(stats, velarion::utility::Answer(form), kCvlStatisticsBytes);
  }
  return result;
}

int CvlGetDriverSMCMV(CVL_SM_CMV_BLOCK* block) {
  BYTE input[132];
  BYTE output[132];
  std::memset(input, 0x20, sizeof input);
  std::memset(output, 0x20, sizeof output);
  int result = velarion::utility::SendRecord(IOCTL_USBADSL_GET_SM_CMV, input, output);
  if (result == kCvlSuccess && block != nullptr) {
    for (std::size_t i = 0; i < kCvlSmCmvWords; ++i) {
      block->Words[i] = velarion::core::LoadLe32(output + offsetof(SM_CMV_RECORD, Words) + 4 * i);
    }
  }
  return result;
}

namespace {

// Function 11, a vendor transfer from the modem into buffer.
int ReadVendor(WORD argument, WORD operation, std::span<BYTE> buffer) {
  CONTROL_TRANSFER_REQUEST request;
  // The Buffer field keeps its blanks here; when there is a transfer buffer, Issue writes its
  // token over them in its own copy of the record.
  std::memset(&request, 0x20, sizeof request);
  request.Subfunction = kTransferInSubfunction;
  request.Argument = argument;
  request.Operation = operation;
  request.Length = static_cast<WORD>(buffer.size());
  BYTE input[132];
  BYTE output[132];
  std::memcpy(input, &request, sizeof input);
  std::memset(output, 0x20, sizeof output);
  return velarion::utility::SendRecord(IOCTL_USBADSL_CONTROL_TRANSFER, input, output, buffer);
}

}  // namespace

int CvlReadUsbControllerVersion(DWORD* version) {
  BYTE bytes[4] = {};
  if (version != nullptr) *version = 0;
  int result = ReadVendor(0, 19, bytes);
  if (result == kCvlSuccess && version != nullptr) *version = velarion::core::LoadLe32(bytes);
  return result;
}

int CvlReadEeprom(WORD address, WORD length, BYTE* buffer) {
  if (buffer == nullptr && length > 0) return kCvlOutOfRange;
  // Cleared first, so a request that fails on its way leaves zeros and not old contents.
  if (length > 0) std::memset(buffer, 0, length);
  return ReadVendor(address, 23, std::span(buffer, length));
}

// Byte 1 decides first, then byte 3: 0x05000100 gives 0, 0x01000200 gives 1 and 0x02000200 gives
// 2. The result overwrites the word, so a second call would decode the class itself.
int CvlDecodeConnectionType(DWORD* word) {
  DWORD b1 = (*word >> 8) & 0xFF;
  DWORD b3 = (*word >> 24) & 0xFF;
  *word = b1 <= 1 ? 0 : (b3 <= 1 ? 1 : 2);
  return 0;
}
