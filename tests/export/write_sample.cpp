// Writes sample files for the test that opens them with pandas and numpy:
// single.csv, averaged.csv and processed.csv (spectrum CSV), series.csv and
// series-processed.csv (two rows each) in the given folder.
#include <cstdio>
#include <fstream>

#include "export/formats.hpp"
#include "tests/export/sample.hpp"

// Builds sample records in memory and writes them in two passes: first one spectrum per file, then
// two series files holding a header and two rows each. Exit code 0 means that no stream reported
// an error, 1 that one did, and 2 that the argument count was wrong. The folder must already
// exist, since opening a stream does not create it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_sample FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    auto single = exporttest::sampleRecord(spectrum::Kind::SingleExposure);
    auto averaged = exporttest::sampleRecord(spectrum::Kind::Averaged);
    const exporting::SavedSpectrum files[] = {
        {single, std::nullopt},
        {averaged, std::nullopt},
        {averaged, exporttest::sampleProcessing(*averaged)},
    };
    // Paired with files by index, so both lists keep the same order and length as the loop's bound
    // of 3.
    const char* names[] = {"single.csv", "averaged.csv", "processed.csv"};
    for (int i = 0; i < 3; ++i) {
        std::ofstream out(folder + "/" + names[i], std::ios::binary);
        out << exporting::WriteSpectrumCsv(files[i]);
        // A failed open also leaves the stream in a failed state, so this one test covers it as
        // well as a failed write.
        if (!out) return 1;
    }
    const char* seriesNames[] = {"series.csv", "series-processed.csv"};
    // The counter is both file index and switch: 0 writes series.csv without processing, 1 writes
    // series-processed.csv with it.
    for (int processed = 0; processed < 2; ++processed) {
        std::ofstream out(folder + "/" + seriesNames[processed], std::ios::binary);
        for (int index = 1; index <= 2; ++index) {
            auto record = exporttest::sampleRecord(spectrum::Kind::Averaged, index);
            exporting::SavedSpectrum saved{record, std::nullopt};
            if (processed) saved.processed = exporttest::sampleProcessing(*record);
            // The header is made from the first record, after its processing has been attached, so
            // it is given the same data as the row below it.
            if (index == 1) out << exporting::WriteSeriesHeader(saved);
            out << exporting::WriteSeriesRow(saved);
        }
        if (!out) return 1;
    }
    return 0;
}
