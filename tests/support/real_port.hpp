#pragma once

#include <QString>

namespace testsupport {

/// Opens the real serial device on path the way Open Communication does:
/// present, open, 115200 8N1 without handshake, the layer's buffers, the
/// receive event procedure, both buffers emptied. Returns whether the port is
/// open (the result of ComValid).
bool openRealPort(const QString& path);

}  // namespace testsupport
