/*
 * Turns one saved spectrum into JCAMP-DX 5.01 text and reads such text back. The writer puts the
 * labels and metadata first, then the plotted points, and for a record with a mode a second block
 * with its own values. The reader walks the lines once: each label decides what the data rows
 * after it belong to, and the first bad line ends the reading with an error. Checks that need the
 * whole text, such as the point count against the rows found, wait until the loop is over.
 */
#include "export/jcamp.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "export/file_fields.hpp"
#include "export/series_csv.hpp"

namespace exporting {

using namespace detail;

namespace {

// Must stay in upper case, because the reader upper-cases a label before it compares. The space at
// the end belongs to the prefix: what follows it is the metadata key.
constexpr std::string_view kPrivatePrefix = "$SPECSCAN ";
constexpr std::size_t kMaxJcampLine = 80;

}  // namespace

namespace {

// One "x,y" line per point with a finite x and y; returns the number of points
// and the first and last x written.
struct XyBlock {
    std::string lines;
    std::size_t count = 0;
    double firstX = 0, lastX = 0;
};

// The values come apart from the record, so that one function writes both the plotted and the raw
// block. Without an axis the block is empty and both ends stay 0.
XyBlock xyLines(const spectrum::Record& r, const std::vector<double>& y) {
    XyBlock block;
    block.lines.reserve(kPixels * 32);
    // The ends of the axis stand in when no point is finite; the first point written replaces
    // both. If only pixels 3 and 7 are finite, the block ends with count 2 and the x of those two
    // pixels.
    if (r.axis) block.firstX = (*r.axis)[0], block.lastX = (*r.axis)[kPixels - 1];
    for (std::size_t i = 0; i < kPixels && r.axis; ++i) {
        const double x = (*r.axis)[i], v = valueAt(y, i);
        // A point may be finite in one block and not in the other, so the plotted and raw blocks
        // can differ in length, and each row carries its own x.
        if (!std::isfinite(x) || !std::isfinite(v)) continue;
        if (block.count == 0) block.firstX = x;
        block.lastX = x;
        ++block.count;
        block.lines += r.axis->text(i);  // the shortest text of x, made once per calibration
        block.lines += ',';
        AppendNumber(block.lines, v);
        block.lines += '\n';
    }
    return block;
}

// The label of the block that keeps the record's own values in a file of
// processed values, so that they can be computed again.
constexpr std::string_view kRawLabel = "$SPECSCAN RAW VALUES";

}  // namespace

std::string WriteJcamp(const SavedSpectrum& saved) {
    const spectrum::Record& r = *saved.record;
    const Metadata md = MetadataOf(saved);
    const XyBlock points = xyLines(r, PlottedValues(saved));
    std::string out;
    out.reserve(points.lines.size() * (md.mode ? 2 : 1) + 2048);
    // A JCAMP-DX line holds at most 80 characters: the title names the time
    // only where the serial number leaves room for it (the time is in the
    // host time label in any case).
    std::string title = "##TITLE=" + EscapeText(md.serialNumber) + " spectrum " +
                        NumberText(md.index) + " of " + NumberText(md.seriesLength);
    // The length includes "##TITLE=" but not the line break: 80 bytes still take the time, 81 do
    // not.
    if (const std::string withTime = title + ", " + IsoTime(md.hostTimeMs);
        withTime.size() <= kMaxJcampLine) {
        title = withTime;
    }
    out += title + "\n";
    out += "##JCAMP-DX=5.01\n";
    out += "##DATA TYPE=UV/VIS SPECTRUM\n";
    out += "##DATA CLASS=XYPOINTS\n";
    out += "##ORIGIN=" + EscapeText(md.software) + ", serial number " +
           EscapeText(md.serialNumber) + "\n";
    out += "##OWNER=\n";
    out += "##XUNITS=NANOMETERS\n";
    out += "##YUNITS=" + std::string(modeInfo(md.mode).jcampUnits) + "\n";
    // Transmittance is a fraction: the points hold percent, which the factor
    // turns into fractions for any reader.
    out += "##XFACTOR=1\n##YFACTOR=";
    out += std::string(modeInfo(md.mode).jcampYFactor) + "\n";
    // The rows really written, not kPixels: the reader compares this number with the rows it
    // finds, and skipped points would otherwise look like a damaged file.
    out += "##NPOINTS=" + NumberText(points.count) + "\n";
    out += "##FIRSTX=";
    AppendValue(out, points.firstX);
    out += "\n##LASTX=";
    AppendValue(out, points.lastX);
    out += "\n";
    for (const auto& [key, value] : MetadataFields(md)) {
        out += "##" + std::string(kPrivatePrefix) + Upper(key) + "=" + value + "\n";
    }
    out += "##XYPOINTS=(XY..XY)\n";
    out += points.lines;
    if (md.mode) {
        // The record's own values (counts, or the means of the sums), in a
        // private block that other readers pass over.
        out += "##" + std::string(kRawLabel) + "=(XY..XY)\n";
        // Only the rows are used here; NPOINTS, FIRSTX and LASTX describe the plotted block alone.
        out += xyLines(r, r.values).lines;
    }
    out += "##END=\n";
    return out;
}

outcome::Result<JcampFile, LoadError> ReadJcamp(std::string_view bytes) {
    // Ours under a JCAMP-DX name (an overlay chosen by its extension): say what it is.
    if (IsSeriesCsv(bytes)) return outcome::Fail(SeriesFileRefusal());
    Lines lines(bytes);
    MetadataReader meta;
    JcampFile file;
    std::optional<std::size_t> npoints;
    // At most one of inPoints and inRaw is true, since every label clears both before it may set
    // one. A data row while both are false is refused.
    bool inPoints = false, inRaw = false, ended = false, first = true, versionSeen = false;
    while (!lines.atEnd() && !ended) {
        std::string_view line = lines.next();
        // Comments go before any other test, so a line holding nothing else counts as blank, and
        // "400.5,12 $$ note" is still a good row.
        if (const std::size_t comment = line.find("$$"); comment != std::string_view::npos) {
            line = line.substr(0, comment);
        }
        if (Trimmed(line).empty()) continue;
        if (!line.starts_with("##")) {
            if (!inPoints && !inRaw) {
                return refused(LoadFailure::NotOurs, notOurs("line " + NumberText(lines.number()) +
                                                             " is neither a label nor data"));
            }
            std::vector<double>& xs = inRaw ? file.rawX : file.x;
            std::vector<double>& ys = inRaw ? file.raw : file.y;
            // Tested before the row is stored, so neither block grows past kPixels however long
            // the input is.
            if (xs.size() == kPixels) {
                return outcome::Fail(MetadataReader::pixelCount(xs.size() + 1));
            }
            std::vector<std::string_view> xy;
            // A cut row is refused before its numbers are parsed, because a shortened number, such
            // as 12.3 left of 12.34, would still parse.
            if (lines.lastCut() || !splitFields(line, 2, xy)) {
                return outcome::Fail(brokenRow(lines.number()));
            }
            const auto x = ParseNumber<double>(Trimmed(xy[0])),
                       v = ParseNumber<double>(Trimmed(xy[1]));
            if (!x || !v) return outcome::Fail(brokenRow(lines.number()));
            xs.push_back(*x);
            ys.push_back(*v);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return refused(LoadFailure::NotOurs,
                           notOurs("line " + NumberText(lines.number()) + " is no label"));
        }
        // The line starts with "##", so eq is at least 2. In "##YUNITS=A=B" eq is 8, the label is
        // the 6 characters YUNITS and the value is "A=B", as only the first '=' divides.
        const std::string label = Upper(Trimmed(line.substr(2, eq - 2)));
        const std::string_view value = line.substr(eq + 1);
        if (first && label != "TITLE") {
            return refused(LoadFailure::NotOurs, notOurs("it does not begin with ##TITLE="));
        }
        first = false;
        inPoints = false;
        inRaw = false;
        if (label == "TITLE") {
            file.title = UnescapeText(value);
        } else if (label == "JCAMP-DX") {
            versionSeen = Trimmed(value).starts_with("5.01");
        } else if (label == "YUNITS") {
            file.yUnits = std::string(Trimmed(value));
        } else if (label == "YFACTOR") {
            // The factor is handed back beside the points; file.y keeps the numbers as they stand
            // in the file.
            const auto factor = ParseNumber<double>(Trimmed(value));
            if (!factor) {
                return refused(LoadFailure::NotOurs, notOurs("its ##YFACTOR= is no number"));
            }
            // This branch must come before the one for kPrivatePrefix: the raw label begins with
            // the same prefix and would otherwise go to the metadata reader as a key.
            file.yFactor = *factor;
        } else if (label == kRawLabel) {
            if (Trimmed(value) != "(XY..XY)" || !file.raw.empty()) {
                return refused(LoadFailure::NotOurs,
                               notOurs("its raw values are not one (XY..XY) block"));
            }
            inRaw = true;
        } else if (label == "NPOINTS") {
            npoints = ParseNumber<std::size_t>(Trimmed(value));
            if (!npoints)
                return refused(LoadFailure::NotOurs, notOurs("its ##NPOINTS= is no number"));
        } else if (label == "XYPOINTS") {
            if (Trimmed(value) != "(XY..XY)") {
                return refused(LoadFailure::NotOurs, notOurs("its points are not (XY..XY)"));
            }
            inPoints = true;
        } else if (label == "END") {
            // Ends the loop, so text after ##END= is not looked at.
            ended = true;
        } else if (label.starts_with(kPrivatePrefix)) {
            // Labels that match no branch, such as ##ORIGIN=, are passed over.
            if (auto added = meta.add(std::string_view(label).substr(kPrivatePrefix.size()), value);
                !added) {
                return outcome::Fail(std::move(added).error());
            }
        }
    }
    // Input without a single label, empty input included, leaves first true and is refused here.
    if (first || !versionSeen) {
        return refused(LoadFailure::NotOurs, notOurs("it is not JCAMP-DX 5.01"));
    }
    // Comes before the tests for a cut file, so a metadata error is the one reported when both
    // apply.
    if (auto checked = meta.check(); !checked) return outcome::Fail(std::move(checked).error());
    if (!ended) {
        return refused(LoadFailure::CutShort, "The file is cut short: it has no ##END=.");
    }
    if (!npoints) return refused(LoadFailure::NotOurs, notOurs("it has no ##NPOINTS="));
    // Comes before the comparison with the rows: since file.x holds at most kPixels, a larger
    // count would otherwise be reported as a cut file.
    if (*npoints > kPixels) return outcome::Fail(MetadataReader::pixelCount(*npoints));
    if (file.x.size() != *npoints) {
        return refused(LoadFailure::CutShort, "The file is cut short or damaged: it has " +
                                                  NumberText(file.x.size()) + " of its " +
                                                  NumberText(*npoints) + " points.");
    }
    file.metadata = meta.metadata();
    return file;
}

}  // namespace exporting
