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
import os
import threading
import warnings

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
    PortWarning,
    ProtocolError,
    SettingsMismatchWarning,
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
    value has no meaning. A numpy float64 array. A dark or reference taken
    with another integration time or number of averages is used all the same,
    with a SettingsMismatchWarning."""
    values, note = _native.process(spectrum, mode, dark, reference, boxcar)
    if note:
        warnings.warn(note, SettingsMismatchWarning, stacklevel=2)
    return values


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
                   swap_spectrum_kind=False, wrong_code=()):
        """Misbehaviour for tests: requests (by code) that get no answer, a wrong
        averages echo, a hang-up after so many spectra, the other spectrum layout,
        replies (identification, configuration, prepare, start, spectrum) sent
        with a code the host does not know. Replaces the faults set before; no
        arguments clears them."""
        self._native.set_faults(list(silent_to), echo_averages, hang_up_after_spectrum,
                                swap_spectrum_kind, list(wrong_code))

    def close(self):
        self._native.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Spectrometer:
    """One instrument on a serial port. Opening it runs Open Communication:
    the serial number and the calibration are read, or an Error says which is
    missing. One Spectrometer can be open in a process at a time.

    Calls from several threads take turns. A call from the thread whose series
    loop was left (or is still running) ends that series first and then runs:
    that series' generator, if resumed, raises Error. No call raises
    BusyError. stop() and close() work from any thread."""

    def __init__(self, port):
        if isinstance(port, bytes) or not isinstance(port, (str, os.PathLike)):
            raise TypeError("port must be a path (str or os.PathLike), not "
                            + type(port).__name__)
        port = os.fspath(port)
        if not isinstance(port, str):
            raise TypeError("port must be a path (str or os.PathLike), not bytes")
        self._turn = threading.Condition()
        self._run = None
        self.port = port
        self._native = _native.Connection(port)

    # -- what the instrument said when it was opened (still there once closed)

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

    @property
    def closed(self):
        """True after close() (or the end of the with block)."""
        return self._native.closed

    # -- measuring

    def acquire(self, integration_time_ms=5.0, averages=1):
        """One spectrum, exposed with these settings."""
        _native.check_settings(integration_time_ms, averages, 1)
        run = self._begin(series=False)
        try:
            return self._native.acquire(integration_time_ms, averages)
        finally:
            self._end(run)

    def series(self, count, integration_time_ms=5.0, averages=1):
        """count spectra with these settings, each as it arrives. The next
        spectrum is asked for when this one is taken, so leaving the loop ends
        the series: at most the spectrum on its way is received, and the port
        stays open."""
        _native.check_settings(integration_time_ms, averages, count)  # raises at the call
        self._check_open()
        return self._iterate(count, integration_time_ms, averages)

    def _iterate(self, count, integration_time_ms, averages):
        run = self._begin(series=True)
        try:
            self._native.start(integration_time_ms, averages, count)
            taken = 0
            while True:
                spectrum = self._native.next()
                if spectrum is None:
                    # Only stop(), close() or Ctrl+C end a series early and
                    # quietly; anything else would pass for a short series.
                    if taken < count and not self._native.end_requested:
                        raise Error("the series ended after {} of {} spectra without saying "
                                    "why".format(taken, count))
                    return
                taken += 1
                try:
                    yield spectrum
                except GeneratorExit:
                    # The loop was left: the series ends after the spectrum
                    # on its way, and the port stays open.
                    if not run.superseded:
                        self._native.stop()
                    raise
                if run.superseded:
                    raise Error("this series was ended by a later call on the Spectrometer "
                                "from the same thread")
        except GeneratorExit:
            raise
        except BaseException:
            # Ctrl+C can come between a native call's return and the next
            # line, where the native side never hears of it (or be thrown in
            # at the yield): the series ends at once all the same, as Close
            # Communication, or it would stay running and hand its spectra to
            # the next call. After a failure it has ended already.
            if not run.superseded:
                self._native.abort()
            raise
        finally:
            self._end(run)

    def take_dark(self, count=10, integration_time_ms=5.0, averages=1):
        """The mean of count spectra, to use as the dark (keep the light
        blocked meanwhile)."""
        return _native.mean_of(list(self.series(count, integration_time_ms, averages)))

    def stop(self):
        """Ends the running series or acquisition at once, as Close
        Communication does (from any thread; nothing when none runs). Its loop
        ends quietly; the next call opens the port again."""
        with self._turn:
            running = self._run is not None
        if running:
            self._native.abort()

    def close(self):
        """Close Communication: whatever runs ends at once, and the port is
        reset and released (from any thread; again is nothing). What was read
        when it was opened stays readable; other calls raise Error."""
        self._native.close()
        with self._turn:
            self._turn.notify_all()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- taking turns

    def _check_open(self):
        if self._native.closed:
            raise Error("the Spectrometer on {} is closed".format(self.port))

    def _begin(self, series):
        me = threading.get_ident()
        with self._turn:
            while True:
                self._check_open()
                run = self._run
                if run is None:
                    self._run = _Run(me, series)
                    return self._run
                if run.owner == me:
                    break
                self._turn.wait()
        # This thread's own series, whose loop was left or is being run: it
        # ends here (after the spectrum on its way), and this call goes on.
        run.superseded = True
        self._native.stop()
        self._end(run)
        return self._begin(series)

    def _end(self, run):
        with self._turn:
            if self._run is run:
                self._run = None
                self._turn.notify_all()


class _Run:
    """One call or series holding a Spectrometer."""

    def __init__(self, owner, series):
        self.owner = owner
        self.series = series
        self.superseded = False


atexit.register(_native.shutdown)
