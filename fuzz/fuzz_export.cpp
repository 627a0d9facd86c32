// The readers of our own spectrum files under arbitrary bytes: the spectrum
// CSV, the JCAMP-DX file, the series CSV and the time stamps in them. Each
// either reads a file or refuses it with a reason and a sentence for the
// operator. A spectrum CSV that is read, written again and read back must give
// the same metadata and the same plotted values; what the other readers return
// must be consistent in itself (as many x as y, as many values per row as
// wavelengths). A time stamp that parses must parse the same once written in
// the local form.
//
// Input: byte 0 chooses the reader (modulo 4: spectrum CSV, JCAMP-DX, series
// CSV, time stamp); the rest are the file's bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "export/formats.hpp"
#include "fuzz/check.hpp"

namespace {

bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i])) return false;
        if (!std::isnan(a[i]) && std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

template <typename T>
void checkRefusal(const outcome::Result<T, exporting::LoadError>& loaded) {
    if (!loaded) FUZZ_CHECK(!loaded.error().message.empty());
}

void spectrumCsv(std::string_view bytes) {
    const auto loaded = exporting::ReadSpectrumCsv(bytes);
    checkRefusal(loaded);
    if (!loaded) return;
    const exporting::SpectrumFile& file = *loaded;
    FUZZ_CHECK(file.wavelengths.size() == file.intensity.size());
    FUZZ_CHECK(file.record.axis != nullptr);

    exporting::SavedSpectrum saved;
    saved.record = std::make_shared<const spectrum::Record>(file.record);
    saved.processed = file.processed;
    const auto again = exporting::ReadSpectrumCsv(exporting::WriteSpectrumCsv(saved));
    FUZZ_CHECK(again);
    // Written again, a file names this program as its software, whatever
    // wrote it first; everything else reads back as it was.
    exporting::Metadata expected = file.metadata;
    expected.software = exporting::SoftwareName();
    FUZZ_CHECK(again->metadata == expected);
    FUZZ_CHECK(sameValues(again->intensity, file.intensity));
}

void jcamp(std::string_view bytes) {
    const auto loaded = exporting::ReadJcamp(bytes);
    checkRefusal(loaded);
    if (loaded) FUZZ_CHECK(loaded->x.size() == loaded->y.size());
}

void seriesCsv(std::string_view bytes) {
    const auto loaded = exporting::ReadSeriesCsv(bytes);
    checkRefusal(loaded);
    if (!loaded) return;
    for (const exporting::SeriesRow& row : loaded->rows) {
        FUZZ_CHECK(row.values.size() == loaded->wavelengths.size());
    }
}

void isoTime(std::string_view text) {
    const auto ms = exporting::ParseIsoTime(text);
    if (!ms) return;
    // Within the years a file can carry, the local form reads back the same.
    constexpr std::int64_t kYear10000 = 253402300800000;
    if (*ms >= 0 && *ms < kYear10000) {
        FUZZ_CHECK(exporting::ParseIsoTime(exporting::IsoTime(*ms)) == ms);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            spectrumCsv(bytes);
            break;
        case 1:
            jcamp(bytes);
            break;
        case 2:
            seriesCsv(bytes);
            break;
        default:
            isoTime(bytes);
            break;
    }
    return 0;
}
