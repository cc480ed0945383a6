/*
 * Writes what the loader received to disk. RecordSessionFiles writes one session's data files, and
 * SessionLogJson renders every session's packet log for RecordSessionLog. Each file goes through
 * WriteFile, which writes a temporary ".part" file and renames it over the target.
 */
#include "sim/loader_record.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace quorvan::sim {
namespace {

// Written under a temporary name and renamed, so a reader sees the old file
// or the new one, never half of one.
Error WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const std::string temporary = path + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (file) file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (file) file.close();
    // A failed write leaves the stream failed, so close is skipped and one error covers opening,
    // writing and closing.
    if (!file) return MakeError(ErrorCode::Io, "write " + temporary);
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  // The rename error carries the system's error code.
  if (error) return MakeError(ErrorCode::Io, "rename " + temporary, error.value());
  return Ok();
}

template <typename Bytes>
Error WriteBytes(const std::string& dir, const char* name, const Bytes& bytes) {
  // Takes any contiguous container with data() and size(): the strings, vectors and arrays used
  // below.
  return WriteFile(dir + "/" + name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

Error RecordSessionFiles(const std::string& dir, const LoaderSession& session) {
  // A session without an end frame writes nothing and still succeeds.
  if (!session.end_frame_seen) return Ok();
  if (session.stream == LoaderStream::Sound) return WriteBytes(dir, "sound.bin", session.sound);
  // The first failing write returns at once, and the later files of the session are not written.
  if (Error error = WriteBytes(dir, "firmware.bin", session.image)) return error;
  if (!session.loader.empty()) {
    if (Error error = WriteBytes(dir, "loader.bin", session.loader)) return error;
  }
  // settings.bin is written only when the end frame named the last block as the settings block.
  if (session.settings) return WriteBytes(dir, "settings.bin", *session.settings);
  return Ok();
}

std::string SessionLogJson(const std::vector<LoaderSession>& sessions) {
  using Json = nlohmann::ordered_json;
  Json list = Json::array();
  for (const LoaderSession& s : sessions) {
    Json packets = Json::array();
    for (const PacketRecord& p : s.packets) {
      Json packet = {{"block", p.block}, {"kind", p.kind}, {"reply", p.reply}};
      // The "problem" key appears only on records that have one, which is the NAK cases.
      if (!p.problem.empty()) packet["problem"] = p.problem;
      packets.push_back(std::move(packet));
    }
    const std::string_view command = s.stream == LoaderStream::Firmware ? wire::kFirmwareCommand : wire::kSoundCommand;
    list.push_back({{"command", command},
                    {"header_length", s.header_length},
                    {"end_frame", s.end_frame_seen},
                    {"end_frame_matches", s.end_frame_matches},
                    {"closed", s.closed},
                    {"packets", std::move(packets)}});
  }
  // ordered_json keeps the keys in the order given, and the output is indented by 2 with a closing
  // newline.
  return Json{{"sessions", std::move(list)}}.dump(2) + "\n";
}

Error RecordSessionLog(const std::string& dir, const std::vector<LoaderSession>& sessions) {
  return WriteBytes(dir, "session.json", SessionLogJson(sessions));
}

}  // namespace quorvan::sim
