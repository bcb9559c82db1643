#include <gtest/gtest.h>

#include <QApplication>

#include "ui/qt/QtApp.h"

// The window tests need an application on the main thread; without a
// display they run on the offscreen platform.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  stb::qt::PrepareApplication(app);
  return RUN_ALL_TESTS();
}
