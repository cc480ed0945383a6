#include "ui/win32/detector_link.h"

#include <windows.h>

#include "app/win32/driver_installer.h"
#include "platform/system.h"

namespace quorvan::win32 {

std::unique_ptr<SerialPort> MakeSerialPort() { return platform::ThisSystem().MakeSerialPort(); }

DriverStep InstalledDriverStep() {
  return {PresentDriverInstaller(), StartDriverInstaller, [](std::chrono::milliseconds pause) {
            // The pause is the whole point of the step: nothing else runs yet.
            Sleep(static_cast<DWORD>(pause.count()));
          }};
}

}  // namespace quorvan::win32
