"""The exceptions of specscan: every failure of the instrument, its port or a
file is a specscan.Error. Arguments of the wrong type raise TypeError, values
out of range ValueError, before anything is sent."""

import builtins


class Error(Exception):
    """Base of every specscan failure."""


class PortError(Error, OSError):
    """The serial port cannot be used."""


class PortNotFoundError(PortError):
    """No such serial port."""


class PortBusyError(PortError):
    """The port is in use by another program (or another Spectrometer here)."""


class PortPermissionError(PortError, PermissionError):
    """This user may not open the port."""


class NoIdentificationError(Error):
    """The instrument did not send its serial number in time."""


class NoCalibrationError(Error):
    """The instrument did not send its wavelength calibration in time."""


class TimeoutError(Error, builtins.TimeoutError):  # noqa: A001 - the module's own
    """A reply did not come within its timeout."""


class ProtocolError(Error):
    """A reply came but was not the one asked for."""


class LineLostError(Error):
    """The serial line went away (unplugged, hung up)."""


class AveragesRefusedError(Error):
    """The instrument did not take the number of averages asked for."""


class BusyError(Error):
    """Never raised any more: a call never finds the Spectrometer busy. Calls
    from other threads wait their turn, and a call from the thread of a
    running series ends that series (which then raises Error if resumed).
    Kept so that scripts that catch it keep running."""


class FileError(Error, OSError):
    """A file could not be read or written, or is not one of ours."""


class PortWarning(UserWarning):
    """What the serial layer noticed about the port (it cannot be opened, a
    setting was refused, the line was lost); the failure, if any, is raised
    as well."""


class SettingsMismatchWarning(UserWarning):
    """A dark or reference taken with another integration time or number of
    averages than the spectrum it processes (it is used all the same)."""


Interrupted = Error
