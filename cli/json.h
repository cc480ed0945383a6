#pragma once
// A tiny JSON writer for quorvan-cli's --json output: one object per line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::cli {

// Quoted and escaped; control characters as \u00XX. Input is UTF-8 and
// passes through unchanged otherwise.
std::string JsonString(std::string_view text);

// Builds {"key":value,...} in insertion order.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view value);
  JsonObject& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  JsonObject& Add(std::string_view key, int64_t value);
  JsonObject& Add(std::string_view key, bool value);
  JsonObject& Add(std::string_view key, const std::vector<int>& values);
  JsonObject& Add(std::string_view key, const std::vector<std::string>& values);
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  std::string Str() const { return "{" + body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

}  // namespace quorvan::cli
