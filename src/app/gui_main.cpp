#include <iostream>

#include "app/BuildConfig.h"
#include "ui/qt/QtApp.h"

int main(int argc, char** argv) {
  return stb::qt::RunGuiProgram(
      argc, argv, stb::EditionConfig{stb::build::kEdition, stb::build::kNormalUserBuild}, std::cout,
      std::cerr);
}
