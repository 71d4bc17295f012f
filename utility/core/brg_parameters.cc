/*
 * Changes the modem's settings and firmware through BrgRequest. Each setter ends in
 * CvlBRGWriteParameter, which reads the whole block, saves a copy, patches one field and sends the
 * block back; the spectrum and quiet-line switches add a restart and a pause to such a write.
 * Firmware goes out through SendImage once the file has passed its check. Outcomes come on two
 * levels: the return code covers arguments, transport and the image, while a refusal by the modem
 * comes back as kBrgOk with answer.Refused set, so callers must test both.
 */
#include "utility/core/brg_parameters.h"

#include <cstring>
#include <string>

#include "platform/core/byte_order.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "platform/win32/system.h"
#include "utility/core/brg_image.h"
#include "utility/core/brg_operations.h"

namespace {

// RestartAndPause blocks the calling thread for this long whatever the outcome of its requests.
constexpr DWORD kTestSwitchPauseMs = 6000;

// Reads the block: test mode on, then the memory read. Only a block that arrived whole is
// given back; a shorter answer is a receive error.
int ReadBlock(int socket, int modem_index, BRG_ANSWER& answer, std::uint8_t block[kBrgParameterBlockSize]) {
  // Only the result code is tested here; the read below sets Refused anew when it gets its answer.
  int result = CvlSetEthBridgeTestMode(socket, modem_index, 1, answer);
  if (result != kBrgOk) return result;
  // The address and the size stand high byte first: 0x90 0x00 is 0x9000 and 0x04 0x00 is 0x400, or
  // 1024 bytes. The bytes are written by hand, so the assert stops the build if either constant
  // changes without them.
  const std::uint8_t payload[5] = {0, 0x90, 0x00, 0x04, 0x00};
  static_assert(kBrgParameterBlockAddress == 0x9000 && kBrgParameterBlockSize == 0x400);
  std::uint8_t buffer[kBrgMaxDatagram];
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // Passing the block size as the needed length makes BrgRequest turn a short acknowledgement into
  // kBrgReceiveError, so the copy below always has 1024 bytes to take.
  result = BrgRequest(socket, modem_index, kBrgOpBridge, kBrgSubMemoryRead, 0, payload, sizeof(payload),
                      sizeof(payload), kBrgParameterBlockSize, buffer, answer, &data, &size);
  // data points into the local buffer, so the bytes must be copied out before returning. After a
  // refusal block stays unfilled, and callers must look at Refused before using it.
  if (result == kBrgOk && !answer.Refused) std::memcpy(block, data, kBrgParameterBlockSize);
  return result;
}

// The copy goes into the user's own temporary folder, readable by the user alone; a name left
// there (a file of an earlier refused write, or a link) is removed first, and the new file is
// created only if nothing took the name since, so it is never written through a link.
void SaveBlock(const std::uint8_t* block) {
  std::string path = BrgParameterFilePath();
  // The copy is a best effort: with no folder or no file the parameter write still goes ahead.
  if (path.empty()) return;
  DeleteFile(path.c_str());
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, velarion::win32::OwnerOnlySecurity(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, block, kBrgParameterBlockSize, &written, nullptr);
  CloseHandle(file);
}

// Does no range check, which is what lets the test values 5 and 6 through;
// CvlSetEthBridgeADSLStandard checks first and then comes here.
int WriteStandard(int socket, int modem_index, int standard, BRG_ANSWER& answer) {
  std::int32_t value = standard;
  return CvlBRGWriteParameter(answer, socket, modem_index, kBrgItemStandard, &value);
}

// Test mode on, then the restart; the result is the restart's when it ran.
int RestartAndPause(int socket, int modem_index, BRG_ANSWER& answer) {
  int result = CvlSetEthBridgeTestMode(socket, modem_index, 1, answer);
  if (result == kBrgOk) result = CvlBRGSendRestart(socket, modem_index, answer);
  // The pause also runs when test mode or the restart failed, and the result is held across it.
  Sleep(kTestSwitchPauseMs);
  return result;
}

// checked picks the path that accepts only 0 to 4; the unchecked path is for the fixed test
// values.
int SwitchStandard(int socket, int modem_index, int standard, bool checked, BRG_ANSWER& answer) {
  int result = checked ? CvlSetEthBridgeADSLStandard(socket, modem_index, standard, answer)
                       : WriteStandard(socket, modem_index, standard, answer);
  // Without an acknowledged write there is no restart and no pause.
  if (result != kBrgOk || answer.Refused) return result;
  return RestartAndPause(socket, modem_index, answer);
}

}  // namespace

