/*
 * Tests the per-model warning dialog table. For codes 1 to 5, CheckDialogFor and MismatchDialogFor
 * each give a dialog with the listed resource id, class name and caption, with two and three
 * lines, and DialogFor reaches the same objects by kind and code. Codes 0, 6 and 255 have none. A
 * second test pins exact texts and layout for a few entries.
 */
#include <gtest/gtest.h>

#include "device/warnings.h"

namespace quorvan {
namespace {

TEST(Warnings, OneCheckAndOneMismatchDialogPerModel) {
  struct Row {
    uint8_t code;
    int check;
    const char* check_class;
    const char* check_caption;
    int mismatch;
    const char* mismatch_caption;
  };
  const Row rows[] = {
      {1, 165, "CCheckK310", "Внимание!", 170, "Внимание!"},
      {2, 167, "CCheckK410", "STATUS", 173, "STATUS"},
      {3, 164, "CCheckK510", "STATUS", 169, "STATUS"},
      {4, 166, "CCheckN30Vex", "STATUS", 171, "STATUS"},
      {5, 168, "CCheckN40Vex", "STATUS", 172, "STATUS"},
  };
  for (const Row& row : rows) {
    const WarningDialog* check = CheckDialogFor(row.code);
    const WarningDialog* mismatch = MismatchDialogFor(row.code);
    ASSERT_NE(check, nullptr);
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(check->resource_id, row.check);
    EXPECT_EQ(check->class_name, row.check_class);
    EXPECT_EQ(check->caption, row.check_caption);
    EXPECT_EQ(check->lines.size(), 2u);
    EXPECT_EQ(mismatch->resource_id, row.mismatch);
    EXPECT_EQ(mismatch->caption, row.mismatch_caption);
    EXPECT_EQ(mismatch->lines.size(), 3u);
    // Only the first ten characters are compared: every mismatch class name shares this prefix.
    EXPECT_EQ(mismatch->class_name.substr(0, 10), "CDifferent");
    // Which warning, as the views are told it, is the same dialog.
    EXPECT_EQ(DialogFor({WarningKind::Check, row.code}), check);
    EXPECT_EQ(DialogFor({WarningKind::Mismatch, row.code}), mismatch);
  }
  // 0 and 6 lie just outside the codes listed above and 255 at the top of uint8_t; all three
  // lookups give null for each.
  for (uint8_t code : {0, 6, 255}) {
    EXPECT_EQ(CheckDialogFor(code), nullptr);
    EXPECT_EQ(MismatchDialogFor(code), nullptr);
    EXPECT_EQ(DialogFor({WarningKind::Check, code}), nullptr);
    EXPECT_EQ(DialogFor({WarningKind::Mismatch, code}), nullptr);
  }
}

TEST(Warnings, TextsAndLayoutAsShown) {
  const WarningDialog& k310 = *CheckDialogFor(1);
  EXPECT_EQ(k310.lines[0], "Вы пытаетесь установить прошивку для Karnelle N30 Vex.");
  EXPECT_EQ(k310.lines[1], "Убедитесь, что модель Вашего радар-детектора - N30 Vex.");
  EXPECT_TRUE(k310.centred);
  EXPECT_EQ(k310.width, 226);
  EXPECT_EQ(k310.height, 46);
  EXPECT_EQ(k310.font_points, 12);

  const WarningDialog& k510 = *MismatchDialogFor(3);
  EXPECT_EQ(k510.lines[0], "This model is different.");
  EXPECT_EQ(k510.lines[2], "Please check it again. RD is a K-510LX?");
  // Unlike the check dialog for code 1, this mismatch dialog is not centred and uses a larger
  // font.
  EXPECT_FALSE(k510.centred);
  EXPECT_EQ(k510.font_points, 22);
  EXPECT_EQ(k510.height, 56);

  EXPECT_EQ(MismatchDialogFor(1)->lines[0], "В детектор будет загружена прошивка для Karnelle N-30 Vex");
  EXPECT_EQ(MismatchDialogFor(2)->lines[1], "Подключен радар-детектор другой модели.");
  EXPECT_EQ(MismatchDialogFor(2)->width, 204);
}

}  // namespace
}  // namespace quorvan
