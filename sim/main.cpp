/*
 * Passes the arguments after the program name to RunSimulator, returning its status.
 */
#include <string>
#include <vector>

#include "sim/run.h"

int main(int argc, char** argv) {
  return quorvan::sim::RunSimulator(std::vector<std::string>(argv + 1, argv + argc));
}