std::string BrgParameterFilePath() {
  char folder[MAX_PATH] = {};
  // GetTempPath gives the length without the terminator when the path fits, and the size it needs
  // when it does not, so a result of sizeof(folder) or more means that folder holds no usable
  // path.
  DWORD length = GetTempPath(sizeof(folder), folder);
  if (length == 0 || length >= sizeof(folder)) return {};
  // The path from GetTempPath ends in a backslash, so the name can follow directly.
  return std::string(folder) + kBrgParameterFileName;
}

int CvlReadBRGParameterBlock(int socket, int modem_index, BRG_PARAMETER_BLOCK& block) {
  std::uint8_t bytes[kBrgParameterBlockSize];
  BRG_ANSWER answer;
  int result = ReadBlock(socket, modem_index, answer, bytes);
  if (result != kBrgOk) return result;
  // Only the BRG_ANSWER part is assigned. After a refusal the decoded fields keep their earlier
  // values, and after a failed read the record is not touched.
  static_cast<BRG_ANSWER&>(block) = answer;
  if (!answer.Refused) BrgDecodeParameterBlock(bytes, block);
  return kBrgOk;
}

// Reads the block afresh for each call, so the fields that are not being changed go back as the
// modem just gave them.
int CvlBRGWriteParameter(BRG_ANSWER& answer, int socket, int modem_index, int item, const std::int32_t* value) {
  if (value == nullptr) return kBrgBadArgument;
  std::uint8_t block[kBrgParameterBlockSize];
  int result = ReadBlock(socket, modem_index, answer, block);
  if (result != kBrgOk || answer.Refused) return result;
  SaveBlock(block);
  switch (item) {
    case kBrgItemVpi: block[0] = static_cast<std::uint8_t>(*value); break;
    // The VCI is stored high byte first: 35 becomes 0x00 in byte 1 and 0x23 in byte 2.
    case kBrgItemVci: velarion::core::StoreBe16(&block[1], static_cast<std::uint16_t>(*value)); break;
    case kBrgItemEncapsulation: block[3] = static_cast<std::uint8_t>(*value); break;
    // The top bit of this byte is not part of the standard and must survive the write: 0x81 with a
    // new value of 5 becomes 0x85. BrgDecodeConfiguration masks the same bit off when reading.
    case kBrgItemStandard: block[5] = static_cast<std::uint8_t>((block[5] & 0x80) | (*value & 0x7F)); break;
    case kBrgItemAutoConfig: block[19] = static_cast<std::uint8_t>(*value); break;
    // An unknown item is found only after the read, but before any write request has been sent.
    default: return kBrgBadArgument;
  }
  std::uint8_t buffer[kBrgMaxDatagram];
  // The begin request carries no payload; if it fails or is refused, the block is not sent.
  result = BrgRequest(socket, modem_index, kBrgOpParameterWrite, kBrgSubParameterBegin, 0, nullptr, 0, 0, 0, buffer,
                      answer);
  if (result != kBrgOk || answer.Refused) return result;
  result = BrgRequest(socket, modem_index, kBrgOpParameterWrite, kBrgSubParameterBlock, 0, block, sizeof(block),
                      sizeof(block), 0, buffer, answer);
  if (result != kBrgOk || answer.Refused) return result;
  // The copy goes only after the modem has acknowledged both requests. After a failure or a
  // refusal it stays until the next SaveBlock replaces it.
  DeleteFile(BrgParameterFilePath().c_str());
  return kBrgOk;
}

