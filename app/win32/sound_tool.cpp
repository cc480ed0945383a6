/*
 * Finds and starts the sound tool on Windows: candidate paths are built as folder plus name and
 * accepted only when they name an existing file, not a folder, and a found tool is started shown
 * through the shell's "open" verb.
 */
#include "app/sound_tool.h"

#include <windows.h>

#include "app/startup.h"
#include "app/win32/programs.h"
#include "comm/win32/wide_text.h"

namespace quorvan {

std::optional<std::string> ExecutableIn(const std::string& folder, const std::string& name) {
  // Also guards path.back() below, which an empty string would not allow.
  if (folder.empty()) return std::nullopt;
  std::string path = folder;
  // Adds a separator only when one is missing, so "C:\Tools" and "C:\Tools\" both give
  // "C:\Tools\VRSound.exe".
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += name;
  const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return path;
}

std::string RunningProgramFolder() { return ProgramFolder(RunningExecutablePath()); }

std::string CurrentFolder() {
  // With a zero-size buffer the call returns the size needed, counting the terminating null.
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring buffer(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
  // A length not below the buffer size means the folder grew between the two calls.
  if (length == 0 || length >= needed) return {};
  buffer.resize(length);
  return Utf8FromWide(buffer);
}

SoundToolStart StartSoundTool(const std::string& current_folder, const std::string& program_folder) {
  SoundToolStart result;
  const std::optional<std::string> path = FindSoundTool(current_folder, program_folder);
  // No tool found leaves started false with no error.
  if (!path) return result;
  result.path = *path;
  result.error = ShellStart({result.path, L"open", "", SW_SHOW});
  result.started = result.error.ok();
  return result;
}

}  // namespace quorvan
