#pragma once
// The texts the windows show that no core table holds (captions, button
// labels, the folder dialog's caption, the About box, quorvan's --help and
// the words of its start-up errors), in one table. Byte for byte what users
// know. A "{name}" slot is filled in where the text is shown (FillSlots).
// The controls of the main window keep their labels in the dialog template
// (ui/ledrithdlg_layout.cpp, res/win32/quorvan.rc).

#include <string_view>

#include "comm/messages.h"

namespace quorvan::ui_messages {

using quorvan::FillSlots;

// --- The main window ---

inline constexpr std::string_view kMainDialogCaption = "Karnelle N30 Vex Firmware Updater";
// String resource 101, the system menu's About entry.
inline constexpr std::string_view kAboutEntryText = "Quorvan 정보(&A)...";

// --- The short dialogs ---

inline constexpr std::string_view kAboutCaption = "About Quorvan";
inline constexpr std::string_view kAboutVersion = "Quorvan Version 0.1c";
inline constexpr std::string_view kAboutMaker = "Copyright (C) Quorvan authors";
inline constexpr std::string_view kAboutOk = "확인";
inline constexpr std::string_view kNameCaption = "STATUS";
inline constexpr std::string_view kNameText = "Загрузка OK!!!";
inline constexpr std::string_view kOkText = "OK";
inline constexpr std::string_view kUpdateFolderDialogCaption =
    "Выберите папку с файлами обновления (VRGpsFW.bin, VRGpsBOOT.bin, VRSound.bin)";

// --- quorvan --help ---

inline constexpr std::string_view kAppDescription =
    "Updates the firmware and changes the settings of a GPS radar detector.\n"
    "The update files VRGpsFW.bin, VRGpsBOOT.bin and VRSound.bin are read from FOLDER when it is\n"
    "given, else from the current folder. Without FOLDER, and with none of the files in the\n"
    "current folder, a dialog asks for the folder that holds them.";
inline constexpr std::string_view kPortOptionHelp = "Use the detector on PATH instead of looking for it.";
inline constexpr std::string_view kHelpOptionHelp = "Show this help.";
inline constexpr std::string_view kVersionOptionHelp = "Show the program's name and version.";
inline constexpr std::string_view kFolderArgumentHelp = "The folder that holds the update files.";

// --- What stops quorvan from starting ---

inline constexpr std::string_view kPortTwice = "--port is given more than once";
inline constexpr std::string_view kPortNeedsPath = "--port needs a PATH";
// "{count}": how many were given.
inline constexpr std::string_view kOneFolderAtMost = "one FOLDER at most, got {count} arguments";
inline constexpr std::string_view kFolderArgumentEmpty = "the FOLDER name is empty";
inline constexpr std::string_view kFolderNameEmpty = "the folder name is empty";
// "{error}": what the system said.
inline constexpr std::string_view kFolderError = "folder \"{folder}\": {error}";
inline constexpr std::string_view kNotAFolder = "\"{folder}\" is not a folder";
inline constexpr std::string_view kNoDisplay =
    "quorvan: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
    "Start it from a desktop session, or use quorvan-cli, which does the same jobs in a terminal.\n";

}  // namespace quorvan::ui_messages
