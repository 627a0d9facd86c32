#pragma once

// The instrument's framed messages. Every request is built whole as a byte
// array (before stuffing); every reply is read from a copy taken out of the
// receive buffer, at offsets counted in its de-stuffed form, start marker
// included. Multi-byte numbers are big-endian, except the little-endian
// length field of the header.
//
// Request frame, L bytes as built:
//    0  u8        DLE 0x10        start marker
//    1  u8        STX 0x02
//    2  u8        0x20 (0x21 in Measurement_Ack)
//    3  u8[3]     00 01 00
//    6  u16 LE    L - 10          bytes from offset 8 up to the end marker
//    8  u8        message code
//    9  u8        0x00
//   10  u8[L-12]  parameters
//  L-2  u8        DLE 0x10        end marker
//  L-1  u8        ETX 0x03

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace protocol {

constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;

constexpr int PixelCount = 2048;

// Request codes.
constexpr std::uint8_t CodeGetIdentification = 0x13;
constexpr std::uint8_t CodeGetConfiguration = 0x01;
constexpr std::uint8_t CodePrepareMeasurement = 0x05;
constexpr std::uint8_t CodeStartMeasurement = 0x06;
constexpr std::uint8_t CodeMeasurementAck = 0xC0;

// Reply codes.
constexpr std::uint8_t CodePrepareReply = 0x85;
constexpr std::uint8_t CodeStartReply = 0x86;
constexpr std::uint8_t CodeMeasurementData = 0xB0;
constexpr std::uint8_t CodeAveragedData = 0xB1;

// Reply sizes, de-stuffed, markers included.
constexpr std::size_t IdentificationReplySize = 97;
constexpr std::size_t ConfigurationReplySize = 63496;
constexpr std::size_t PrepareReplySize = 12;
constexpr std::size_t StartReplySize = 12;
constexpr std::size_t MeasurementDataSize = 4148;
constexpr std::size_t AveragedDataSize = 8282;

/// Offset of the message code in every frame and reply.
constexpr std::size_t CodeOffset = 8;

using Frame12 = std::array<std::uint8_t, 12>;
using Frame14 = std::array<std::uint8_t, 14>;
using Frame53 = std::array<std::uint8_t, 53>;

/// MeasurementConfig, the 41-byte parameter block of Prepare_Measurement:
///    0  u16 BE  first pixel, 0
///    2  u16 BE  last pixel, 2047
///    4  f32 BE  integration time [ms]
///    8  u32     0
///   12  u32 BE  number of averages
///   16  u8[25]  0
using MeasurementConfig = std::array<std::uint8_t, 41>;

/// Get_Identification: 10 02 20 00 01 00 02 00 13 00 10 03
Frame12 GetIdentification();
/// Get_Configuration: 10 02 20 00 01 00 02 00 01 00 10 03
Frame12 GetConfiguration();
/// MeasurementConfig for the integration time and number of averages.
MeasurementConfig BuildMeasurementConfig(float integrationTime, std::uint32_t numAverages);
/// Prepare_Measurement: header with length 0x2B, code 0x05, MeasurementConfig at 10..50.
Frame53 PrepareMeasurement(float integrationTime, std::uint32_t numAverages);
/// Start_Measurement: header with length 0x04, code 0x06, the number of measurements
/// at 10..11, high byte first.
Frame14 StartMeasurement(std::int16_t numMeasurements);
/// Measurement_Ack: 10 02 21 00 01 00 02 00 C0 00 10 03
Frame12 MeasurementAck();

/// A frame as it goes on the wire: every DLE at positions 2 to L-3 doubled.
std::vector<std::uint8_t> Stuff(std::span<const std::uint8_t> frame);

/// The float32 whose four bytes are those of value in reverse order (bits only).
float SwapSingle(float value);
/// The four bytes of value in reverse order.
std::uint32_t SwapLongWord(std::uint32_t value);
/// The two bytes of value exchanged.
std::uint16_t SwapWord(std::uint16_t value);

/// Big-endian readers over a reply copy; the caller has checked the size.
std::uint16_t ReadU16BE(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t ReadU32BE(std::span<const std::uint8_t> bytes, std::size_t offset);

/// Identification reply, 97 bytes:
///    0  u8[8]   start marker and header, not read
///    8  u8      code, not read
///   22  char[9] serial number, cut at the first 0x00
///   31  ...     not read
/// The serial number as Latin-1 bytes; nullopt when the copy is shorter than 97.
std::optional<std::string> ReadSerialNumber(std::span<const std::uint8_t> reply);

using WavelengthCoefficients = std::array<float, 5>;

/// Configuration reply, 63496 bytes:
///    0  u8[81]     not read
///   81  f32 BE[5]  wavelength coefficients c0..c4
///  101  ...        not read
/// nullopt when the copy is shorter than 63496.
std::optional<WavelengthCoefficients> ReadWavelengthCoefficients(
    std::span<const std::uint8_t> reply);

/// Measurement_Data, 4148 bytes:
///    0  u8[8]         start marker and header, not read
///    8  u8            code 0xB0
///   10  u32 BE        timestamp
///   14  u8[36]        not read
///   50  u16 BE[2048]  count of pixel i at 50 + 2i
/// 4146  u8[2]         not read
struct MeasurementData {
    std::uint32_t timestamp = 0;
    std::array<std::uint16_t, PixelCount> counts{};
};
/// nullopt when the copy is shorter than 4148.
std::optional<MeasurementData> ReadMeasurementData(std::span<const std::uint8_t> reply);

/// Averaged_Data, 8282 bytes:
///    0  u8[8]         start marker and header, not read
///    8  u8            code 0xB1
///   10  u32 BE        timestamp
///   14  u16 BE        averages echo
///   16  u8[72]        not read
///   88  u32 BE[2048]  sum of pixel i at 88 + 4i
/// 8280  u8[2]         not read
struct AveragedData {
    std::uint32_t timestamp = 0;
    std::uint16_t averagesEcho = 0;
    std::array<std::uint32_t, PixelCount> sums{};
};
/// nullopt when the copy is shorter than 8282.
std::optional<AveragedData> ReadAveragedData(std::span<const std::uint8_t> reply);

/// The wavelength of a pixel in nm: the fourth-order calibration polynomial,
/// evaluated in 80-bit extended precision term by term and rounded once to float32.
float PixelToWavelength(std::int32_t pixel, const WavelengthCoefficients& coef);

/// The plotted mean of an averaged pixel: sum / numAverages, divided once in
/// extended precision and rounded to double. With 0 averages the sum itself.
double AveragedValue(std::uint32_t sum, std::uint32_t numAverages);

/// The timestamp as displayed: its 32 bits taken as a signed integer.
std::int32_t TimestampAsSigned(std::uint32_t timestamp);

// Replies as the instrument builds them (the simulated instrument and tests
// use these; the host only reads). Header bytes 2..5 are 20 00 01 00, the
// length field counts offsets 8 up to the end marker, byte 9 is 0x00.

/// A reply frame of the given total size with the code at 8; payload bytes
/// from offset 10 on are zero.
std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t code, std::size_t size);
/// Identification reply with the serial number (at most 9 characters) at 22.
std::vector<std::uint8_t> BuildIdentificationReply(const std::string& serial);
/// Configuration reply with the coefficients at 81..100.
std::vector<std::uint8_t> BuildConfigurationReply(const WavelengthCoefficients& coef);
/// Prepare_Measurement reply (code 0x85, 12 bytes).
std::vector<std::uint8_t> BuildPrepareReply();
/// Start_Measurement reply (code 0x86, 12 bytes).
std::vector<std::uint8_t> BuildStartReply();
/// Measurement_Data with timestamp and counts.
std::vector<std::uint8_t> BuildMeasurementData(std::uint32_t timestamp,
                                               std::span<const std::uint16_t> counts);
/// Averaged_Data with timestamp, averages echo and sums.
std::vector<std::uint8_t> BuildAveragedData(std::uint32_t timestamp, std::uint16_t averagesEcho,
                                            std::span<const std::uint32_t> sums);

}  // namespace protocol
