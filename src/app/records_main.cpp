/*
 * Hands the arguments after the program name to the records tool and returns its status.
 */
#include <iostream>

#include "records/RecordsTool.h"

int main(int argc, char** argv) {
  return stb::records::RunRecordsTool(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                      std::cerr);
}
