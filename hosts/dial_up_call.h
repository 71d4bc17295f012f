#pragma once

// A dial-up call on the WAN driver's TAPI line as the remote access service makes it: the line
// opened and the call made through TAPI, the link's line-up awaited, then PPP's LCP run on the
// link as NDISWAN's PPP runs it, so the call counts as up only once the far end's peer has
// opened too. The demo runs the same LCP.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/kernel/ndis/wan_wrapper.h"
#include "platform/win32/win32_types.h"

namespace velarion::host {

class WanHost;

// Our side of LCP on an up link: our Configure-Request with a Magic-Number, the far end's
// acknowledged as it comes, then an Echo-Request that must come back.
class LcpNegotiation {
 public:
  LcpNegotiation(kernel::WanWrapper& wan, NDIS_WAN_HANDLE link) : wan_(wan), link_(link) {}
  // Sends our Configure-Request; false when the driver refused it.
  bool Start();
  // Takes what came down the link since the last look; true once LCP is open both ways and
  // our Echo-Request came back. `peer_open`: the far end's own view, which the echo waits for.
  bool Step(bool peer_open);

 private:
  bool Send(const std::vector<std::uint8_t>& frame);

  kernel::WanWrapper& wan_;
  NDIS_WAN_HANDLE link_;
  bool ours_acked_ = false;
  bool theirs_acked_ = false;
  bool echo_sent_ = false;
  bool echoed_ = false;
};

// The remote access service's dialler for the host's line (ras::Dialer).
class DialUpCall {
 public:
  explicit DialUpCall(WanHost& host) : host_(host) {}

  // 0 once the call is connected and LCP open, else the RAS error: the line refused the call
  // (ERROR_PORT_NOT_AVAILABLE), it did not connect in time (ERROR_NO_ANSWER), LCP did not open
  // (ERROR_PPP_TIMEOUT). A failed dial closes what it opened.
  DWORD Dial(const std::string& number);
  // The call is connected and its link up.
  bool Connected();
  // Drops the call, waits for the link to go down and closes the call and the line.
  void HangUp();

 private:
  WanHost& host_;
};

}  // namespace velarion::host
