# The Windows build, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake)
# and tested under wine: the core, the Windows platform code and the tests
# that make sense there. No Qt and none of the Linux folders. Included by the
# top-level CMakeLists.txt in place of everything after the core.

if(QUORVAN_GUI)
  message(STATUS "Windows build: no Qt window (QUORVAN_GUI ignored)")
endif()

# Platform: the serial port, SetupAPI discovery, starting programs.
file(GLOB WIN32_PLATFORM_SOURCES CONFIGURE_DEPENDS comm/win32/*.cpp app/win32/*.cpp)
list(REMOVE_ITEM WIN32_PLATFORM_SOURCES ${OS_ERROR_SOURCE})  # in the core
add_library(quorvan_platform STATIC ${WIN32_PLATFORM_SOURCES})
# The wide (W) API throughout, and none of windows.h's min/max macros.
# Windows 7 is the oldest system served (CancelIoEx, SEE_MASK_NOASYNC).
target_compile_definitions(quorvan_platform PUBLIC
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(quorvan_platform PUBLIC quorvan_core setupapi shell32 ole32)

if(QUORVAN_TESTS)
  # Windows programs of this build run under wine, in a prefix of the build's
  # own (scripts/wine-run makes it when it is missing).
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_SOURCE_DIR}/scripts/wine-run --prefix ${CMAKE_BINARY_DIR}/wineprefix)
  endif()
  # GoogleTest built for the target from Debian's sources (package googletest).
  set(QUORVAN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for the target")
  if(NOT EXISTS ${QUORVAN_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${QUORVAN_GTEST_SOURCE}: install the package googletest")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUORVAN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
