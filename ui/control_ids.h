#pragma once
// Control ids of the main window, the names both windows give their
// controls (the Windows window's resource ids in ui/win32/resource.h are the
// same numbers). The settings lists keep the ids the settings table names
// them by.

#include "device/settings.h"

namespace quorvan {

enum ControlId : int {
  kIdStatusLog = 1003,
  kIdDownloadButton = 1012,
  kIdProgressBar = 1014,
  kIdSettingsCheck = 1038,
  kIdInfoModel = 1082,
  kIdInfoFirmware = 1083,
  kIdInfoDatabase = 1084,
  kIdInfoLoader = 1085,
  kIdFirstList = kFirstSettingList,  // settings lists 1045..1059
  kIdLastList = kLastSettingList,
};

}  // namespace quorvan
