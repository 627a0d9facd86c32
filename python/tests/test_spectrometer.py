"""The Spectrometer against the simulated instrument: what each call sends,
what comes back, and the spectra's contents."""

import warnings

import numpy as np
import pytest

import specscan
from conftest import ACK, PREPARE, sent


def test_open_reads_the_identity_and_the_calibration(sim, spectrometer):
    assert spectrometer.serial_number == "SPX204817"
    assert spectrometer.coefficients == pytest.approx(sim.coefficients, rel=0, abs=0)
    wl = spectrometer.wavelengths
    assert wl.dtype == np.float64 and wl.shape == (specscan.PIXEL_COUNT,)
    assert wl[0] == np.float32(sim.coefficients[0])
    assert np.all(np.diff(wl) > 0)
    with pytest.raises(ValueError):
        wl[0] = 1.0


@pytest.mark.parametrize(
    "first, second",
    [
        ((1.0, 1), (3.0, 1)),  # a longer exposure
        ((3.0, 1), (1.0, 1)),  # a shorter one
        ((1.0, 4), (1.0, 1)),  # averaged, then a single exposure
        ((2.0, 1), (1.0, 3)),  # a single exposure, then averaged
    ],
)
def test_each_spectrum_carries_the_settings_of_its_own_call(sim, spectrometer, first, second):
    sim.shutter_closed = True
    dark_level = spectrometer.acquire(1.0).counts.mean()
    sim.shutter_closed = False
    prepared = sent(sim, PREPARE)
    a = spectrometer.acquire(integration_time_ms=first[0], averages=first[1])
    b = spectrometer.acquire(integration_time_ms=second[0], averages=second[1])
    # One Prepare_Measurement for each call, and each spectrum says what it was taken with.
    assert sent(sim, PREPARE) == prepared + 2
    for s, (time, averages) in ((a, first), (b, second)):
        assert s.integration_time_ms == time
        assert s.averages_requested == averages
        # The averages echo is the instrument's own account of what it received.
        assert s.averages_echoed == (averages if averages > 1 else None)
        assert (s.sum is not None) == (averages > 1)
    # The instrument exposed each spectrum for the time that call sent: the
    # light above the dark level grows with it.
    ratio = (b.counts.mean() - dark_level) / (a.counts.mean() - dark_level)
    assert ratio == pytest.approx(second[0] / first[0], rel=0.1)


@pytest.mark.parametrize("averages", [1, 3])
def test_a_spectrum_holds_numpy_arrays_and_its_metadata(sim, spectrometer, averages):
    s = spectrometer.acquire(integration_time_ms=5.0, averages=averages)
    for array in (s.counts, s.wavelengths, s.saturated):
        assert array.shape == (specscan.PIXEL_COUNT,) and not array.flags.writeable
    assert s.counts.dtype == np.float64 and s.saturated.dtype == np.bool_
    np.testing.assert_array_equal(s.pixels, np.arange(specscan.PIXEL_COUNT))
    np.testing.assert_array_equal(s.wavelengths, spectrometer.wavelengths)
    if averages > 1:
        assert s.sum.dtype == np.uint32
        np.testing.assert_array_equal(s.counts, s.sum / averages)
    assert s.saturated.sum() == s.saturated_count
    assert (s.index, s.series_length) == (1, 1)
    assert s.serial_number == spectrometer.serial_number and s.coefficients == spectrometer.coefficients
    assert s.host_time.tzinfo is not None
    assert isinstance(s.timestamp, int)


def test_a_series_yields_each_spectrum_in_order(spectrometer):
    spectra = list(spectrometer.series(5, integration_time_ms=2.0, averages=2))
    assert [s.index for s in spectra] == [1, 2, 3, 4, 5]
    assert all(s.series_length == 5 and s.averages_requested == 2 for s in spectra)
    timestamps = [s.timestamp for s in spectra]
    assert timestamps == sorted(timestamps)


def test_leaving_a_series_loop_ends_the_series_and_the_next_call_works(sim, spectrometer):
    for s in spectrometer.series(1000, integration_time_ms=1.0):
        if s.index == 3:
            break
    acks = sent(sim, ACK)
    assert acks < 10
    assert spectrometer.acquire(2.0).integration_time_ms == 2.0
    # The abandoned series asked for nothing more.
    assert sent(sim, ACK) == acks


def test_take_dark_is_the_mean_of_its_spectra(sim, spectrometer):
    sim.shutter_closed = True
    dark = spectrometer.take_dark(4, integration_time_ms=5.0)
    sim.shutter_closed = False
    light = spectrometer.acquire(5.0)
    assert dark.index == 4 and dark.integration_time_ms == 5.0
    assert dark.counts.mean() < light.counts.mean()


@pytest.mark.parametrize(
    "kwargs, words",
    [
        (dict(integration_time_ms=0.0), "at least 0.001 ms"),
        (dict(integration_time_ms=-1.0), "at least 0.001 ms"),
        (dict(integration_time_ms=float("nan")), "at least 0.001 ms"),
        (dict(integration_time_ms=1e-60), "at least 0.001 ms"),  # 0 as a float32
        (dict(averages=0), "from 1 to 65535"),
        (dict(averages=65536), "from 1 to 65535"),
        (dict(integration_time_ms=3000.0, averages=4), "at most 9000 ms"),
    ],
)
def test_bad_settings_are_refused_before_anything_is_sent(sim, spectrometer, kwargs, words):
    prepared = sent(sim, PREPARE)
    with pytest.raises(ValueError, match=words):
        spectrometer.acquire(**kwargs)
    with pytest.raises(ValueError, match=words):
        spectrometer.series(3, **kwargs)
    assert sent(sim, PREPARE) == prepared


