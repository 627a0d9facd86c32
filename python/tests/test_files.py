"""Saving and reading spectra and series through the programs' own writers and
readers, and processing through the processing library."""

import numpy as np
import pytest

import specscan


@pytest.fixture(scope="module")
def taken():
    """A dark, a reference and a sample, single and averaged."""
    with specscan.Simulator() as sim, specscan.Spectrometer(sim.port) as spectrometer:
        sim.shutter_closed = True
        dark = spectrometer.acquire(2.0)
        sim.shutter_closed = False
        return dict(dark=dark, reference=spectrometer.acquire(2.0), sample=spectrometer.acquire(1.0),
                    averaged=spectrometer.acquire(1.0, averages=3),
                    series=list(spectrometer.series(4, integration_time_ms=1.0)))


@pytest.mark.parametrize("which", ["sample", "averaged"])
@pytest.mark.parametrize("name", ["s.csv", "s.jdx"])
def test_a_saved_spectrum_reads_back(taken, tmp_path, which, name):
    s = taken[which]
    path = s.save(tmp_path / name)
    back = specscan.read_spectrum(path)
    np.testing.assert_array_equal(back.counts, s.counts)
    np.testing.assert_array_equal(back.wavelengths, s.wavelengths)
    for field in ("integration_time_ms", "averages_requested", "serial_number", "timestamp",
                  "host_time", "coefficients", "index", "series_length", "saturated_count"):
        assert getattr(back, field) == getattr(s, field), field


def test_saving_never_replaces_a_file(taken, tmp_path):
    first = taken["sample"].save(tmp_path / "s.csv")
    second = taken["sample"].save(tmp_path / "s.csv")
    assert first != second and (tmp_path / "s.csv").exists()


@pytest.mark.parametrize("name, error, says", [
    ("s.txt", ValueError, "must end in .csv or .jdx (also .dx, .jcamp), not '.txt'"),
    ("s", ValueError, "must end in .csv or .jdx (also .dx, .jcamp), not ''"),
    ("missing/s.csv", specscan.FileError, "missing")])
def test_saving_refuses(taken, tmp_path, name, error, says):
    with pytest.raises(error) as refused:
        taken["sample"].save(tmp_path / name)
    assert says in str(refused.value)


@pytest.mark.parametrize("name", ["s.dx", "s.JCAMP", "s.CSV"])
def test_any_extension_of_a_format_chooses_it(taken, tmp_path, name):
    path = taken["sample"].save(tmp_path / name)
    np.testing.assert_array_equal(specscan.read_spectrum(path).counts, taken["sample"].counts)


@pytest.mark.parametrize("call", [
    lambda taken, path: taken["sample"].save(path),
    lambda taken, path: specscan.save_series(taken["series"], path),
    lambda taken, path: specscan.read_spectrum(path),
    lambda taken, path: specscan.read_series(path)],
    ids=["save", "save_series", "read_spectrum", "read_series"])
@pytest.mark.parametrize("folder", ["plain", "named.csv"])
def test_a_folder_given_as_the_file_is_named_as_a_folder(taken, tmp_path, call, folder):
    path = tmp_path / folder
    path.mkdir()
    with pytest.raises(specscan.FileError, match="is a folder, not a file") as refused:
        call(taken, path)
    assert "extension" not in str(refused.value) and "Software" not in str(refused.value)
    assert list(path.iterdir()) == []


@pytest.mark.parametrize("documented, says", [
    (specscan.Spectrum, ["counts", "nm", "ms"]),
    (specscan.read_spectrum, ["returns it as a Spectrum", "nm", "ms"]),
    (specscan.read_series, ["list of Spectrum", "nm", "ms"])])
def test_help_says_what_comes_back_and_its_units(documented, says):
    for words in says:
        assert words in (documented.__doc__ or ""), words


def test_reading_a_file_that_is_not_ours(tmp_path):
    path = tmp_path / "other.csv"
    path.write_text("a,b\n1,2\n")
    with pytest.raises(specscan.FileError, match="other.csv"):
        specscan.read_spectrum(path)


def test_a_saved_series_reads_back(taken, tmp_path):
    series = taken["series"]
    back = specscan.read_series(specscan.save_series(series, tmp_path / "series.csv"))
    assert [s.index for s in back] == [1, 2, 3, 4]
    for a, b in zip(series, back):
        np.testing.assert_array_equal(a.counts, b.counts)
        assert (a.timestamp, a.host_time) == (b.timestamp, b.host_time)


def test_to_dataframe_has_the_files_columns(taken):
    pandas = pytest.importorskip("pandas")
    single = taken["sample"].to_dataframe()
    averaged = taken["averaged"].to_dataframe()
    assert list(single.columns) == ["Pixel", "Wavelength", "Intensity", "Saturated"]
    assert list(averaged.columns) == ["Pixel", "Wavelength", "Intensity", "Sum", "Saturated"]
    assert isinstance(single, pandas.DataFrame) and len(single) == specscan.PIXEL_COUNT


