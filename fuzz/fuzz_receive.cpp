// The receive path under arbitrary line bytes: they arrive through the
// scripted serial device in pieces of any size, with a miscounted or failing
// read now and then, and reach the event procedure from the fake message pump.
// Whatever the boundaries, the receive buffer must hold exactly what the
// de-stuffing rule makes of the whole stream, stored from any start count
// (wrapping at 65,536 included). Then every reply reader runs on copies taken
// at the read offset and at a fuzzed index (beyond the buffer included), of
// every reply size (read by its own reader) and of a fuzzed size (read by
// all of them), and must read what the bytes say or nothing when the copy is
// too short.
//
// Input: bytes 0-1 the starting RxCount, 2-3 the starting RxOffset (little
// endian), 4-6 an extra copy index, 7-8 an extra copy size, then pieces:
// a length byte, a control byte, that many line bytes. Control bits 0-1: 0 the
// device reports its true count, 1 it reports 0, 2 it reports (control >> 2)
// bytes too many, 3 the read (control >> 2) % 16 of the event fails.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "link/receiver.hpp"
#include "measurement/measurement.hpp"
#include "protocol/protocol.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::size_t kBufferSize = 65536;

/// The buffer as the de-stuffing rule fills it: DLE DLE is one DLE, DLE STX and
/// DLE ETX stay as they are, DLE before any other byte drops both, and a DLE
/// at the end of a piece waits for the next byte.
struct ReceiveModel {
    std::array<std::uint8_t, kBufferSize> data{};
    std::size_t next = 0;
    bool dlePending = false;

    void store(std::uint8_t byte) {
        data[next] = byte;
        next = (next + 1) % kBufferSize;
    }
    void take(std::uint8_t byte) {
        if (dlePending) {
            dlePending = false;
            if (byte == kDle) {
                store(kDle);
            } else if (byte == kStx || byte == kEtx) {
                store(kDle);
                store(byte);
            }
        } else if (byte == kDle) {
            dlePending = true;
        } else {
            store(byte);
        }
    }
};

ReceiveModel g_model;

