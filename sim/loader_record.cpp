#include "sim/loader_record.h"

#include <filesystem>
#include <fstream>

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
    if (!file) return MakeError(ErrorCode::Io, "write " + temporary);
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) return MakeError(ErrorCode::Io, "rename " + temporary, error.value());
  return Ok();
}

template <typename Bytes>
Error WriteBytes(const std::string& dir, const char* name, const Bytes& bytes) {
  return WriteFile(dir + "/" + name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

Error RecordSessionFiles(const std::string& dir, const LoaderSession& session) {
  if (!session.end_frame_seen) return Ok();
  if (session.stream == LoaderStream::Sound) return WriteBytes(dir, "sound.bin", session.sound);
  if (Error error = WriteBytes(dir, "firmware.bin", session.image)) return error;
  if (!session.loader.empty()) {
    if (Error error = WriteBytes(dir, "loader.bin", session.loader)) return error;
  }
  if (session.settings) return WriteBytes(dir, "settings.bin", *session.settings);
  return Ok();
}

std::string SessionLogJson(const std::vector<LoaderSession>& sessions) {
  std::string json = "{\"sessions\": [";
  for (size_t i = 0; i < sessions.size(); ++i) {
    const LoaderSession& s = sessions[i];
    json += i ? ",\n  {" : "\n  {";
    json += "\"command\": \"";
    json += s.stream == LoaderStream::Firmware ? "up" : "sd";
    json += "\", \"header_length\": " + std::to_string(s.header_length);
    json += ", \"end_frame\": " + std::string(s.end_frame_seen ? "true" : "false");
    json += ", \"end_frame_matches\": " + std::string(s.end_frame_matches ? "true" : "false");
    json += ", \"closed\": " + std::string(s.closed ? "true" : "false");
    json += ", \"packets\": [";
    for (size_t k = 0; k < s.packets.size(); ++k) {
      const PacketRecord& p = s.packets[k];
      json += k ? ",\n    " : "\n    ";
      json += "{\"block\": " + std::to_string(p.block) + ", \"kind\": \"" + p.kind +
              "\", \"reply\": \"" + p.reply + "\"";
      if (!p.problem.empty()) json += ", \"problem\": \"" + p.problem + "\"";
      json += "}";
    }
    json += "]}";
  }
  json += "]}\n";
  return json;
}

Error RecordSessionLog(const std::string& dir, const std::vector<LoaderSession>& sessions) {
  return WriteBytes(dir, "session.json", SessionLogJson(sessions));
}

}  // namespace quorvan::sim
