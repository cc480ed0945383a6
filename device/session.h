#pragma once
// The state the main window keeps for the detector, shared by the opening
// sequence, the settings panel and the update job. One per window.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "comm/comm.h"
#include "comm/port_table.h"
#include "device/model.h"
#include "device/settings_block.h"

namespace quorvan {

// The port settings of the main window (port number and speed).
struct PortSettings {
  int32_t port = 0;
  int32_t speed = 0;
};

struct DetectorSession {
  DetectorSession(CComm& comm_, PortTable& ports_) : comm(comm_), ports(ports_) {}

  CComm& comm;
  PortTable& ports;
  PortSettings port_settings;
  std::atomic<int32_t> connected{0};
  std::atomic<int32_t> DetectorPort{0};
  ModelInfo model;  // written once by the opening sequence, read-only after

  // DeviceSettings and ApplySettings: the GUI thread edits them, the update
  // job takes a snapshot when it builds the settings packet.
  SettingsSnapshot Settings() const {
    std::lock_guard lock(settings_mutex);
    return settings;
  }
  void SetSettings(const SettingsSnapshot& s) {
    std::lock_guard lock(settings_mutex);
    settings = s;
  }
  template <typename F>
  void EditSettings(F&& edit) {
    std::lock_guard lock(settings_mutex);
    edit(settings);
  }

  // The status log's last line is still the one the opening sequence added
  // ("   " or "Old Boot"): the download click deletes that line and no other.
  // The opening sequence marks it; whoever adds a line after it (a front end
  // telling of a lost device, say) calls LogLineAdded() first.
  void MarkOpeningLineLast() { opening_line_last.store(true); }
  void LogLineAdded() { opening_line_last.store(false); }
  // True once, when the opening's line was still last.
  bool TakeOpeningLine() { return opening_line_last.exchange(false); }

  // The name of the file the running job is working on.
  std::string CurrentFile() const {
    std::lock_guard lock(settings_mutex);
    return current_file;
  }
  void SetCurrentFile(std::string name) {
    std::lock_guard lock(settings_mutex);
    current_file = std::move(name);
  }

 private:
  mutable std::mutex settings_mutex;
  std::atomic<bool> opening_line_last{false};
  SettingsSnapshot settings;
  std::string current_file;
};

}  // namespace quorvan