// VPI and VCI are refused when they do not fit their fields, rather than cut to them.
int CvlSetEthBridgeVPI(int socket, int modem_index, int vpi, BRG_ANSWER& answer) {
  if (vpi < 0 || vpi > 0xFF) return kBrgBadArgument;
  std::int32_t value = vpi;
  return CvlBRGWriteParameter(answer, socket, modem_index, kBrgItemVpi, &value);
}

int CvlSetEthBridgeVCI(int socket, int modem_index, int vci, BRG_ANSWER& answer) {
  if (vci < 0 || vci > 0xFFFF) return kBrgBadArgument;
  std::int32_t value = vci;
  return CvlBRGWriteParameter(answer, socket, modem_index, kBrgItemVci, &value);
}

int CvlSetEthBridgeEncapType(int socket, int modem_index, int encapsulation, BRG_ANSWER& answer) {
  if (encapsulation != 0 && encapsulation != 1) return kBrgBadArgument;
  std::int32_t value = encapsulation;
  return CvlBRGWriteParameter(answer, socket, modem_index, kBrgItemEncapsulation, &value);
}

// The limit of 4 keeps out 5 and 6, which the spectrum and quiet-line switches write through the
// unchecked path.
int CvlSetEthBridgeADSLStandard(int socket, int modem_index, int standard, BRG_ANSWER& answer) {
  if (standard < 0 || standard > 4) return kBrgBadArgument;
  return WriteStandard(socket, modem_index, standard, answer);
}

int CvlSetEthBridgeAutoConfig(int socket, int modem_index, int auto_config, BRG_ANSWER& answer) {
  if (auto_config < 1 || auto_config > 4) return kBrgBadArgument;
  std::int32_t value = auto_config;
  return CvlBRGWriteParameter(answer, socket, modem_index, kBrgItemAutoConfig, &value);
}

// The standard in force is not remembered here, so the caller must note it beforehand and hand it
// to CvlBRGTestSpectrumOff.
int CvlBRGTestSpectrumOn(int socket, int modem_index, BRG_ANSWER& answer) {
  return SwitchStandard(socket, modem_index, 5, false, answer);
}

// A standard outside 0 to 4 is refused before any request, so the modem then stays in the test.
int CvlBRGTestSpectrumOff(int socket, int modem_index, int standard, BRG_ANSWER& answer) {
  return SwitchStandard(socket, modem_index, standard, true, answer);
}

int CvlBRGQuietModeON(int socket, int modem_index, BRG_ANSWER& answer) {
  return SwitchStandard(socket, modem_index, 6, false, answer);
}

int CvlBRGQuietModeOFF(int socket, int modem_index, int standard, BRG_ANSWER& answer) {
  return SwitchStandard(socket, modem_index, standard, true, answer);
}

namespace {

// An image file on the machine's drive.
class FileImage final : public BrgImageInput {
 public:
  // Borrows the handle; closing it is left to the caller or to ClosedOnExit.
  explicit FileImage(HANDLE file) : file_(file) {}
  // False means that ReadFile failed. The end of the file is a success with fewer bytes than
  // asked, down to zero, so callers must look at read.
  bool Read(std::uint8_t* buffer, std::size_t size, std::size_t& read) override {
    DWORD done = 0;
    if (!ReadFile(file_, buffer, static_cast<DWORD>(size), &done, nullptr)) return false;
    read = done;
    return true;
  }
  bool Seek(std::uint64_t offset) override {
    // With no high part given, SetFilePointer takes a signed 32-bit distance, and a larger offset
    // would turn negative. The limit also keeps real positions apart from the error value
    // 0xFFFFFFFF.
    if (offset > 0x7FFFFFFF) return false;
    return SetFilePointer(file_, static_cast<LONG>(offset), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
  }

 private:
  HANDLE file_;
};

// Closes the handle on every way out of the scope. Copying is deleted because two owners would
// close it twice.
class ClosedOnExit {
 public:
  explicit ClosedOnExit(HANDLE file) : file_(file) {}
  ~ClosedOnExit() { CloseHandle(file_); }
  ClosedOnExit(const ClosedOnExit&) = delete;
  ClosedOnExit& operator=(const ClosedOnExit&) = delete;

