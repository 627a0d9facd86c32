/*
 * Checks the port index, then forwards each operation to the device installed at that moment. A
 * wrong index never reaches the device and gives -1, 0, false or NotFound, depending on the return
 * type. The clock reading at the end takes no port.
 */
#include "link/serial_library.hpp"

#include "platform/clock.hpp"

namespace comlink {

// Every operation names a port; only index 0 exists.

std::int16_t ComPortPresent(int port) {
    return port == PortIndex && device().present() ? 1 : 0;
}

std::int32_t ComInit(int port) {
    if (port != PortIndex) return -1;
    device().init();
    // init() returns nothing, so success is read back through valid(); after a failure
    // ComOpenFailure gives the cause.
    return device().valid() ? 0 : -1;
}

bool ComValid(int port) {
    return port == PortIndex && device().valid();
}

OpenFailure ComOpenFailure(int port) {
    return port == PortIndex ? device().openFailure() : OpenFailure::NotFound;
}

std::int32_t ComSetState(int port, std::uint32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
                         char parity, std::uint8_t handshake) {
    if (port != PortIndex) return -1;
    device().setState(baud, dataBits, stopBits, parity, handshake);
    // Says only that the index was right: setState reports nothing back.
    return 0;
}

std::int32_t ComSetBufSize(int port, std::uint32_t rxSize, std::uint32_t txSize) {
    if (port != PortIndex) return -1;
    device().setBufSize(rxSize, txSize);
    return 0;
}

std::int32_t ComGetSetEventProc(int port, ComEventProc proc) {
    if (port != PortIndex) return -1;
    device().setEventProc(proc);
    return 0;
}

std::int32_t ComBufClear(int port, int selector) {
    if (port != PortIndex) return -1;
    device().bufClear(selector);
    return 0;
}

std::uint32_t ComBufCount(int port, int selector) {
    return port == PortIndex ? device().bufCount(selector) : 0;
}

bool ComRead(int port, std::uint8_t* byte) {
    // The null test must stay ahead of read(), which receives the dereferenced pointer.
    return port == PortIndex && byte != nullptr && device().read(*byte);
}

std::size_t ComReadBlock(int port, std::span<std::uint8_t> bytes) {
    return port == PortIndex ? device().readBlock(bytes) : 0;
}

bool ComWrite(int port, std::uint8_t byte) {
    return port == PortIndex && device().write(byte);
}

std::int32_t ComReset(int port) {
    if (port != PortIndex) return -1;
    device().reset();
    return 0;
}

std::uint32_t ComGetSysTime() {
    // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x00000010 is 32 ms, which
    // WaitForReply relies on.
    return platform::clock().sysTime();
}

}  // namespace comlink
