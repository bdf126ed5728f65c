/*
 * Hands the command line to run() and exits with its result.
 */
#include "tray/run.h"

int main(int argc, char** argv) {
  return shiye::desktop::run(argc, argv);
}
