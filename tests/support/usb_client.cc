/*
 * Talks to one device by URB: a request builds its URB on the stack or through the platform,
 * passes it to Call and reads the result out of the same URB. SelectConfiguration stores the
 * interface records and the configuration handle, and Pipe looks endpoints up in those records.
 * Bulk, PipeRequest and SelectInterface therefore need a configuration selected first.
 */
#include "tests/support/usb_client.h"

#include <cstring>

namespace velarion::testing {

USBD_STATUS UsbClient::Call(URB& urb, core::Duration timeout) {
  // The completion shares ownership of the event, so one that arrives after the timeout still has
  // an event to set.
  auto done = std::make_shared<core::Event>(clock_, core::Event::Reset::Manual, false, "urb done");
  bus_.Submit(device_, &urb, [done](URB&) { done->Set(); });
  if (done->Wait(timeout).status != core::WaitStatus::Signaled) return USBD_STATUS_PENDING;
  return urb.UrbHeader.Status;
}

std::vector<std::uint8_t> UsbClient::Descriptor(UCHAR type, UCHAR index, USHORT language,
                                                ULONG length, USBD_STATUS* status) {
  std::vector<std::uint8_t> buffer(length);
  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index,
                               language, buffer.data(), nullptr, length, nullptr);
  USBD_STATUS result = Call(urb);
  if (status != nullptr) *status = result;
  if (result != USBD_STATUS_SUCCESS) return {};
  // The URB now holds the count that came back: 18 bytes answering a request for 255 leave a
  // vector of 18.
  buffer.resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
  return buffer;
}

// For an IN request the size of `data` on entry is the length asked for, so the caller sizes it
// first; an empty vector asks for no data.
USBD_STATUS UsbClient::Vendor(bool in, UCHAR request, USHORT value, USHORT index,
                              std::vector<std::uint8_t>& data) {
  URB urb{};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                        sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, 0, request,
                        value, index, data.empty() ? nullptr : data.data(), nullptr,
                        static_cast<ULONG>(data.size()), nullptr);
  USBD_STATUS status = Call(urb);
  if (in) data.resize(urb.UrbControlVendorClassRequest.TransferBufferLength);
  return status;
}

USBD_STATUS UsbClient::SelectConfiguration(const std::vector<std::pair<UCHAR, UCHAR>>& interfaces) {
  USBD_STATUS status;
  configuration_ = Descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1024, &status);
  if (status != USBD_STATUS_SUCCESS) return status;
  if (!UsbValidateConfigurationDescriptor(configuration_.data(),
                                          static_cast<ULONG>(configuration_.size())))
    return USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR;
  const auto* header = reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(configuration_.data());
  std::vector<USBD_INTERFACE_LIST_ENTRY> list;
  for (auto [number, alternate] : interfaces) {
    // The three -1 values match any class, subclass and protocol, so number and alternate setting
    // alone decide.
    const USB_INTERFACE_DESCRIPTOR* found =
        USBD_ParseConfigurationDescriptorEx(header, header, number, alternate, -1, -1, -1);
    if (found == nullptr) return USBD_STATUS_INVALID_PARAMETER;
    list.push_back({found, nullptr});
  }
  // The request builder reads the list up to this entry with a null descriptor.
  list.push_back({nullptr, nullptr});
  PURB urb = USBD_CreateConfigurationRequestEx(header, list.data());
  if (urb == nullptr) return USBD_STATUS_INVALID_PARAMETER;
  status = Call(*urb);
  // The old selection is forgotten whether or not the new one succeeded, so a failed request
  // leaves no pipe to look up.
  interfaces_.clear();
  configuration_handle_ = nullptr;
  if (status == USBD_STATUS_SUCCESS) {
    // Leaves out the terminator: two interfaces make three entries, and i stops after 1. The
    // records lie inside the URB, so they are copied before it is freed.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) interfaces_.push_back(*list[i].Interface);
    configuration_handle_ = urb->UrbSelectConfiguration.ConfigurationHandle;
  }
  UsbFreeConfigurationRequest(urb);
  return status;
}

USBD_STATUS UsbClient::Unconfigure() {
  URB urb{};
  // A null configuration descriptor asks for the unconfigured state.
  UsbBuildSelectConfigurationRequest(&urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
  USBD_STATUS status = Call(urb);
  if (status == USBD_STATUS_SUCCESS) {
    interfaces_.clear();
    configuration_handle_ = nullptr;
  }
  return status;
}

USBD_STATUS UsbClient::SelectInterface(UCHAR interface, UCHAR alternate) {
  URB urb{};
  UsbBuildSelectInterfaceRequest(&urb, sizeof(_URB_SELECT_INTERFACE), configuration_handle_,
                                 interface, alternate);
  USBD_STATUS status = Call(urb);
  if (status != USBD_STATUS_SUCCESS) return status;
  // Only the record of the changed interface is replaced, and only on success; pipe handles taken
  // from it earlier belong to the former setting and must be looked up again.
  for (USBD_INTERFACE_INFORMATION& record : interfaces_)
    if (record.InterfaceNumber == interface) record = urb.UrbSelectInterface.Interface;
  return status;
}

// The address includes the direction bit, so 0x81 and 0x01 are different endpoints.
USBD_PIPE_HANDLE UsbClient::Pipe(UCHAR endpoint) const {
  for (const USBD_INTERFACE_INFORMATION& record : interfaces_)
    for (ULONG i = 0; i < record.NumberOfPipes; ++i)
      if (record.Pipes[i].EndpointAddress == endpoint) return record.Pipes[i].PipeHandle;
  return nullptr;
}

const USBD_PIPE_INFORMATION* UsbClient::PipeInformation(UCHAR endpoint) const {
  for (const USBD_INTERFACE_INFORMATION& record : interfaces_)
    for (ULONG i = 0; i < record.NumberOfPipes; ++i)
      if (record.Pipes[i].EndpointAddress == endpoint) return &record.Pipes[i];
  return nullptr;
}

USBD_STATUS UsbClient::Bulk(UCHAR endpoint, std::vector<std::uint8_t>& data, ULONG in_length,
                            core::Duration timeout) {
  bool in = USB_ENDPOINT_DIRECTION_IN(endpoint);
  // An IN transfer discards what `data` held and offers in_length zeroed bytes; with the default
  // of 0 it has no room to receive.
  if (in) data.assign(in_length, 0);
  URB urb{};
  UsbBuildInterruptOrBulkTransferRequest(
      &urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), Pipe(endpoint),
      data.empty() ? nullptr : data.data(), nullptr, static_cast<ULONG>(data.size()),
      in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, nullptr);
  USBD_STATUS status = Call(urb, timeout);
  if (status == USBD_STATUS_PENDING) {
    // Nothing came in time: take the URB back before it goes out of scope.
    PipeRequest(URB_FUNCTION_ABORT_PIPE, endpoint);
    // An IN buffer keeps its full in_length here, so its size says nothing about bytes received.
    return USBD_STATUS_PENDING;
  }
  if (in) data.resize(urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
  return status;
}

USBD_STATUS UsbClient::PipeRequest(USHORT function, UCHAR endpoint) {
  URB urb{};
  UsbBuildPipeRequest(&urb, function, Pipe(endpoint));
  return Call(urb);
}

}  // namespace velarion::testing