@pytest.mark.parametrize("count", [0, -1, 32768])
def test_a_series_length_out_of_range_is_refused(sim, spectrometer, count):
    with pytest.raises(ValueError, match="from 1 to 32767"):
        spectrometer.series(count)
    assert sent(sim, PREPARE) == 0


def test_one_spectrometer_at_a_time(sim, spectrometer):
    with pytest.raises(specscan.PortBusyError):
        specscan.Spectrometer(sim.port)


def test_a_closed_spectrometer_keeps_what_it_read_and_refuses_calls(sim):
    with specscan.Spectrometer(sim.port) as spectrometer:
        read = (spectrometer.serial_number, spectrometer.coefficients,
                spectrometer.wavelengths.copy())
    assert spectrometer.closed
    assert (spectrometer.serial_number, spectrometer.coefficients) == read[:2]
    np.testing.assert_array_equal(spectrometer.wavelengths, read[2])
    prepared = sent(sim, PREPARE)
    for call in (lambda: spectrometer.acquire(1.0), lambda: spectrometer.series(2),
                 lambda: spectrometer.take_dark(2)):
        with pytest.raises(specscan.Error, match="closed"):
            call()
    spectrometer.close()  # again: nothing
    spectrometer.stop()
    assert sent(sim, PREPARE) == prepared
    # The port was let go.
    with specscan.Spectrometer(sim.port) as again:
        assert again.acquire(1.0).index == 1


def test_a_series_made_before_close_refuses_to_start(sim):
    with specscan.Spectrometer(sim.port) as spectrometer:
        series = spectrometer.series(3, integration_time_ms=1.0)
    with pytest.raises(specscan.Error, match="closed"):
        next(series)


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda s: s.acquire(averages=2.7), TypeError, "averages must be a whole number"),
        (lambda s: s.acquire(averages=True), TypeError, "averages must be a whole number"),
        (lambda s: s.acquire(averages="4"), TypeError, "averages must be a whole number"),
        (lambda s: s.acquire("20"), TypeError, "integration_time_ms must be a number"),
        (lambda s: s.acquire(True), TypeError, "integration_time_ms must be a number"),
        (lambda s: s.acquire(None), TypeError, "integration_time_ms must be a number"),
        (lambda s: s.acquire(1e-45), ValueError, "at least 0.001 ms, not 1e-45"),
        (lambda s: s.acquire(averages=2**64), ValueError,
         "averages must be from 1 to 65535, not 18446744073709551616"),
        (lambda s: s.series(2.5), TypeError, "count must be a whole number"),
        (lambda s: s.series(-2**70), ValueError, "count must be from 1 to 32767"),
        (lambda s: s.take_dark(averages=1.0), TypeError, "averages must be a whole number"),
        (lambda s: s.acquire(6000.0, averages=2), ValueError,
         "at most 9000 ms.*6000 x 2 is 12000 ms"),
    ],
)
def test_arguments_of_the_wrong_type_or_range_are_named(sim, spectrometer, call, error, words):
    with pytest.raises(error, match=words):
        call(spectrometer)
    assert sent(sim, PREPARE) == 0


def test_numbers_of_numpy_are_taken(spectrometer):
    s = spectrometer.acquire(np.float32(2.0), averages=np.int64(2))
    assert (s.integration_time_ms, s.averages_requested) == (2.0, 2)
    assert [x.index for x in spectrometer.series(np.int16(2), integration_time_ms=1)] == [1, 2]


def test_process_names_a_wrong_argument(spectrometer):
    s = spectrometer.acquire(1.0)
    for kwargs, error, words in [
        (dict(mode=None), TypeError, "mode must be"),
        (dict(mode="counts", boxcar=2.5), TypeError, "boxcar must be a whole number"),
        (dict(mode="counts", boxcar=2**70), ValueError, "boxcar must be from 0 to 50"),
        (dict(mode="counts", boxcar=51), ValueError, "boxcar must be from 0 to 50, not 51"),
        (dict(mode="dark-subtracted", dark="dark.csv"), TypeError, "dark must be a specscan"),
    ]:
        with pytest.raises(error, match=words):
            specscan.process(s, **kwargs)
    with pytest.raises(TypeError, match="spectrum must be a specscan.Spectrum"):
        specscan.process(None, "counts")
    assert specscan.process(s, "counts", boxcar=np.int8(2)).shape == (specscan.PIXEL_COUNT,)


@pytest.mark.parametrize("port", [None, 5, b"/dev/ttyS0"])
def test_a_port_that_is_no_path_is_a_type_error(port):
    with pytest.raises(TypeError, match="port must be a path"):
        specscan.Spectrometer(port)


def test_process_warns_of_a_dark_with_other_settings(sim, spectrometer):
    sim.shutter_closed = True
    dark = spectrometer.acquire(2.0)
    sim.shutter_closed = False
    sample = spectrometer.acquire(1.0)
    with pytest.warns(specscan.SettingsMismatchWarning, match="dark was taken with 2 ms"):
        specscan.process(sample, "dark-subtracted", dark=dark)
    # Counts use no dark: nothing to say.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        specscan.process(sample, "counts", dark=dark)
        specscan.process(spectrometer.acquire(2.0), "dark-subtracted", dark=dark)
