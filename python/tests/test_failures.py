"""Failures become exceptions under specscan.Error, and the Spectrometer
works again for the next call."""

import builtins
import os

import pytest

import specscan
from conftest import CONFIGURATION, IDENTIFICATION, PREPARE


@pytest.mark.parametrize(
    "path, error",
    [
        ("/dev/no-such-serial-port", specscan.PortNotFoundError),
        (os.devnull, specscan.PortError),  # not a serial port
    ],
)
def test_a_port_that_cannot_be_used(path, error):
    with pytest.raises(error, match=path):
        specscan.Spectrometer(path)


@pytest.mark.parametrize(
    "silent_to, error",
    [
        (IDENTIFICATION, specscan.NoIdentificationError),
        (CONFIGURATION, specscan.NoCalibrationError),
    ],
)
def test_a_missing_identification_or_calibration_is_named(sim, silent_to, error):
    sim.set_faults(silent_to=[silent_to])
    with pytest.raises(error):
        specscan.Spectrometer(sim.port)
    # The port was let go: the instrument, answering again, opens.
    sim.set_faults()
    with specscan.Spectrometer(sim.port) as spectrometer:
        assert spectrometer.serial_number == "SPX204817"


def test_a_silent_instrument_times_out(sim, spectrometer):
    sim.set_faults(silent_to=[PREPARE])
    with pytest.raises(specscan.TimeoutError, match="Prepare_Measurement") as caught:
        spectrometer.acquire(5.0)
    assert isinstance(caught.value, builtins.TimeoutError)
    sim.set_faults()
    assert spectrometer.acquire(5.0).integration_time_ms == 5.0


def test_a_refused_number_of_averages(sim, spectrometer):
    sim.set_faults(echo_averages=7)
    with pytest.raises(specscan.AveragesRefusedError, match="3 averages"):
        spectrometer.acquire(2.0, averages=3)
    sim.set_faults()
    assert spectrometer.acquire(2.0, averages=3).averages_echoed == 3


def test_a_lost_line_ends_the_series(sim, spectrometer):
    sim.set_faults(hang_up_after_spectrum=2)
    received = []
    with pytest.raises(specscan.LineLostError):
        for s in spectrometer.series(10, integration_time_ms=1.0):
            received.append(s.index)
    assert received == [1, 2]


def test_a_vanished_instrument_is_a_lost_line_then_a_port_error(sim, spectrometer):
    port = sim.port
    assert spectrometer.acquire(5.0).index == 1
    sim.close()  # the instrument's end of the line is gone, while the port stands idle
    with pytest.raises(specscan.LineLostError, match=port):
        spectrometer.acquire(5.0)
    with pytest.raises(specscan.PortError, match=port):
        spectrometer.acquire(5.0)


@pytest.mark.parametrize("reply", ["prepare", "start", "spectrum"])
def test_a_reply_that_is_not_one_leaves_nothing_behind_for_the_next_call(sim, spectrometer, reply):
    sim.set_faults(wrong_code=[reply])
    with pytest.raises(specscan.ProtocolError):
        spectrometer.acquire(1.0)
    sim.set_faults()
    # Each call gets its own spectrum, not one left over from the call before.
    for time in (2.0, 3.0, 4.0):
        s = spectrometer.acquire(time)
        assert (s.index, s.integration_time_ms) == (1, time)
