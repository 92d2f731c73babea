#include <iostream>

#include "tools/ztrx/command.h"

int main(int argc, char** argv) {
  ztrx::cli::Arguments args(argv + 1, argv + argc);
  return ztrx::cli::Run(args, std::cout, std::cerr);
}
