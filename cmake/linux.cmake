# Linux: every file of this system's own, and what it links. Included by the
# top-level CMakeLists.txt after the core; cmake/windows.cmake is the same
# for Windows, and a new system gets a file of its own beside them (the
# README's "Porting to another system" says what each file is for).

# Into the core, which names only their headers: the one function that turns
# the system's error codes into the core's errors, and what a file is beyond
# what the standard library can say.
target_sources(quorvan_comm PRIVATE comm/posix/errno_error.cpp)
target_sources(quorvan_update PRIVATE update/posix/file_identity.cpp)

# Platform: the system seam (platform/system.h) and what implements it here.
# The front ends (cli/, ui/) name only the seam.
add_library(quorvan_platform STATIC
  # The seam, and the wait for a detector on udev's events.
  platform/linux/linux_system.cpp platform/linux/detector_watch.cpp
  # The serial port (POSIX), with this system's speed and parity codes.
  comm/posix/posix_serial_port.cpp comm/posix/accounts.cpp comm/linux/line_codes.cpp
  # The detectors present, from sysfs.
  comm/linux/sysfs.cpp comm/linux/sysfs_devices.cpp
  # What the doctor reads of the system.
  app/linux/doctor_probe.cpp
  # Starting the sound tool.
  app/posix/sound_tool.cpp app/linux/running_program.cpp
  # Files, the terminal and the stop signals (POSIX).
  platform/posix/files.cpp platform/posix/terminal.cpp platform/posix/stop_signals.cpp
  # The self-pipe that the serial port's waits and the stop signals wake by.
  comm/posix/self_pipe.cpp)
quorvan_include_root(quorvan_platform platform)
target_link_libraries(quorvan_platform PUBLIC quorvan_core)
# Device arrival comes from udev's events (libudev), as it comes to every
# well-kept serial library on Linux.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(quorvan_platform PRIVATE PkgConfig::LIBUDEV)
quorvan_system_folders_listed(comm/posix comm/linux app/posix app/linux platform/posix platform/linux update/posix)
