"""Drive a specscan spectrometer from Python.

    import specscan
    with specscan.Simulator() as sim, specscan.Spectrometer(sim.port) as spectrometer:
        s = spectrometer.acquire(integration_time_ms=20.0, averages=4)

Every sequence runs on one thread that the module owns (with its own Qt event
loop), so a Spectrometer works from any Python thread; calls from several
threads are served one after another. Every wait releases the GIL, and Ctrl+C
ends a running acquisition at once."""

import atexit
import collections
import threading

from . import _native
from .errors import (  # noqa: F401 - the public names
    AveragesRefusedError,
    BusyError,
    Error,
    FileError,
    LineLostError,
    NoCalibrationError,
    NoIdentificationError,
    PortBusyError,
    PortError,
    PortNotFoundError,
    PortPermissionError,
    ProtocolError,
    TimeoutError,
)

__version__ = _native.__version__
PIXEL_COUNT = _native.PIXEL_COUNT
MODES = _native.MODES

Spectrum = _native.Spectrum
read_spectrum = _native.read_spectrum
read_series = _native.read_series


def save_series(spectra, path):
    """Writes spectra of one series as a series CSV file (one row each), as the
    programs do; returns the path written."""
    return _native.save_series(list(spectra), path)

Port = collections.namedtuple("Port", "device by_id description may_open")


def list_ports():
    """The serial ports present: device, /dev/serial/by-id name (or ""),
    description, and whether this user may open it."""
    return [Port(*entry) for entry in _native.list_ports()]


def process(spectrum, mode="absorbance", dark=None, reference=None, boxcar=0):
    """The spectrum's values in a mode (counts, dark-subtracted, transmission,
    absorbance), smoothed by a boxcar of the given half-width; NaN where a
    value has no meaning. A numpy float64 array."""
    return _native.process(spectrum, mode, dark, reference, boxcar)


def _to_dataframe(self):
    """A pandas DataFrame with the columns of the spectrum CSV file."""
    import pandas

    columns = {"Pixel": self.pixels, "Wavelength": self.wavelengths, "Intensity": self.counts}
    if self.sum is not None:
        columns["Sum"] = self.sum
    columns["Saturated"] = self.saturated.astype("uint8")
    return pandas.DataFrame(columns)


def _repr(self):
    return "<specscan.Spectrum {}/{} of {}, {:g} ms, {} averages>".format(
        self.index, self.series_length, self.serial_number, self.integration_time_ms,
        self.averages_requested)


Spectrum.to_dataframe = _to_dataframe
Spectrum.__repr__ = _repr


class Simulator:
    """The simulated instrument on a pseudo-terminal, answering on a thread of
    its own in this process. realtime paces the line at 115200 baud and takes
    the exposure time, as the instrument does."""

    def __init__(self, serial="SPX204817", seed=1, realtime=False):
        self._native = _native.Simulator(serial, seed, realtime)

    @property
    def port(self):
        """The path a Spectrometer opens."""
        return self._native.port

    @property
    def coefficients(self):
        """The calibration the instrument sends."""
        return self._native.coefficients

    @property
    def shutter_closed(self):
        """True blocks the light: spectra show the dark level alone."""
        return self._native.shutter_closed

    @shutter_closed.setter
    def shutter_closed(self, closed):
        self._native.shutter_closed = bool(closed)

    def statistics(self):
        """What the instrument received and sent so far: frames_by_code (request
        code to count), spectra_sent, bytes_written, host_closures, ..."""
        return self._native.statistics()

    def set_faults(self, silent_to=(), echo_averages=None, hang_up_after_spectrum=None,
                   swap_spectrum_kind=False):
        """Misbehaviour for tests: requests (by code) that get no answer, a wrong
        averages echo, a hang-up after so many spectra, the other spectrum layout.
        Replaces the faults set before; no arguments clears them."""
        self._native.set_faults(list(silent_to), echo_averages, hang_up_after_spectrum,
                                swap_spectrum_kind)

    def close(self):
        self._native.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Spectrometer:
    """One instrument on a serial port. Opening it runs Open Communication:
    the serial number and the calibration are read, or an Error says which is
    missing. One Spectrometer can be open in a process at a time."""

    def __init__(self, port):
        self._lock = threading.Lock()
        self._owner = None
        self._native = _native.Connection(str(port))
        self.port = str(port)

    # -- what the instrument said when it was opened

    @property
    def serial_number(self):
        return self._native.serial_number

    @property
    def coefficients(self):
        """The five calibration coefficients c0..c4."""
        return self._native.coefficients

    @property
    def wavelengths(self):
        """The wavelength of every pixel in nm (read-only numpy float64)."""
        return self._native.wavelengths

    # -- measuring

    def acquire(self, integration_time_ms=5.0, averages=1):
        """One spectrum, exposed with these settings."""
        settings = (float(integration_time_ms), int(averages), 1)
        _native.check_settings(*settings)
        with self._use():
            self._native.start(*settings)
            spectrum = self._native.next()
            if spectrum is None:
                raise Error("the scan ended without a spectrum")
            if self._native.next() is not None:
                raise ProtocolError("more than one spectrum came for one asked for")
            return spectrum

    def series(self, count, integration_time_ms=5.0, averages=1):
        """count spectra with these settings, each as it arrives. Leaving the
        loop early ends the series after the spectrum being received."""
        settings = (float(integration_time_ms), int(averages), int(count))
        _native.check_settings(*settings)  # a bad argument raises at the call
        return self._iterate(settings)

    def _iterate(self, settings):
        with self._use():
            self._native.start(*settings)
            while True:
                spectrum = self._native.next()
                if spectrum is None:
                    return
                try:
                    yield spectrum
                except GeneratorExit:
                    # The loop was left: the series ends after the spectrum
                    # being received, and the port stays open.
                    self._native.stop()
                    raise

    def take_dark(self, count=10, integration_time_ms=5.0, averages=1):
        """The mean of count spectra, to use as the dark (keep the light
        blocked meanwhile)."""
        return _native.mean_of(list(self.series(count, integration_time_ms, averages)))

    def close(self):
        """Close Communication: the port is reset and released."""
        with self._use():
            self._native.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _use(self):
        return _Use(self)


class _Use:
    """Holds a Spectrometer for one call: other threads wait for it; the thread
    that holds it (inside a series loop) is refused."""

    def __init__(self, spectrometer):
        self._spec = spectrometer

    def __enter__(self):
        spectrometer = self._spec
        if spectrometer._owner == threading.get_ident():
            raise BusyError("this thread is running a series on this Spectrometer: "
                            "leave its loop before the next call")
        spectrometer._lock.acquire()
        spectrometer._owner = threading.get_ident()
        return self

    def __exit__(self, *exc):
        self._spec._owner = None
        self._spec._lock.release()


atexit.register(_native.shutdown)
