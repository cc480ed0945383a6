# The Windows build, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake)
# and tested under wine: the core, the Windows platform code and the tests
# that make sense there. No Qt and none of the Linux folders. Included by the
# top-level CMakeLists.txt in place of everything after the core.

if(QUORVAN_GUI)
  message(STATUS "Windows build: no Qt window (QUORVAN_GUI ignored)")
endif()

# Into the core, which names only their headers: the one function that turns
# the system's error codes into the core's errors, and what a file is beyond
# what the standard library can say.
target_sources(quorvan_comm PRIVATE comm/win32/win32_error.cpp)
target_sources(quorvan_update PRIVATE update/win32/file_identity.cpp)

# Platform: the system seam (platform/system.h) and what implements it here.
add_library(quorvan_platform STATIC
  # The seam; the console: its control events as the stop signals, its
  # arguments and code pages.
  platform/win32/win32_system.cpp platform/win32/console.cpp
  # The serial port, and UTF-16 text.
  comm/win32/win32_serial_port.cpp comm/win32/wide_text.cpp
  # The detectors present, from SetupAPI.
  comm/win32/setupapi_devices.cpp
  # Starting programs: the driver installer and the sound tool.
  app/win32/programs.cpp app/win32/driver_installer.cpp app/win32/sound_tool.cpp
  # Files.
  platform/win32/files.cpp)
