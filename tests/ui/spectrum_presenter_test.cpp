// The presenter alone: a record in, the chart's points out, for each x axis
// and for the record's own values or processed ones.

#include "ui/spectrum_presenter.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <ostream>

#include "protocol/protocol.hpp"

namespace {

using ui::SpectrumPresenter;
using ui::XAxis;

// Values 10 + i; pixels 1, 3 and 2047 saturated; the axis 300 + 0.25 i nm
// unless another calibration is given.
spectrum::Record record(const protocol::WavelengthCoefficients& coef = {300.0f, 0.25f, 0.0f, 0.0f,
                                                                        0.0f}) {
    // Each call builds a fresh record with its own axis, so a test may change its copy, for
    // instance drop the axis, without touching another.
    spectrum::Record r;
    r.axis = std::make_shared<const spectrum::WavelengthAxis>(coef);
    r.values.resize(protocol::PixelCount);
    r.saturated.assign(protocol::PixelCount, 0);
    // Pixel 0 holds 10 and pixel 2047 holds 2057. The values differ from the pixel numbers, so a
    // mix-up of x and y shows.
    for (std::size_t i = 0; i < r.values.size(); ++i) r.values[i] = 10.0 + double(i);
    // Pixels 1 and 3 fall in or next to the compared head of the line, and 2047 is the last index,
    // which catches a loop that stops one short. Pixel 1 is also the one that doubled leaves
    // without a value.
    for (int i : {1, 3, 2047}) r.saturated[static_cast<std::size_t>(i)] = 1;
    // Set by hand and must match the number of flags set above.
    r.saturatedCount = 3;
    return r;
}

// Twice the values; pixel 1 has no value.
std::optional<spectrum::ProcessedSpectrum> doubled(const spectrum::Record& r) {
    spectrum::ProcessedSpectrum p;
    p.mode = spectrum::DisplayMode::DarkSubtracted;
    for (double v : r.values) p.values.push_back(2 * v);
    // Replaces the 22 computed for pixel 1 after the loop, so the list keeps one entry per pixel.
    // As pixel 1 is saturated as well, a presenter has to drop it from both the line and the
    // marked points.
    p.values[1] = std::numeric_limits<double>::quiet_NaN();
    return p;
}

// One way to present a record together with the points expected from it. The size is given apart
// from the head and the last point, so that points dropped in the middle are noticed without
// listing them all.
struct PresentCase {
    const char* name;
    XAxis x;
    bool processed;
    protocol::WavelengthCoefficients coef;
    qsizetype size;         ///< points on the line
    QList<QPointF> head;    ///< its first points
    QPointF last;           ///< its last point
    QList<QPointF> marked;  ///< the saturated points
    const char* unit;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PresentCase.
void PrintTo(const PresentCase& c, std::ostream* os) {
    *os << c.name;
}

class Present : public testing::TestWithParam<PresentCase> {};

TEST_P(Present, PairsTheAxisChosenWithTheValuesShownPixelByPixel) {
    const PresentCase& c = GetParam();
    // An empty Values function selects the record's own values. Both branches name the type
    // because a plain function and an empty wrapper have no common type otherwise.
    const SpectrumPresenter presenter(
        c.x, c.processed ? SpectrumPresenter::Values(doubled) : SpectrumPresenter::Values());
    const ui::Presentation shown = presenter.present(record(c.coef));
    // Has to stop the test on a mismatch, since last() below must not be called on an empty list.
    ASSERT_EQ(shown.line.size(), c.size);
    EXPECT_EQ(shown.line.mid(0, c.head.size()), c.head);
    EXPECT_EQ(shown.line.last(), c.last);
    EXPECT_EQ(shown.saturated, c.marked);
    EXPECT_EQ(presenter.xUnit(), QString::fromLatin1(c.unit));
    // Without a function processed gives nothing, so the flag of the case is also the expected
    // answer here.
    EXPECT_EQ(presenter.processed(record(c.coef)).has_value(), c.processed);
}

// The step of 0.25 is exact in binary, so the expected wavelengths can be written as plain
// decimals: pixel 2047 lies at 300 + 0.25 * 2047 = 811.75.
constexpr protocol::WavelengthCoefficients kLinear{300.0f, 0.25f, 0.0f, 0.0f, 0.0f};
// 1e38 x^4 leaves the float32 range from pixel 2 on.
constexpr protocol::WavelengthCoefficients kBeyondFloat32{0.0f, 0.0f, 0.0f, 0.0f, 1e38f};

// In the processed cases pixel 1 is missing, which leaves 2047 points, a last value of 2 * 2057 =
// 4114 and two marks instead of three. With kBeyondFloat32, pixel 1 lies at 1e38, but pixel 2
// would lie at 1.6e39, above the float32 maximum of about 3.4e38, so two points remain and pixel 1
// is the only mark. The pixel axis does not depend on wavelengths and keeps all 2048. The expected
// value is written double(1e38f) because the float nearest to 1e38 differs from the double 1e38.
INSTANTIATE_TEST_SUITE_P(
    Presenter, Present,
    testing::Values(PresentCase{"wavelength_values",
                                XAxis::Wavelength,
                                false,
                                kLinear,
                                2048,
                                {{300.0, 10.0}, {300.25, 11.0}, {300.5, 12.0}},
                                {811.75, 2057.0},
                                {{300.25, 11.0}, {300.75, 13.0}, {811.75, 2057.0}},
                                "nm"},
                    PresentCase{"pixel_values",
                                XAxis::Pixel,
                                false,
                                kLinear,
                                2048,
                                {{0.0, 10.0}, {1.0, 11.0}, {2.0, 12.0}},
                                {2047.0, 2057.0},
                                {{1.0, 11.0}, {3.0, 13.0}, {2047.0, 2057.0}},
                                "px"},
                    // A point without value is not drawn, nor marked.
                    PresentCase{"wavelength_processed",
                                XAxis::Wavelength,
                                true,
                                kLinear,
                                2047,
                                {{300.0, 20.0}, {300.5, 24.0}, {300.75, 26.0}},
                                {811.75, 4114.0},
                                {{300.75, 26.0}, {811.75, 4114.0}},
                                "nm"},
                    PresentCase{"pixel_processed",
                                XAxis::Pixel,
                                true,
                                kLinear,
                                2047,
                                {{0.0, 20.0}, {2.0, 24.0}, {3.0, 26.0}},
                                {2047.0, 4114.0},
                                {{3.0, 26.0}, {2047.0, 4114.0}},
                                "px"},
                    // Wavelengths that are no finite number leave their points out.
                    PresentCase{"beyond_float32",
                                XAxis::Wavelength,
                                false,
                                kBeyondFloat32,
                                2,
                                {{0.0, 10.0}, {double(1e38f), 11.0}},
                                {double(1e38f), 11.0},
                                {{double(1e38f), 11.0}},
                                "nm"},
                    PresentCase{"beyond_float32_pixel",
                                XAxis::Pixel,
                                false,
                                kBeyondFloat32,
                                2048,
                                {{0.0, 10.0}, {1.0, 11.0}},
                                {2047.0, 2057.0},
                                {{1.0, 11.0}, {3.0, 13.0}, {2047.0, 2057.0}},
                                "px"}),
    [](const testing::TestParamInfo<PresentCase>& info) { return std::string(info.param.name); });

// A default-built presenter has the wavelength axis and neither function, so processed and
// frozenProcessing both come back empty.
TEST(Presenter, PlainShowsTheRecordsOwnValuesOverItsWavelengthsAndFreezesNothing) {
    const SpectrumPresenter plain;
    const spectrum::Record r = record();
    const ui::Presentation shown = plain.present(r);
    ASSERT_EQ(shown.line.size(), protocol::PixelCount);
    for (int i = 0; i < protocol::PixelCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // ASSERT ends the test at the first wrong pixel instead of reporting up to 2048 of them.
        ASSERT_EQ(shown.line[i], QPointF((*r.axis)[k], r.values[k])) << i;
    }
    EXPECT_EQ(plain.xAxis(), XAxis::Wavelength);
    EXPECT_EQ(plain.processed(r), std::nullopt);
    EXPECT_EQ(plain.frozenProcessing(), std::nullopt);
}

TEST(Presenter, WithoutAnAxisOnlyThePixelAxisHasPoints) {
    spectrum::Record r = record();
    // Processing cannot make up for a missing axis, so both wavelength presenters give an empty
    // line. The pixel axis takes x from the index alone and still yields every point.
    r.axis = nullptr;
    EXPECT_TRUE(SpectrumPresenter().present(r).line.isEmpty());
    EXPECT_TRUE(SpectrumPresenter(XAxis::Wavelength, doubled).present(r).line.isEmpty());
    EXPECT_EQ(SpectrumPresenter(XAxis::Pixel, {}).present(r).line.size(), protocol::PixelCount);
}

// The first function supplies the values to show, the second the processing for a series. The
// counter sits in the first and is captured by reference, so it tells when and how often the
// presenter calls it.
TEST(Presenter, AsksForTheValuesAndTheSeriesProcessingWhenItIsUsed) {
    int asked = 0;
    const SpectrumPresenter presenter(
        XAxis::Wavelength,
        [&](const spectrum::Record& r) {
            ++asked;
            return doubled(r);
        },
        [] {
            return std::optional<SpectrumPresenter::FrozenProcessing>(
                SpectrumPresenter::FrozenProcessing{*doubled(record()), doubled});
        });
    // Building the presenter must not compute anything yet.
    EXPECT_EQ(asked, 0);
    // One point fewer than there are pixels, because doubled leaves pixel 1 without a value.
    EXPECT_EQ(presenter.present(record()).line.size(), protocol::PixelCount - 1);
    EXPECT_EQ(asked, 1) << "the values are computed once per presentation";
    const auto frozen = presenter.frozenProcessing();
    // Checked before the dereferences below, as is compute before its call, since an empty
    // std::function throws when called.
    ASSERT_TRUE(frozen.has_value());
    EXPECT_EQ(frozen->described.mode, spectrum::DisplayMode::DarkSubtracted);
    ASSERT_TRUE(frozen->compute);
    // The frozen function works on a record handed in later: pixel 2 holds 12, which doubles to
    // 24.
    EXPECT_EQ(frozen->compute(record())->values[2], 24.0);
}

}  // namespace