def test_process_gives_the_formulas_values(taken):
    s, d, r = (taken[k].counts for k in ("sample", "dark", "reference"))
    with np.errstate(all="ignore"):
        # No light in the reference: the ratio has no value.
        ratio = np.where(r - d > 0, (s - d) / (r - d), np.nan)
        expected = {
            "counts": s,
            "dark-subtracted": s - d,
            "transmission": 100 * ratio,
            "absorbance": np.where(ratio > 0, -np.log10(ratio), np.nan),
        }
    assert np.isnan(ratio).any() and not np.isnan(ratio).all()
    for mode, values in expected.items():
        got = specscan.process(taken["sample"], mode, dark=taken["dark"],
                               reference=taken["reference"])
        np.testing.assert_allclose(got, values, rtol=1e-12, equal_nan=True, err_msg=mode)


def test_process_smooths_with_a_boxcar(taken):
    got = specscan.process(taken["sample"], "counts", boxcar=2)
    s = taken["sample"].counts
    assert got[100] == pytest.approx(s[98:103].mean(), rel=1e-12)


@pytest.mark.parametrize(
    "kwargs, words",
    [
        (dict(mode="absorbance"), "dark"),
        (dict(mode="transmission", dark="dark"), "reference"),
        (dict(mode="log"), "counts, dark-subtracted, transmission or absorbance"),
        (dict(mode="counts", boxcar=-1), ""),
    ],
)
def test_process_refuses(taken, kwargs, words):
    if "dark" in kwargs:
        kwargs["dark"] = taken[kwargs["dark"]]
    with pytest.raises(ValueError, match=words):
        specscan.process(taken["sample"], **kwargs)


@pytest.fixture(scope="module")
def saturated():
    """A series of averaged spectra with saturated pixels."""
    with specscan.Simulator() as sim, specscan.Spectrometer(sim.port) as spectrometer:
        spectra = list(spectrometer.series(2, integration_time_ms=60.0, averages=3))
    assert all(s.saturated_count > 0 for s in spectra)
    return spectra


def _same_spectrum(back, s):
    np.testing.assert_array_equal(back.counts, s.counts)
    np.testing.assert_array_equal(back.sum, s.sum)
    np.testing.assert_array_equal(back.saturated, s.saturated)
    for field in ("averages_requested", "averages_echoed", "saturated_count", "index",
                  "series_length", "timestamp", "host_time", "integration_time_ms"):
        assert getattr(back, field) == getattr(s, field), field
    assert back.saturated.sum() == back.saturated_count


def test_a_series_read_back_keeps_what_each_spectrum_says(saturated, tmp_path):
    back = specscan.read_series(specscan.save_series(saturated, tmp_path / "a.csv"))
    assert [s.averages_echoed for s in back] == [3, 3]
    for a, b in zip(saturated, back):
        _same_spectrum(b, a)
    # What was read is saved as it was read: the echo included.
    again = specscan.read_series(specscan.save_series(back, tmp_path / "b.csv"))
    for a, b in zip(saturated, again):
        _same_spectrum(b, a)


def test_a_jcamp_read_back_keeps_its_saturated_pixels(saturated, tmp_path):
    back = specscan.read_spectrum(saturated[0].save(tmp_path / "s.jdx"))
    _same_spectrum(back, saturated[0])
    assert back.processed is None and back.mode is None and back.dark is None


def test_saving_a_series_refuses_spectra_of_other_series(taken, saturated, tmp_path):
    cases = [
        ([taken["sample"], taken["dark"]], "has index 1, not after the index 1"),
        ([taken["series"][0], saturated[1]], "has another kind"),
        ([saturated[1], saturated[0]], "has index 1, not after the index 2"),
    ]
    for spectra, says in cases:
        with pytest.raises(ValueError, match=says):
            specscan.save_series(spectra, tmp_path / "s.csv")
    assert list(tmp_path.iterdir()) == []


def test_a_series_file_read_as_one_spectrum_says_what_it_is(taken, tmp_path):
    path = specscan.save_series(taken["series"], tmp_path / "s.csv")
    with pytest.raises(specscan.FileError, match=r"series file.*read_series\(\)"):
        specscan.read_spectrum(path)


# Reading from a named pipe blocks until a writer comes: the writer is a Python
# thread of the same process, which can only run while the reader has let the
# GIL go. Run in a child so that a reader that holds the GIL fails by the
# timeout instead of hanging the tests.
_READ_THROUGH_A_PIPE = r"""
import os, sys, threading
sys.path.insert(0, sys.argv[1])
import specscan
source, fifo, function = sys.argv[2], sys.argv[3], sys.argv[4]
os.mkfifo(fifo)
def feed():
    with open(source, "rb") as f, open(fifo, "wb") as out:
        out.write(f.read())
threading.Thread(target=feed, daemon=True).start()
result = getattr(specscan, function)(fifo)
print(len(result) if isinstance(result, list) else result.index)
"""


@pytest.mark.parametrize("function, name, expected", [
    ("read_spectrum", "one.csv", "1"), ("read_series", "series.csv", "4")])
def test_reading_lets_other_threads_run(taken, tmp_path, function, name, expected):
    import subprocess
    import sys

    from conftest import PACKAGE_DIR

    source = (taken["sample"].save(tmp_path / name) if function == "read_spectrum"
              else specscan.save_series(taken["series"], tmp_path / name))
    done = subprocess.run(
        [sys.executable, "-c", _READ_THROUGH_A_PIPE, str(PACKAGE_DIR), source,
         str(tmp_path / "pipe.csv"), function],
        capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == expected
