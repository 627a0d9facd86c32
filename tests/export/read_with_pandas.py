"""Opens the spectrum CSV files that write_sample makes with pandas and numpy,
exactly as the README shows, and checks the columns and the 2048 rows; then
the series files, as written now and as earlier versions wrote them."""
import math
import subprocess
import sys
import tempfile

import numpy
import pandas

EXPECTED = {
    "single.csv": ["Pixel", "Wavelength", "Intensity", "Saturated"],
    "averaged.csv": ["Pixel", "Wavelength", "Intensity", "Sum", "Saturated"],
    "processed.csv": ["Pixel", "Wavelength", "Intensity", "Sum", "Saturated",
                      "Raw", "Dark", "Reference", "Processed"],
}

with tempfile.TemporaryDirectory() as folder:
    subprocess.run([sys.argv[1], folder], check=True)
    for name, columns in EXPECTED.items():
        path = f"{folder}/{name}"
        frame = pandas.read_csv(path, comment="#")
        assert list(frame.columns) == columns, (name, list(frame.columns))
        assert len(frame) == 2048, (name, len(frame))
        assert list(frame["Pixel"]) == list(range(2048)), name
        assert frame["Wavelength"].dtype == numpy.float64, name
        assert 199 < frame["Wavelength"][0] < 201, (name, frame["Wavelength"][0])
        assert set(frame["Saturated"]) == {0, 1}, name

        with open(path, encoding="utf-8") as lines:
            table = numpy.genfromtxt((line for line in lines if not line.startswith("#")),
                                     delimiter=",", names=True)
        assert list(table.dtype.names) == columns, (name, table.dtype.names)
        assert table.shape == (2048,), (name, table.shape)
        # numpy reads the shortest round-trip text exactly; pandas does with
        # float_precision="round_trip" (its default parser may be 1 ulp off).
        with open(path, encoding="utf-8") as lines:
            row5 = [line for line in lines if line.startswith("5,")][0].split(",")
        exact = pandas.read_csv(path, comment="#", float_precision="round_trip")
        assert table["Wavelength"][5] == float(row5[1]) == exact["Wavelength"][5], name
        assert abs(frame["Wavelength"][5] - float(row5[1])) < 1e-12, name

    processed = pandas.read_csv(f"{folder}/processed.csv", comment="#")
    # A point without a value is an empty field: pandas reads it as NaN.
    assert math.isnan(processed["Processed"][0]) and math.isnan(processed["Intensity"][100])
    assert not math.isnan(processed["Processed"][1])
    FIXED = ["Index", "Host Time", "Timestamp", "Integration Time", "Averages", "Saturated"]
    for name, raw in (("series.csv", False), ("series-processed.csv", True)):
        path = f"{folder}/{name}"
        frame = pandas.read_csv(path, comment="#", float_precision="round_trip")
        columns = list(frame.columns)
        assert columns[:7] == FIXED + ["Averages Echoed"], (name, columns[:7])
        assert len(columns) == 7 + 2048 * (2 if raw else 1), (name, len(columns))
        assert list(frame["Index"]) == [1, 2] and list(frame["Averages Echoed"]) == [7, 7], name
        wavelengths = columns[7:7 + 2048]
        assert 199 < float(wavelengths[0]) < 201, (name, wavelengths[0])
        if raw:
            # The record's own values beside the processed ones, one column per
            # wavelength; a processed point without a value is NaN.
            assert columns[7 + 2048:] == ["Raw " + w for w in wavelengths], name
            assert frame["Raw " + wavelengths[5]][0] > 0, name
            assert math.isnan(frame[wavelengths[0]][0]), name

        # A file of an earlier version: no Averages Echoed, no raw columns.
        with open(path, encoding="utf-8") as lines:
            old = []
            for line in lines:
                if line.startswith("#"):
                    old.append(line)
                else:
                    fields = line.rstrip("\n").split(",")
                    old.append(",".join(fields[:6] + fields[7:7 + 2048]) + "\n")
        old_path = f"{folder}/old-{name}"
        with open(old_path, "w", encoding="utf-8") as out:
            out.writelines(old)
        earlier = pandas.read_csv(old_path, comment="#", float_precision="round_trip")
        assert list(earlier.columns)[:6] == FIXED and len(earlier.columns) == 6 + 2048, name
        assert earlier[wavelengths[5]].equals(frame[wavelengths[5]]), name
print("pandas and numpy read every sample file")
