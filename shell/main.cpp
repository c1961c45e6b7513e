// The program's entry.
#include "shell/shell.h"

int main(int argc, char** argv) {
  return KorvelMain(argc, argv);
}