std::uint32_t u16be(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
std::uint32_t u32be(std::span<const std::uint8_t> b, std::size_t at) {
    return (u16be(b, at) << 16) | u16be(b, at + 2);
}

/// The readers on one copy: a value exactly when the copy is long enough, and
/// then the bytes at the documented offsets. `all` runs every reader, else only
/// the one whose reply has the copy's size.
void checkReaders(std::span<const std::uint8_t> copy, bool all) {
    const auto runs = [&](std::size_t replySize) { return all || copy.size() == replySize; };
    if (runs(protocol::IdentificationReplySize)) {
        const auto serial = protocol::ReadSerialNumber(copy);
        FUZZ_CHECK(serial.has_value() == (copy.size() >= protocol::IdentificationReplySize));
        if (serial) {
            std::string expected;
            for (std::size_t i = 22; i < 31 && copy[i] != 0; ++i) {
                expected.push_back(static_cast<char>(copy[i]));
            }
            FUZZ_CHECK(*serial == expected);
        }
    }
    if (runs(protocol::ConfigurationReplySize)) {
        const auto coef = protocol::ReadWavelengthCoefficients(copy);
        FUZZ_CHECK(coef.has_value() == (copy.size() >= protocol::ConfigurationReplySize));
        if (coef) {
            for (std::size_t k = 0; k < coef->size(); ++k) {
                FUZZ_CHECK(std::bit_cast<std::uint32_t>((*coef)[k]) == u32be(copy, 81 + 4 * k));
            }
        }
    }
    if (runs(protocol::MeasurementDataSize)) {
        const auto data = protocol::ReadMeasurementData(copy);
        FUZZ_CHECK(data.has_value() == (copy.size() >= protocol::MeasurementDataSize));
        if (data) {
            FUZZ_CHECK(data->timestamp == u32be(copy, 10));
            for (std::size_t i = 0; i < data->counts.size(); ++i) {
                FUZZ_CHECK(data->counts[i] == u16be(copy, 50 + 2 * i));
            }
        }
    }
    if (runs(protocol::AveragedDataSize)) {
        const auto averaged = protocol::ReadAveragedData(copy);
        FUZZ_CHECK(averaged.has_value() == (copy.size() >= protocol::AveragedDataSize));
        if (averaged) {
            FUZZ_CHECK(averaged->timestamp == u32be(copy, 10));
            FUZZ_CHECK(averaged->averagesEcho == u16be(copy, 14));
            for (std::size_t i = 0; i < averaged->sums.size(); ++i) {
                FUZZ_CHECK(averaged->sums[i] == u32be(copy, 88 + 4 * i));
            }
        }
    }
}

void checkCopy(std::size_t from, std::size_t size, bool allReaders) {
    const std::vector<std::uint8_t> copy = measurement::CopyReply(from, size);
    FUZZ_CHECK(copy.size() == size);
    // The bytes inside the buffer as they are there, every byte beyond it zero.
    const std::size_t inside = from < kBufferSize ? std::min(size, kBufferSize - from) : 0;
    if (inside > 0) {
        FUZZ_CHECK(std::memcmp(copy.data(), comlink::RxData.data() + from, inside) == 0);
    }
    FUZZ_CHECK(std::all_of(copy.begin() + static_cast<std::ptrdiff_t>(inside), copy.end(),
                           [](std::uint8_t byte) { return byte == 0; }));
    checkReaders(copy, allReaders);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 9> header{};
    const std::size_t headerSize = std::min(size, header.size());
    std::copy_n(data, headerSize, header.begin());
    const auto startCount = static_cast<std::uint16_t>(header[0] | (header[1] << 8));
    const auto startOffset = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
    const std::size_t extraFrom = header[4] | (header[5] << 8) | (std::size_t{header[6]} << 16);
    const std::size_t extraSize = header[7] | (header[8] << 8);

    testsupport::LinkHarness harness;
    testsupport::ScriptedDevice& device = harness.device;
    device.open = true;
    device.proc = comlink::OnPortEvent;
    comlink::RxCount = startCount;
    comlink::RxOffset = startOffset;

    g_model.data.fill(0);
    g_model.next = startCount;
    g_model.dlePending = false;

    std::size_t at = headerSize;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 2);
        const std::uint8_t control = data[at + 1];
        at += 2;
        const testsupport::Bytes piece(data + at, data + at + length);
        at += length;
        for (std::uint8_t byte : piece) g_model.take(byte);

        device.reportedCount = -1;
        device.failReadAt = -1;
        switch (control & 3) {
            case 1:
                device.reportedCount = 0;
                break;
            case 2:
                device.reportedCount =
                    static_cast<long>(device.rxQueue().size() + piece.size()) + (control >> 2);
                break;
            case 3:
                device.failReadAt = device.readCalls + ((control >> 2) % 16);
                break;
            default:
                break;
        }
        device.deliver(piece);
        comlink::PumpDelay(1);  // one message: the piece arrives and raises the event
        FUZZ_CHECK(device.pendingDeliveries() == 0);
    }

    // Every byte still waiting in the device is announced until none is left.
    device.reportedCount = -1;
    device.failReadAt = -1;
    for (int round = 0; !device.rxQueue().empty(); ++round) {
        FUZZ_CHECK(round < 4);
        device.arriveNow({});
    }

    FUZZ_CHECK(comlink::RxCount == g_model.next);
    FUZZ_CHECK(comlink::RxOffset == startOffset);
    FUZZ_CHECK(comlink::RxDlePending == g_model.dlePending);
    FUZZ_CHECK(std::memcmp(comlink::RxData.data(), g_model.data.data(), kBufferSize) == 0);
    FUZZ_CHECK(comlink::UnreadCount() == std::int32_t{comlink::RxCount} - startOffset);

    const std::size_t froms[] = {comlink::RxOffset, extraFrom};
    const std::size_t replySizes[] = {protocol::StartReplySize, protocol::IdentificationReplySize,
                                      protocol::MeasurementDataSize, protocol::AveragedDataSize,
                                      protocol::ConfigurationReplySize};
    for (std::size_t from : froms) {
        for (std::size_t replySize : replySizes) checkCopy(from, replySize, false);
        checkCopy(from, extraSize, true);
    }
    return 0;
}
