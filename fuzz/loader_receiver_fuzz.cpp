// The simulated detector's loader fed any sequence of what a sender (or a
// broken line) can send: command lines, raw bytes, well-formed packets with
// any block number and content, end frames, time passing; with faults
// switched on at random. Checks:
//   - it answers with nothing but ACK, NAK and 'C' (and CAN in a storm);
//   - a hold keeps every answer until it is released;
//   - it never claims to have used more bytes than it was given, and once it
//     has vanished it takes everything and answers nothing;
//   - what it records stays consistent: the image in whole blocks, the sound
//     no longer than the header said once the end frame is in, the loader
//     cut out of the image;
//   - it only asks for a tick while a stream is open.

#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/loader_receiver.h"
#include "update/packet.h"

namespace {

using quorvan::sim::LoaderReceiver;
using quorvan::sim::LoaderSession;
using quorvan::sim::LoaderStream;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Operations per input: enough for a whole small image, few enough that one
// input stays fast.
constexpr int kMaxOperations = 400;

quorvan::PacketData Content(FuzzedDataProvider& input) {
  quorvan::PacketData data = quorvan::FillData();
  switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: break;  // fill
    case 1: data = quorvan::HeaderData(input.ConsumeIntegral<uint32_t>()); break;
    case 2: std::copy(quorvan::kLoaderMarker.begin(), quorvan::kLoaderMarker.end(), data.begin()); break;
    case 3: {
      quorvan::SettingsSnapshot snapshot;
      snapshot.apply = input.ConsumeBool();
      data = quorvan::SettingsData(snapshot);
      break;
    }
    default: break;
  }
  // A few bytes anywhere, so any content is reachable.
  const int changes = input.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < changes; ++i) {
    data[input.ConsumeIntegralInRange<size_t>(0, data.size() - 1)] = input.ConsumeIntegral<uint8_t>();
  }
  return data;
}

// A CAN storm is the one fault that answers with another byte.
bool g_storms = false;

void CheckAnswer(const std::vector<uint8_t>& answer) {
  for (uint8_t b : answer) {
    Check(b == quorvan::kAck || b == quorvan::kNak || b == quorvan::kReceiverReady ||
          (g_storms && b == quorvan::sim::kCan));
  }
}

void CheckSessions(const LoaderReceiver& receiver) {
  for (const LoaderSession& s : receiver.Sessions()) {
    Check(s.image.size() % quorvan::kPacketDataSize == 0);
    Check(s.loader.size() <= s.image.size());
    if (s.end_frame_seen && s.stream == LoaderStream::Sound) Check(s.sound.size() <= s.header_length);
    if (s.closed) Check(s.end_frame_seen);
  }
  if (!receiver.Active()) Check(!receiver.NextTick().has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  quorvan::sim::LoaderFaults faults;
  const uint8_t fault_bits = input.ConsumeIntegral<uint8_t>();
  auto small = [&] { return input.ConsumeIntegralInRange<uint32_t>(1, 8); };
  if (fault_bits & 0x01) faults.nak_once = small();
  if (fault_bits & 0x02) faults.nak_every = small();
  if (fault_bits & 0x04) faults.nak_always = true;
  if (fault_bits & 0x08) faults.drop_ack = small();
  if (fault_bits & 0x10) faults.never_ready = true;
  if (fault_bits & 0x20) faults.vanish_after = small();
  if (fault_bits & 0x40) faults.corrupt = small();
  if (fault_bits & 0x80) {
    // The faults that answer oddly: twice, with CAN bytes, or later.
    faults.ack_twice = small();
    faults.can_storm = small();
    faults.can_storm_ready = input.ConsumeBool();
    faults.hold_stream = input.ConsumeBool() ? LoaderStream::Firmware : LoaderStream::Sound;
    faults.hold_at = small() - 1;
  }
  g_storms = faults.can_storm != 0 || faults.can_storm_ready;
  // Small images keep the fill and loader blocks within reach; the real
  // sizes are there too.
  static constexpr uint32_t kImageSizes[] = {0x39FFF, 0x2FFFF, 0x33FFF, 0x34400, 0x800, 0};
  const uint32_t image_size = input.PickValueInArray(kImageSizes);
  LoaderReceiver receiver(image_size, faults);

  auto now = std::chrono::steady_clock::time_point{};
  CheckAnswer(receiver.Start(input.ConsumeBool() ? LoaderStream::Firmware : LoaderStream::Sound, now));
  uint16_t next_block = 0;
  for (int op = 0; op < kMaxOperations && input.remaining_bytes() > 0; ++op) {
    std::vector<uint8_t> bytes;
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {  // a well-formed packet, most often the one expected next
        const uint16_t block = input.ConsumeBool() ? next_block++ : input.ConsumeIntegral<uint16_t>();
        const quorvan::PacketData content = Content(input);
        const quorvan::TransferPacket packet = quorvan::BuildPacket(block, content);
        bytes.assign(packet.begin(), packet.end());
        break;
      }
      case 1:  // raw bytes
        bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
        break;
      case 2:  // end frame
        bytes = {quorvan::kEot, input.ConsumeIntegral<uint8_t>()};
        break;
      case 3: {  // a command line
        static constexpr const char* kLines[] = {"q\r", "up\r", "sd\r", "x\r"};
        const char* line = input.PickValueInArray(kLines);
        while (*line) bytes.push_back(static_cast<uint8_t>(*line++));
        break;
      }
      case 4:  // time passes: the 'C' repeat, a storm's bytes; a hold ends
        now += std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(0, 3000));
        {
          const bool holding = receiver.Holding();
          const std::vector<uint8_t> answer = receiver.Tick(now);
          CheckAnswer(answer);
          if (holding) Check(answer.empty());
        }
        if (receiver.Holding()) CheckAnswer(receiver.Release());
        Check(!receiver.Holding());
        continue;
      default: {  // a packet split in two, the line delivering it in pieces
        const quorvan::TransferPacket packet = quorvan::BuildPacket(next_block++, Content(input));
        const size_t cut = input.ConsumeIntegralInRange<size_t>(0, packet.size());
        for (const auto& piece : {std::vector<uint8_t>(packet.begin(), packet.begin() + static_cast<long>(cut)),
                                  std::vector<uint8_t>(packet.begin() + static_cast<long>(cut), packet.end())}) {
          if (!receiver.Active()) break;
          size_t used = 0;
          const bool vanished = receiver.Vanished();
          const bool holding = receiver.Holding();
          const std::vector<uint8_t> answer = receiver.Feed(piece, now, &used);
          CheckAnswer(answer);
          if (holding) Check(answer.empty());
          Check(used <= piece.size());
          if (vanished) Check(answer.empty() && used == piece.size());
        }
        CheckSessions(receiver);
        continue;
      }
    }
    if (!receiver.Active()) {
      // The detector's command parser has the line again: a new stream.
      CheckAnswer(receiver.Start(input.ConsumeBool() ? LoaderStream::Firmware : LoaderStream::Sound, now));
      next_block = 0;
      continue;
    }
    size_t used = 0;
    const bool vanished = receiver.Vanished();
    const bool holding = receiver.Holding();
    const std::vector<uint8_t> answer = receiver.Feed(bytes, now, &used);
    CheckAnswer(answer);
    if (holding) Check(answer.empty());
    Check(used <= bytes.size());
    if (vanished) Check(answer.empty() && used == bytes.size());
    CheckSessions(receiver);
  }
  return 0;
}
