/*
 * Holds the main window's control table and tab order as constant arrays and hands them out as
 * spans. CLedrithDlg::BuildControls walks the table in order, turns each row's dialog-unit
 * rectangle into pixels and creates a widget of its kind. It then links the ids of the tab-order
 * array with setTabOrder. Rows with kNoId get no entry in the control map, so they can neither be
 * looked up by id nor tabbed to.
 */
#include "ui/ledrithdlg_layout.h"

namespace quorvan {

namespace {

using K = ControlKind;

// Row order is creation order, so later rows lie above earlier ones and the group boxes come first
// to sit under what they frame. For a List row, h is its height when dropped down. For example,
// 1045's 160 is stored as its dropped height, and FillList divides what lies below the closed
// field by one row's height to set how many items show.
constexpr ControlTemplate kControls[] = {
    {kNoId, K::GroupBox, "Информация о РД", 174, 6, 103, 72},
    {kNoId, K::GroupBox, "Статус", 5, 82, 278, 83},
    {kNoId, K::GroupBox, "", 5, 178, 278, 110},
    {kNoId, K::Picture, "", 9, 7, 158, 70},
    {kNoId, K::Label, "Модель:", 180, 18, 26, 8},
    {1082, K::InfoBox, "", 228, 16, 40, 11},
    {kNoId, K::Label, "Прошивка:", 180, 31, 38, 8},
    {1083, K::InfoBox, "", 228, 30, 40, 11},
    {kNoId, K::Label, "База РД:", 180, 46, 31, 12},
    {1084, K::InfoBox, "", 228, 45, 40, 11},
    {kNoId, K::Label, "Загрузчик:", 180, 61, 35, 14},
    {1085, K::InfoBox, "", 228, 60, 40, 11},
    {1003, K::StatusLog, "", 10, 91, 266, 69},
    {1038, K::CheckBox, "Настройка", 6, 170, 55, 10},
    {1066, K::Label, "ATO", 10, 189, 19, 8},
    {1045, K::List, "", 40, 186, 48, 160},
    {1067, K::Label, "Уровень", 10, 207, 26, 8},
    {1046, K::List, "", 40, 206, 48, 121},
    {1068, K::Label, "OSPD", 10, 231, 20, 8},
    {1048, K::List, "", 40, 228, 48, 98},
    {1069, K::Label, "Пояс", 10, 253, 19, 8},
    {1047, K::List, "", 40, 252, 48, 141},
    {1070, K::Label, "OSL", 10, 275, 15, 8},
    {1053, K::List, "", 40, 274, 48, 110},
    {1071, K::Label, "AMSPD", 100, 188, 26, 8},
    {1049, K::List, "", 130, 186, 48, 207},
    {1080, K::Label, "ATSPD", 100, 209, 24, 8},
    {1059, K::List, "", 130, 207, 48, 98},
    {1072, K::Label, "ACSPD", 100, 231, 24, 8},
    {1050, K::List, "", 130, 229, 48, 177},
    {1073, K::Label, "AOSPD", 100, 252, 24, 8},
    {1051, K::List, "", 130, 251, 48, 162},
    {1074, K::Label, "Часы", 100, 276, 18, 8},
    {1052, K::List, "", 130, 274, 48, 81},
    {1075, K::Label, "GPS", 190, 187, 15, 8},
    {1058, K::List, "", 230, 186, 48, 60},
    {1079, K::Label, "Стрелка", 190, 208, 31, 8},
    {1057, K::List, "", 230, 206, 48, 79},
    {1076, K::Label, "X диапазон", 190, 229, 46, 8},
    {1054, K::List, "", 230, 228, 48, 141},
    {1078, K::Label, "Ka диапазон", 190, 252, 47, 8},
    {1056, K::List, "", 230, 250, 48, 102},
    {1077, K::Label, "Ku диапазон", 190, 275, 50, 8},
    {1055, K::List, "", 230, 273, 48, 118},
    {1014, K::ProgressBar, "", 5, 295, 278, 14},
    {1012, K::PushButton, "Загрузка", 75, 314, 145, 15},
};

// Each id here needs a row with that id in kControls, because BuildControls fetches it with
// controls_.at, which throws for an absent id.
constexpr int kTabOrder[] = {1003, 1012, 1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052,
                             1053, 1054, 1055, 1056, 1057, 1058, 1059, 1082, 1083, 1084, 1085};

}  // namespace

// The spans view static arrays, so they stay valid for the whole run.
std::span<const ControlTemplate> MainDialogControls() { return kControls; }
std::span<const int> MainDialogTabOrder() { return kTabOrder; }

}  // namespace quorvan
