/*
 * Builds deterministic spectra for the tests. sampleRecord() fills raw instrument data by formula
 * and passes it, with a context, to the same conversion functions the scan uses, so equal
 * arguments give equal values and a test can rebuild what it expects instead of storing it. All
 * records share one axis object. sampleProcessing() takes such a record and adds a dark and a
 * reference made the same way, while two small readers return a folder's names and a file's bytes
 * for comparison.
 */
#pragma once

// Spectra for the file tests: a calibrated axis, a few saturated pixels, and
// processing with points that have no value.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "export/saved_spectrum.hpp"

namespace exporttest {

inline const protocol::WavelengthCoefficients kCoefficients = {199.87654f, 0.3471234f, -1.23e-5f,
                                                               3.1e-9f, -7.7e-13f};

inline std::shared_ptr<const spectrum::WavelengthAxis> sampleAxis() {
    static const auto axis = std::make_shared<const spectrum::WavelengthAxis>(kCoefficients);
    return axis;
}

/// A spectrum as the scan builds it; values vary with the pixel and the index.
inline std::shared_ptr<spectrum::Record> sampleRecord(spectrum::Kind kind, int index = 3,
                                                      std::string serial = "SPX204817") {
    spectrum::Context context;
    context.averagesRequested = kind == spectrum::Kind::Averaged ? 7 : 1;
    context.integrationTimeMs = 12.345f;
    context.index = index;
    context.seriesLength = 10;
    // Each index adds 1001 ms, so index 4 lies 4.004 s after the base time.
    context.hostTimeMs = 1797455112345 + index * 1001;
    context.serialNumber = std::move(serial);
    context.axis = sampleAxis();
    if (kind == spectrum::Kind::Averaged) {
        protocol::AveragedData data;
        data.timestamp = 4000000000u + unsigned(index);
        data.averagesEcho = 7;
        for (std::size_t i = 0; i < data.sums.size(); ++i) {
            // Pixels 7, 507, 1007 and so on sit at the saturation level for 7 exposures; the
            // others rise by 37 per pixel, so pixel 8 of index 1 holds 1000 + 296 + 1 = 1297.
            data.sums[i] = i % 500 == 7 ? spectrum::SaturationLevelOfSum(7)
                                        : std::uint32_t(1000 + i * 37 + unsigned(index));
        }
        return std::make_shared<spectrum::Record>(spectrum::FromAveragedData(data, context));
    }
    protocol::MeasurementData data;
    data.timestamp = 123456u + unsigned(index);
    for (std::size_t i = 0; i < data.counts.size(); ++i) {
        data.counts[i] =
            i % 700 == 11 ? 65535 : std::uint16_t(900 + (i * 13) % 4000 + unsigned(index));
    }
    return std::make_shared<spectrum::Record>(spectrum::FromMeasurementData(data, context));
}

/// Absorbance against a dark and a reference; every 100th point has no value.
inline spectrum::ProcessedSpectrum sampleProcessing(const spectrum::Record& record) {
    auto dark = sampleRecord(spectrum::Kind::SingleExposure, 1, record.serialNumber);
    auto reference = sampleRecord(spectrum::Kind::SingleExposure, 2, record.serialNumber);
    dark->integrationTimeMs = 50.5f;
    dark->hostTimeMs -= 60000;
    reference->averagesRequested = 4;
    // Only values change here; the dark's counts keep their whole numbers.
    for (double& v : dark->values) v = v / 3;
    spectrum::ProcessedSpectrum p;
    p.mode = spectrum::DisplayMode::Absorbance;
    p.boxcarHalfWidth = 2;
    p.dark = dark;
    p.reference = reference;
    p.values.resize(record.values.size());
    for (std::size_t i = 0; i < p.values.size(); ++i) {
        // The 1 added keeps the logarithm finite for a value of 0. The dark and reference are
        // attached but take no part in this formula.
        p.values[i] = i % 100 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                   : -std::log10((record.values[i] + 1) / 3000.0);
    }
    return p;
}

/// The names of the files in a folder.
inline std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

/// The bytes of a file.
inline std::string contentOf(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace exporttest
