/*
 * Hands the arguments after the program name to the image tool and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/ImageTool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return stb::imagetool::RunImageTool(args, std::cout, std::cerr);
}
