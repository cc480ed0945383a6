#include "sim/identity_frame.h"

#include <algorithm>
#include <optional>

namespace quorvan::sim {
namespace {

void PutText(wire::Frame& frame, wire::Field field, const std::string& text, uint8_t pad) {
  for (size_t i = 0; i < field.width; ++i) {
    frame[field.at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : pad;
  }
}

constexpr KnownModel kModels[] = {
    {"K-310     ", {0x39FFF, true}},  {"K-410     ", {0x39FFF, true}},  {"K-510     ", {0x2FFFF, false}},
    {"N30Vex    ", {0x39FFF, false}}, {"N40Vex    ", {0x39FFF, true}},
};

// The settings in the order the frame and the settings block carry them.
enum Setting : size_t {
  kAtoRadius, kLevel, kZone, kOspd, kAmspd, kAcspd, kAospd, kClock,
  kOsl, kBandX, kBandKu, kBandKa, kStrelka, kGps, kAtspd, kAtoSpeed,
};

// The search radius in tens of metres for reply bytes 0 to 6; byte 7 is 0.
constexpr uint8_t kRadiusByByte[] = {20, 40, 60, 80, 100, 150, 200};
constexpr uint8_t kNoRadiusByte = 7;

// Several settings travel in the reply as the position of their item in the
// settings panel's list, the others as their value: the byte the host reads
// back as `value`, or none.
std::optional<uint8_t> ReplyByte(size_t setting, uint8_t value) {
  // Positions of lists whose items step by ten from `first`.
  auto position = [value](int first) -> std::optional<uint8_t> {
    const int offset = value - first;
    if (offset < 0 || offset % 10 != 0) return std::nullopt;
    return static_cast<uint8_t>(offset / 10);
  };
  switch (setting) {
    case kAtoRadius: {
      if (value == 0) return kNoRadiusByte;
      const auto* at = std::find(std::begin(kRadiusByByte), std::end(kRadiusByByte), value);
      if (at == std::end(kRadiusByByte)) return std::nullopt;
      return static_cast<uint8_t>(at - std::begin(kRadiusByByte));
    }
    case kLevel:
      if (value < 1) return std::nullopt;
      return static_cast<uint8_t>(value - 1);
    case kOspd: return position(20);
    case kAmspd:
    case kAcspd:
    case kAospd:
    case kAtspd: return position(0);
    case kClock:
      if (value != 12 && value != 24) return std::nullopt;
      return value;
    default: return value;
  }
}

}  // namespace

wire::Frame BuildIdentityFrame(const Identity& identity) {
  wire::Frame frame{};
  frame[0] = wire::kFrameStart;
  frame[1] = wire::kFrameMark1;
  frame[2] = wire::kFrameMark2;
  PutText(frame, wire::kModelField, identity.model, ' ');
  PutText(frame, wire::kFirmwareField, identity.firmware, 0);
  PutText(frame, wire::kDatabaseField, identity.database, 0);
  PutText(frame, wire::kLoaderField, identity.loader, 0);
  std::copy(identity.settings.begin(), identity.settings.end(), frame.begin() + wire::kSettingsAt);
  uint8_t sum = 0;
  for (size_t i = 1; i < wire::kChecksumAt; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame[wire::kChecksumAt] = sum;
  frame[wire::kFrameSize - 1] = wire::kFrameEnd;
  return frame;
}

std::span<const KnownModel> KnownModels() { return kModels; }

DetectorModel ModelOf(std::string_view model) {
  std::string padded(model.substr(0, wire::kModelField.width));
  padded.resize(wire::kModelField.width, ' ');
  for (const KnownModel& row : kModels) {
    if (row.id == padded) return row.model;
  }
  return DetectorModel{};
}

std::array<uint8_t, 16> ReplySettingsFor(const std::array<uint8_t, 16>& values,
                                         const std::array<uint8_t, 16>& previous,
                                         std::string_view model) {
  const bool speed_list = ModelOf(model).speed_list;
  std::array<uint8_t, 16> reply = previous;
  for (size_t i = 0; i < reply.size(); ++i) {
    if ((i == kAtoRadius && speed_list) || (i == kAtoSpeed && !speed_list)) continue;
    if (const std::optional<uint8_t> byte = ReplyByte(i, values[i])) reply[i] = *byte;
  }
  return reply;
}

}  // namespace quorvan::sim