 private:
  HANDLE file_;
};

// Sends the begin request, then for each block its 6-byte header and its lines packed into
// packets. Each request waits for its acknowledgement, and the first failure or refusal ends the
// transfer.
int SendImage(int socket, int modem_index, BrgImageReader& reader, BRG_ANSWER& answer) {
  std::uint8_t buffer[kBrgMaxDatagram];
  int result = BrgRequest(socket, modem_index, kBrgOpFlashBegin, kBrgSubFlashBegin, 0, nullptr, 0, 0, 0, buffer, answer);
  if (result != kBrgOk || answer.Refused) return result;
  std::uint8_t header[6];
  std::uint8_t packet[kBrgMaxPayload];
  std::uint32_t lines = 0;
  for (;;) {
    BrgImageReader::Next next = reader.NextBlock(header, lines);
    // The image was checked whole before the first request; a fault now means the file
    // changed under us.
    if (next == BrgImageReader::Next::kFault) return kBrgImageRefused;
    if (next == BrgImageReader::Next::kEnd) break;
    result = BrgRequest(socket, modem_index, kBrgOpFlashData, kBrgSubFlashHeader, 0, header, 6, 6, 0, buffer, answer);
    if (result != kBrgOk || answer.Refused) return result;
    std::uint32_t number = 0;
    std::uint32_t line = 0;
    while (line < lines) {
      std::size_t filled = 0;
      // The test looks at where a line starts, not where it ends, so kBrgMaxPayload must be a
      // whole multiple of kBrgImageLineBytes or the last line would run past the packet.
      while (filled < sizeof(packet) && line < lines) {
        if (!reader.NextLine(packet + filled)) return kBrgImageRefused;
        filled += kBrgImageLineBytes;
        ++line;
      }
      // line is compared after the packet is filled, so a block that ends exactly on a full packet
      // still has that packet marked as its last.
      std::uint8_t sub_code = line == lines ? kBrgSubFlashLastPacket : kBrgSubFlashPacket;
      // The packet number is one byte: blocks of more than 256 packets wrap it.
      result = BrgRequest(socket, modem_index, kBrgOpFlashData, sub_code, static_cast<std::uint8_t>(number), packet,
                          filled, static_cast<std::uint16_t>(filled), 0, buffer, answer);
      if (result != kBrgOk || answer.Refused) return result;
      ++number;
    }
  }
  return kBrgOk;
}

}  // namespace

int CvlBRGCheckImageHeader(HANDLE file) {
  FileImage image(file);
  std::uint64_t offset = 0;
  return BrgCheckImageHeader(image, offset);
}

int CvlEthBridgeFlashProgramming(int socket, int modem_index, const char* path, BRG_ANSWER& answer) {
  if (path == nullptr) return kBrgBadArgument;
  HANDLE file = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return kBrgBadArgument;
  int result = kBrgOk;
  {
    // The inner scope closes the file before the end request and the restart, and also on the
    // early returns.
    ClosedOnExit closer(file);
    FileImage image(file);
    std::uint64_t offset = 0;
    // The file comes from outside: all of it is checked before the modem is asked to take it.
    if (BrgCheckImage(image, offset) != kBrgOk) return kBrgImageRefused;
    BrgImageReader reader(image);
    result = SendImage(socket, modem_index, reader, answer);
    if (result != kBrgOk || answer.Refused) return result;
  }
  std::uint8_t buffer[kBrgMaxDatagram];
  // Reached only when every block was acknowledged, so an incomplete transfer is never ended as a
  // finished one.
  result = BrgRequest(socket, modem_index, kBrgOpFlashEnd, kBrgSubFlashEnd, 0, nullptr, 0, 0, 0, buffer, answer);
  if (result != kBrgOk || answer.Refused) return result;
  result = CvlBRGRestartModem(socket, modem_index, answer);
  // The restart gets one more try after a transport failure. A refusal counts as kBrgOk and is not
  // repeated.
  if (result != kBrgOk) result = CvlBRGRestartModem(socket, modem_index, answer);
  return result;
}
