// quorvan: the desktop application.

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ui/display_check.h"
#include "ui/ledrithdlg.h"
#include "ui/small_dialogs.h"

int main(int argc, char** argv) {
  if (auto message = quorvan::MissingDisplayMessage([](const char* name) { return std::getenv(name); })) {
    std::fputs(message->c_str(), stderr);
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("quorvan");
  QApplication::setWindowIcon(quorvan::ApplicationIcon());

  quorvan::CLedrithDlg dialog;
  dialog.AddAboutEntry("Quorvan 정보(&A)...");
  dialog.SetupProgressBar(quorvan::ProgressBarSetup{});
  dialog.PrepareWindow();
  for (int id = quorvan::kIdInfoModel; id <= quorvan::kIdInfoLoader; ++id) dialog.InsertInfo(id, "xxxxxxxxxxxxx");
  dialog.DisableInfoBoxes();
  dialog.exec();
  return 0;
}
