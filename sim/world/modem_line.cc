#include "sim/world/modem_line.h"

#include <algorithm>
#include <vector>

namespace velarion::sim::world {

namespace {
// One downstream take at a time: what a bulk-in transfer of the driver holds.
constexpr std::size_t kDownstreamChunk = 64 * usbmodem::kCellSize;
}  // namespace

ModemLine::ModemLine(core::Clock& clock, std::shared_ptr<usbmodem::UsbModem> modem, farend::FarEnd& far_end)
    : clock_(clock), modem_(std::move(modem)), far_end_(far_end), wake_(clock, core::Event::Reset::Auto, false, "modem line") {
  // Both listeners run under their owner's lock, so they only set the event.
  modem_->SetCellsSentListener([this] { wake_.Set(); });
  far_end_.SetDownstreamListener([this] { wake_.Set(); });
  thread_ = clock_.StartThread("modem line", [this] { Run(); });
}

ModemLine::~ModemLine() {
  modem_->SetCellsSentListener({});
  far_end_.SetDownstreamListener({});
  stopping_ = true;
  wake_.Set();
  thread_.Join();
}

void ModemLine::Run() {
  while (!stopping_) {
    Carry();
    const core::Instant next = far_end_.NextDownstreamTime();
    core::Duration timeout = core::kForever;
    if (next != core::kNever) timeout = std::max(core::Duration{0}, next - clock_.Now());
    // A due time already passed (a cell queued for now) is carried on the next round at once.
    if (timeout == core::Duration{0}) continue;
    wake_.Wait(timeout);
  }
}

void ModemLine::Carry() {
  modem_->TakeSentCells(up_);
  if (!up_.empty()) {
    cells_up_ += up_.size() / usbmodem::kCellSize;
    far_end_.ReceiveUpstream(up_);
  }
  for (far_end_.TakeDownstream(kDownstreamChunk, down_); !down_.empty();
       far_end_.TakeDownstream(kDownstreamChunk, down_)) {
    cells_down_ += down_.size() / usbmodem::kCellSize;
    modem_->QueueReceiveCells(down_);
  }
}

}  // namespace velarion::sim::world
