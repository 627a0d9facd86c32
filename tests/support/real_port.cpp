/*
 * Opens a serial port for tests through the link layer's own calls in sequence, giving up before
 * any configuration if the port is absent or fails to open.
 */
#include "tests/support/real_port.hpp"

#include "link/receiver.hpp"
#include "link/serial_library.hpp"

namespace testsupport {

bool openRealPort(const QString& path) {
    using namespace comlink;
    // Detaches any device set earlier before the path is chosen.
    setDevice(nullptr);
    setDevicePath(path);
    if (ComPortPresent(PortIndex) != 1) return false;
    ComInit(PortIndex);
    if (!ComValid(PortIndex)) return false;
    ComSetState(PortIndex, 115200, 8, 1, 'N', 0);
    ComSetBufSize(PortIndex, 65536, 256);
    ComGetSetEventProc(PortIndex, OnPortEvent);
    ComBufClear(PortIndex, 0);
    ComBufClear(PortIndex, 1);
    return true;
}

}  // namespace testsupport
