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
  SettingsSnapshot settings;
  std::string current_file;
};

}  // namespace quorvan
