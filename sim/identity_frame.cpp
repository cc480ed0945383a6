#include "sim/identity_frame.h"

#include <algorithm>

#include "device/model.h"
#include "device/settings.h"

namespace quorvan::sim {
namespace {
void PutText(ReplyFrame& frame, size_t offset, size_t width, const std::string& text, uint8_t pad) {
  for (size_t i = 0; i < width; ++i) {
    frame[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : pad;
  }
}
}  // namespace

ReplyFrame BuildIdentityFrame(const Identity& identity) {
  ReplyFrame frame{};
  frame[0] = 0x02;
  frame[1] = 0xAA;
  frame[2] = 0x55;
  PutText(frame, 3, 10, identity.model, ' ');
  PutText(frame, 13, 8, identity.firmware, 0);
  PutText(frame, 21, 8, identity.database, 0);
  PutText(frame, 29, 8, identity.loader, 0);
  std::copy(identity.settings.begin(), identity.settings.end(), frame.begin() + 38);
  uint8_t sum = 0;
  for (size_t i = 1; i <= 100; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  frame[101] = sum;
  frame[102] = 0x03;
  return frame;
}

std::array<uint8_t, 16> ReplySettingsFor(const std::array<uint8_t, 16>& values,
                                         const std::array<uint8_t, 16>& previous,
                                         const std::string& model) {
  std::string padded = model.substr(0, kModelIdLength);
  padded.resize(kModelIdLength, ' ');
  const uint8_t code = DeriveModel(padded).ModelCode;
  std::array<uint8_t, 16> reply = previous;
  for (size_t i = 0; i < reply.size(); ++i) {
    const SettingList* list = ListForField(static_cast<SettingField>(i), code);
    if (!list) continue;
    if (auto byte = ReplyByteFor(*list, values[i])) reply[i] = *byte;
  }
  return reply;
}

}  // namespace quorvan::sim