quorvan_include_root(quorvan_platform platform)
# The wide (W) API throughout, and none of windows.h's min/max macros.
# Windows 7 is the oldest system served (CancelIoEx, SEE_MASK_NOASYNC).
target_compile_definitions(quorvan_platform PUBLIC
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(quorvan_platform PUBLIC quorvan_core setupapi cfgmgr32 shell32 ole32 winmm)
quorvan_system_folders_listed(comm/win32 app/win32 platform/win32 update/win32)

# Kept libraries, header-only: command lines (CLI11) and JSON (nlohmann-json),
# from the build machine's Debian packages. The cross build looks for
# packages under the target's root only, so they are named here: a folder of
# the build with a link to each library's own header folder, and nothing
# else of the machine's /usr/include.
set(KEPT_HEADERS ${CMAKE_BINARY_DIR}/kept-headers)
foreach(folder CLI nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "No /usr/include/${folder}: install libcli11-dev and nlohmann-json3-dev")
  endif()
  if(NOT IS_SYMLINK ${KEPT_HEADERS}/${folder})
    file(MAKE_DIRECTORY ${KEPT_HEADERS})
    file(CREATE_LINK /usr/include/${folder} ${KEPT_HEADERS}/${folder} SYMBOLIC)
  endif()
endforeach()
add_library(quorvan_kept_headers INTERFACE)
target_include_directories(quorvan_kept_headers SYSTEM INTERFACE ${KEPT_HEADERS})
add_library(CLI11::CLI11 ALIAS quorvan_kept_headers)
add_library(nlohmann_json::nlohmann_json ALIAS quorvan_kept_headers)

# Command-line tool: the same sources as on Linux.
file(GLOB CLI_SOURCES CONFIGURE_DEPENDS cli/*.cpp)
list(REMOVE_ITEM CLI_SOURCES ${CMAKE_SOURCE_DIR}/cli/main.cpp)
add_library(quorvan_cli_lib STATIC ${CLI_SOURCES})
quorvan_include_root(quorvan_cli_lib cli)
target_link_libraries(quorvan_cli_lib PUBLIC quorvan_core quorvan_platform CLI11::CLI11 nlohmann_json::nlohmann_json
                      PRIVATE quorvan_version)
add_executable(quorvan-cli cli/main.cpp)
target_link_libraries(quorvan-cli PRIVATE quorvan_cli_lib)

# The zip for Windows users (scripts/package --windows): the tool and the
# window, stripped of their debugging information, and a README, in a folder
# of their own.
set(QUORVAN_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/quorvan-cli-${PROJECT_VERSION}-windows-x64.zip)
set(zip_stage ${CMAKE_BINARY_DIR}/zip-stage)
add_custom_command(OUTPUT ${QUORVAN_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zip_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_stage}/quorvan-cli
  COMMAND ${CMAKE_STRIP} -o ${zip_stage}/quorvan-cli/quorvan-cli.exe $<TARGET_FILE:quorvan-cli>
  COMMAND ${CMAKE_STRIP} -o ${zip_stage}/quorvan-cli/quorvan.exe $<TARGET_FILE:quorvan>
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${zip_stage}/quorvan-cli/
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QUORVAN_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${zip_stage} ${CMAKE_COMMAND} -E tar cf ${QUORVAN_WINDOWS_ZIP} --format=zip quorvan-cli
  DEPENDS quorvan-cli quorvan ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt
  VERBATIM)
add_custom_target(windows-zip ALL DEPENDS ${QUORVAN_WINDOWS_ZIP})

# Speed figures under wine (bench/windows/run_figures.sh runs them).
if(QUORVAN_BENCH)
  add_executable(wine_figures bench/windows/wine_figures.cpp)
  target_include_directories(wine_figures PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(wine_figures PRIVATE quorvan_platform)
endif()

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

# quorvan.exe: the main window as a native dialog, on the same controller as
# the Qt window. The dialog templates, the icon and the picture are resources
# (res/win32/quorvan.rc, UTF-8), compiled into every program that shows them.
enable_language(RC)
set(QUORVAN_WIN32_RESOURCES ${CMAKE_SOURCE_DIR}/res/win32/quorvan.rc)
set_source_files_properties(${QUORVAN_WIN32_RESOURCES} PROPERTIES
  COMPILE_OPTIONS "-c;65001"
  OBJECT_DEPENDS "${CMAKE_SOURCE_DIR}/ui/win32/resource.h;${CMAKE_SOURCE_DIR}/res/win32/quorvan.ico;${CMAKE_SOURCE_DIR}/res/win32/product.bmp")
file(GLOB WIN32_UI_SOURCES CONFIGURE_DEPENDS ui/win32/*.cpp)
list(REMOVE_ITEM WIN32_UI_SOURCES ${CMAKE_SOURCE_DIR}/ui/win32/main.cpp)
# The gradient bar's arithmetic is the Qt window's, free of Qt.
add_library(quorvan_win32_ui STATIC ${WIN32_UI_SOURCES} ui/gradient_render.cpp)
target_include_directories(quorvan_win32_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(quorvan_win32_ui PUBLIC quorvan_platform comctl32 gdi32 user32 shell32)
add_executable(quorvan WIN32 ui/win32/main.cpp ${QUORVAN_WIN32_RESOURCES})
target_include_directories(quorvan PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(quorvan PRIVATE quorvan_win32_ui quorvan_version)

# The window's speed figures (bench/windows/run_figures.sh runs them).
if(QUORVAN_BENCH)
  add_executable(window_figures bench/windows/window_figures.cpp ${QUORVAN_WIN32_RESOURCES})
  target_include_directories(window_figures PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(window_figures PRIVATE quorvan_win32_ui)
endif()

if(QUORVAN_TESTS)
  # The window under wine, on a display of its own, in a prefix of its own
  # (tests/windows/on_display.sh says why).
  set(display_prefix ${CMAKE_BINARY_DIR}/wineprefix-display)
  set(on_display bash ${CMAKE_SOURCE_DIR}/tests/windows/on_display.sh ${display_prefix} --)
  set(wine_run ${CMAKE_SOURCE_DIR}/scripts/wine-run --prefix ${display_prefix})
  # The layout table of the Qt window (plain data) is what the template is
  # checked against.
  add_executable(main_window_test tests/windows/ui/main_window_test.cpp ui/ledrithdlg_layout.cpp
                 ${QUORVAN_WIN32_RESOURCES})
  target_include_directories(main_window_test PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(main_window_test PRIVATE quorvan_win32_ui quorvan_sim_core gtest_main)
  target_compile_options(main_window_test PRIVATE -O0)  # test code, as every test
  add_test(NAME windows.main_window COMMAND ${on_display} ${wine_run} $<TARGET_FILE:main_window_test>)
  # One display and one prefix: the window's tests take turns.
  set_tests_properties(windows.main_window PROPERTIES LABELS windows TIMEOUT 180 RESOURCE_LOCK wine_display)
  # The window's start-up with a stand-in system and record_start.exe as the
  # driver installer: no display needed.
  add_executable(window_startup_test tests/windows/ui/window_startup_test.cpp ${QUORVAN_WIN32_RESOURCES})
  target_include_directories(window_startup_test PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(window_startup_test PRIVATE quorvan_win32_ui gtest_main)
  target_compile_options(window_startup_test PRIVATE -O0)  # test code, as every test
  add_dependencies(window_startup_test record_start)
  add_test(NAME windows.window_startup COMMAND window_startup_test)
  set_tests_properties(windows.window_startup PROPERTIES LABELS windows TIMEOUT 120)
  # Against quorvan-sim through a COM port of the prefix; skipped without a
  # simulator for this machine. What the simulator receives is recorded where
  # the test (through wine's drive Z:) reads it.
  set(main_window_record ${CMAKE_BINARY_DIR}/main_window_sim_record)
  file(MAKE_DIRECTORY ${main_window_record})
  add_test(NAME windows.main_window_sim
    COMMAND ${on_display} bash ${CMAKE_SOURCE_DIR}/tests/windows/with_sim.sh "${QUORVAN_NATIVE_SIM}"
            ${display_prefix} 35 --firmware FW1.2.34 --database DB000456 --loader BL0007.1
            --record ${main_window_record}
            -- env QUORVAN_TEST_RECORD=Z:${main_window_record}
            ${wine_run} $<TARGET_FILE:main_window_test> --gtest_filter=MainWindowWithSim.*)
  set_tests_properties(windows.main_window_sim PROPERTIES LABELS windows TIMEOUT 180 SKIP_RETURN_CODE 77
                       RESOURCE_LOCK wine_display)
  # quorvan.exe itself, started with --port against quorvan-sim.
  add_executable(window_program_test tests/windows/ui/window_program_test.cpp)
  target_include_directories(window_program_test PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(window_program_test PRIVATE quorvan_platform gtest_main)
  target_compile_options(window_program_test PRIVATE -O0)  # test code, as every test
  add_dependencies(window_program_test quorvan)
  add_test(NAME windows.window_program
    COMMAND ${on_display} bash ${CMAKE_SOURCE_DIR}/tests/windows/with_sim.sh "${QUORVAN_NATIVE_SIM}"
            ${display_prefix} 36 --firmware FW1.2.34 --database DB000456 --loader BL0007.1
            -- ${wine_run} $<TARGET_FILE:window_program_test>)
  set_tests_properties(windows.window_program PROPERTIES LABELS windows TIMEOUT 180 SKIP_RETURN_CODE 77
                       RESOURCE_LOCK wine_display)
endif()
