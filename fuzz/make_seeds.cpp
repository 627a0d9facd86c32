// Writes the seed corpus of the fuzz targets into the folder given: real frames
// from the protocol's builders in each target's input layout, and a few
// parameter texts. The checked-in fuzz/corpus/ was written by this program:
//   fuzz_make_seeds fuzz/corpus

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "export/formats.hpp"
#include "protocol/protocol.hpp"
#include "tests/export/sample.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

void write(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

template <typename Frame>
Bytes wire(const Frame& frame) {
    return protocol::Stuff(std::span<const std::uint8_t>(frame.data(), frame.size()));
}

void append(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

/// The receive target's layout: start count and offset, an extra copy index and
/// size, then the line bytes in pieces of the given size with the control byte.
Bytes receiveInput(std::uint16_t startCount, const Bytes& line, std::size_t piece,
                   std::uint8_t control) {
    Bytes in{static_cast<std::uint8_t>(startCount),
             static_cast<std::uint8_t>(startCount >> 8),
             static_cast<std::uint8_t>(startCount),
             static_cast<std::uint8_t>(startCount >> 8),
             0,
             0,
             0,
             12,
             0};
    for (std::size_t i = 0; i < line.size(); i += piece) {
        const std::size_t n = std::min(piece, line.size() - i);
        in.push_back(static_cast<std::uint8_t>(n));
        in.push_back(control);
        in.insert(in.end(), line.begin() + static_cast<long>(i),
                  line.begin() + static_cast<long>(i + n));
    }
    return in;
}

std::array<std::uint16_t, protocol::PixelCount> ramp16() {
    std::array<std::uint16_t, protocol::PixelCount> counts{};
    // Every pixel a different value, DLE bytes included.
    for (std::size_t i = 0; i < counts.size(); ++i)
        counts[i] = static_cast<std::uint16_t>(i * 33 + 0x1010);
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_make_seeds FOLDER\n";
        return 2;
    }
    const fs::path root = argv[1];
    using namespace protocol;

    // The receive path: replies as the instrument sends them.
    const fs::path rx = root / "fuzz_receive";
    const Bytes ident = Stuff(BuildIdentificationReply("SPX204817"));
    const auto counts = ramp16();
    const Bytes data = Stuff(BuildMeasurementData(0x10203040u, counts));
    std::array<std::uint32_t, PixelCount> sums{};
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] = counts[i] * 10u;
    const Bytes averaged = Stuff(BuildAveragedData(0x7FFFFFF0u, 10, sums));
    Bytes startAndData = Stuff(BuildStartReply());
    append(startAndData, data);
    write(rx, "identification", receiveInput(0, ident, 255, 0));
    write(rx, "identification_bytewise", receiveInput(0, ident, 1, 1));
    write(rx, "prepare_wrapping", receiveInput(0xFFF8, Stuff(BuildPrepareReply()), 5, 0));
    write(rx, "start_and_data", receiveInput(0, startAndData, 200, 0));
    write(rx, "averaged_miscounted", receiveInput(0xFF00, averaged, 255, 0x0E));

    // The parameter texts, one per file.
    const fs::path params = root / "fuzz_parameters";
    const char* texts[] = {"  5.0",     " 1",  "$10", "-$10", "0x7FFFFFFF",          "X1f",
                           "1e38",      ".5",  "e5",  "-0",   "9223372036854775807", "-2147483648",
                           "1.5e-4950", "5.0 "};
    int n = 0;
    for (const char* text : texts) {
        const std::string s = text;
        write(params, "text" + std::to_string(n++), Bytes(s.begin(), s.end()));
    }

    // The simulator: request streams with a fault header in front.
    const fs::path sims = root / "fuzz_sim_frames";
    Bytes series{0, 0, 0, 0, 0};
    append(series, wire(GetIdentification()));
    append(series, wire(PrepareMeasurement(5.0f, 1)));
    append(series, wire(StartMeasurement(3)));
    append(series, wire(MeasurementAck()));
    append(series, wire(MeasurementAck()));
    write(sims, "series", series);
    Bytes averagedSeries{0, 0, 0, 0, 0};
    append(averagedSeries, wire(PrepareMeasurement(16.0f, 0x10)));
    append(averagedSeries, wire(StartMeasurement(0x1010)));
    append(averagedSeries, wire(MeasurementAck()));
    write(sims, "averaged_dle_values", averagedSeries);
    Bytes faulty{0x0F, 0x04, 0x7F, 9, 2};
    append(faulty, Bytes{0x55, 0x10, 0x02, 0x10});
    append(faulty, wire(PrepareMeasurement(1.0f, 2)));
    append(faulty, wire(StartMeasurement(4)));
    append(faulty, wire(MeasurementAck()));
    write(sims, "faults_and_noise", faulty);
    Bytes configuration{0, 0, 0, 0, 0};
    append(configuration, wire(GetConfiguration()));
    write(sims, "configuration", configuration);

    // The sequences: a scan setting, then one reply entry per request.
    const fs::path sequences = root / "fuzz_sequences";
    const Bytes trueWhole{0x80, 0};
    Bytes allTrue{0x04};  // 3 single exposures
    for (int i = 0; i < 6; ++i) append(allTrue, trueWhole);
    write(sequences, "all_true", allTrue);
    Bytes averagedPieces{0x03, 0x80, 0, 0x80, 0};  // 3 averages, 2 measurements
    for (int i = 0; i < 3; ++i) append(averagedPieces, Bytes{0x80 | 100, 0});
    write(sequences, "averaged_in_pieces", averagedPieces);
    Bytes changed{0x02, 0x80, 0, 0x80, 0, 0x80, 3, 8, 0, 0x01, 0x80, 3, 14, 0, 0x02};
    write(sequences, "changed_codes", changed);
    Bytes noise{0x00, 0x00, 6, 0x10, 0x02, 0x20, 0x10, 0x10, 0x03, 0x01, 3, 0x10, 0x03, 0x55};
    write(sequences, "noise", noise);

    // Our own files, written by the export library, behind the reader's selector byte.
    const fs::path files = root / "fuzz_export";
    const auto file = [](std::uint8_t reader, const std::string& text) {
        Bytes in{reader};
        in.insert(in.end(), text.begin(), text.end());
        return in;
    };
    const auto single = exporttest::sampleRecord(spectrum::Kind::SingleExposure);
    const auto averagedRecord = exporttest::sampleRecord(spectrum::Kind::Averaged);
    const exporting::SavedSpectrum plain{single, std::nullopt};
    const exporting::SavedSpectrum processed{averagedRecord,
                                             exporttest::sampleProcessing(*averagedRecord)};
    write(files, "spectrum_csv", file(0, exporting::WriteSpectrumCsv(plain)));
    write(files, "jcamp", file(1, exporting::WriteJcamp(processed)));
    const auto second = exporttest::sampleRecord(spectrum::Kind::SingleExposure, 4);
    write(files, "series_csv",
          file(2, exporting::WriteSeriesHeader(plain) + exporting::WriteSeriesRow(plain) +
                      exporting::WriteSeriesRow({second, std::nullopt})));
    write(files, "time", file(3, exporting::IsoTime(1797455112345)));
    return 0;
}
