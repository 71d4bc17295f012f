#pragma once

// The control device as the utility reaches it: a fresh open of \\.\CvlUsbAdsl for every
// request, records filled with blanks first, a user request's status preset to 220, one buffer
// in and out, and a 2000 ms wait for the answer. Requests travel over a ControlPath: the I/O
// manager of this process, or the kernel host's device socket.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/byte_order.h"
#include "platform/kernel/kernel_types.h"
#include "records/control_records.h"

namespace velarion::testing {

using control_records::kControlDevicePath;
inline constexpr std::uint8_t kBlank = 0x20;

class ControlPath {
 public:
  virtual ~ControlPath() = default;
  virtual NTSTATUS Open(std::uint32_t* handle) = 0;
  // Waits up to 2000 ms; the output is written only when the answer is not an error.
  virtual NTSTATUS Control(std::uint32_t handle, ULONG code, std::span<const std::byte> input,
                           std::span<std::byte> output, ULONG* bytes) = 0;
  virtual void Close(std::uint32_t handle) = 0;
};

struct ControlReply {
  NTSTATUS open = STATUS_UNSUCCESSFUL;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG bytes = 0;
  std::vector<std::uint8_t> output;

  std::uint32_t U32(std::size_t offset) const { return core::LoadLe32(output.data() + offset); }
  std::uint16_t U16(std::size_t offset) const { return core::LoadLe16(output.data() + offset); }
  // The result word of a 132-byte record and the status of a user request.
  std::uint32_t Result() const { return U32(4); }
  std::uint32_t UserStatus() const { return U32(260); }
};

class UtilityClient {
 public:
  explicit UtilityClient(ControlPath& path) : path_(path) {}

  // output: what the caller's output buffer holds before the request (blanks, or for a user
  // request the form itself).
  ControlReply Request(ULONG code, std::span<const std::uint8_t> input, std::vector<std::uint8_t> output) {
    ControlReply reply;
    reply.output = std::move(output);
    std::uint32_t handle = 0;
    reply.open = path_.Open(&handle);
    if (!NT_SUCCESS(reply.open)) return reply;
    reply.status = path_.Control(handle, code, std::as_bytes(input), std::as_writable_bytes(std::span(reply.output)),
                                 &reply.bytes);
    path_.Close(handle);
    return reply;
  }

  // A 132-byte record in, a blank 132-byte record out.
  ControlReply Function(ULONG code, const std::vector<std::uint8_t>& record) {
    return Request(code, record, std::vector<std::uint8_t>(control_records::kRecordSize, kBlank));
  }
  // The user request form sent the utility's way, as 0x80004028 with one buffer both ways.
  ControlReply User(const std::vector<std::uint8_t>& form) {
    return Request(control_records::IOCTL_USBADSL_USER_REQUEST_UTILITY, form, form);
  }

  static std::vector<std::uint8_t> Record(std::uint32_t subfunction) {
    std::vector<std::uint8_t> record(control_records::kRecordSize, kBlank);
    core::StoreLe32(record.data(), subfunction);
    return record;
  }
  // The form with its command, arguments at 15 and 19, and the status preset to 220.
  static std::vector<std::uint8_t> Form(std::uint32_t command, std::uint32_t argument = 0, std::uint32_t second = 0) {
    std::vector<std::uint8_t> form(control_records::kUserBufferSize, kBlank);
    core::StoreLe32(form.data() + 5, command);
    core::StoreLe32(form.data() + 15, argument);
    core::StoreLe32(form.data() + 19, second);
    core::StoreLe32(form.data() + 260, control_records::kUserStatusUnanswered);
    return form;
  }

 private:
  ControlPath& path_;
};

}  // namespace velarion::testing
