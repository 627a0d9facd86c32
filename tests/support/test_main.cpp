// main() for the test programs: a QCoreApplication (or QApplication where the
// program links Qt Widgets and asks for it) exists before the first test, as
// the real program has one before any sequence runs.
#include "tests/support/test_main.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace testsupport {
ApplicationFactory& applicationFactory() {
    static ApplicationFactory factory;
    return factory;
}
}  // namespace testsupport

int main(int argc, char** argv) {
    // Test discovery runs the programs at build time without CTest's
    // environment; no test needs a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    auto& factory = testsupport::applicationFactory();
    std::unique_ptr<QCoreApplication> app =
        factory ? factory(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
