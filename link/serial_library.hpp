#pragma once

// The serial-port library layer: twelve operations on port index 0, which every
// message calls COM1. Port index 0 is the device set with comlink::setDevicePath;
// any other index names no port.

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/serial_device.hpp"

namespace comlink {

constexpr int PortIndex = 0;

/// 1 when the device path exists and is a character device, else 0.
std::int16_t ComPortPresent(int port);
/// Opens the port (closing it first when it is open).
std::int32_t ComInit(int port);
/// True while the port is open.
bool ComValid(int port);
/// Why the last ComInit left the port closed.
OpenFailure ComOpenFailure(int port);
/// Line settings: baud rate, data bits, stop bits, parity character, handshake.
std::int32_t ComSetState(int port, std::uint32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
                         char parity, std::uint8_t handshake);
/// Sizes the layer's receive and send buffers.
std::int32_t ComSetBufSize(int port, std::uint32_t rxSize, std::uint32_t txSize);
/// Registers the event procedure.
std::int32_t ComGetSetEventProc(int port, ComEventProc proc);
/// Selector 0 empties the receive side, selector 1 the send side.
std::int32_t ComBufClear(int port, int selector);
/// Received bytes waiting (selector 0).
std::uint32_t ComBufCount(int port, int selector);
/// Takes one received byte; false when none could be read.
bool ComRead(int port, std::uint8_t* byte);
/// As many ComRead attempts as the span has bytes, in one call: the bytes
/// read fill it from its start; returns how many were read.
std::size_t ComReadBlock(int port, std::span<std::uint8_t> bytes);
/// Hands one byte to the port; false when it was not accepted.
bool ComWrite(int port, std::uint8_t byte);
/// Closes the port.
std::int32_t ComReset(int port);
/// 32-bit millisecond clock; only differences modulo 2^32 are meaningful.
std::uint32_t ComGetSysTime();

}  // namespace comlink
