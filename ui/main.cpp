// quorvan: the desktop application.

#include "ui/ledrithapp.h"

int main(int argc, char** argv) {
  quorvan::CLedrithApp app;
  return app.Run(argc, argv);
}
