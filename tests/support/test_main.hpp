#pragma once

#include <QCoreApplication>
#include <functional>
#include <memory>

namespace testsupport {

/// A test program that needs a QApplication sets this from a static
/// initialiser; otherwise main() makes a QCoreApplication.
using ApplicationFactory = std::function<std::unique_ptr<QCoreApplication>(int&, char**)>;
ApplicationFactory& applicationFactory();

}  // namespace testsupport
