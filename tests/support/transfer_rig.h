#pragma once
// The pure tier's transfer rig: the in-memory link, its fake port's responder
// plays the simulated loader, and a FakeClock, so a whole stream runs in
// memory at full speed.

#include <memory>
#include <string>

#include "sim/loader_receiver.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"
#include "update/transfer.h"

namespace quorvan::testing {

// Short bounds so failures show within milliseconds.
inline TransferLimits FastLimits() {
  TransferLimits limits;
  limits.reply_bound = std::chrono::milliseconds(50);
  limits.max_naks_per_packet = 10;
  limits.poll_wait = std::chrono::microseconds(0);
  return limits;
}

class TransferRig : public FakeLink {
 public:
  explicit TransferRig(sim::LoaderFaults faults = {}, uint32_t image_size = 0x39FFF,
                       TransferLimits limits = FastLimits())
      : loader(image_size, faults) {
    comm->SetLineParameters(*ports.Enter("/dev/fake0"), 115200, 8, 0, 0);
    comm->OpenPort();
    comm->SuspendMonitor();
    transfer = std::make_unique<Transfer>(*comm, clock, limits);
  }

  // The responder plays the loader; without it the detector is silent.
  void PlayLoader() {
    port->SetResponder([this](std::span<const uint8_t> written) {
      std::vector<uint8_t> out;
      size_t i = 0;
      while (i < written.size() && !loader.Vanished()) {
        if (loader.Active()) {
          size_t used = 0;
          auto answer = loader.Feed(written.subspan(i), Now(), &used);
          out.insert(out.end(), answer.begin(), answer.end());
          i += used;
          continue;
        }
        const uint8_t b = written[i++];
        if (b != '\r') {
          line_.push_back(static_cast<char>(b));
          continue;
        }
        std::vector<uint8_t> answer;
        if (line_ == "up") answer = loader.Start(sim::LoaderStream::Firmware, Now());
        if (line_ == "sd") answer = loader.Start(sim::LoaderStream::Sound, Now());
        line_.clear();
        out.insert(out.end(), answer.begin(), answer.end());
      }
      if (loader.Vanished()) {
        port->Feed(out);
        port->Lose();
        return std::vector<uint8_t>{};
      }
      return out;
    });
  }

  static sim::LoaderReceiver::TimePoint Now() { return std::chrono::steady_clock::now(); }

  FakeClock clock;
  sim::LoaderReceiver loader;
  std::unique_ptr<Transfer> transfer;

 private:
  std::string line_;
};

}  // namespace quorvan::testing
