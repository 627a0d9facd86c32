#!/usr/bin/env python3
"""Kinetics: the counts at one wavelength, spectrum after spectrum, with the
instrument's time. Ctrl+C ends the series at once.

    python3 examples/kinetics.py [PORT] [WAVELENGTH_NM]
"""
import contextlib
import sys

import numpy as np

import specscan

COUNT, TIME_MS = 50, 5.0


def main(port=None, wavelength_nm=550.0):
    wavelength_nm = float(wavelength_nm)
    with contextlib.ExitStack() as stack:
        if port is None:
            port = stack.enter_context(specscan.Simulator()).port
        spectrometer = stack.enter_context(specscan.Spectrometer(port))
        pixel = int(np.argmin(np.abs(spectrometer.wavelengths - wavelength_nm)))
        print(f"pixel {pixel} at {spectrometer.wavelengths[pixel]:.2f} nm")
        readings = []
        start = None
        for s in spectrometer.series(COUNT, integration_time_ms=TIME_MS):
            start = s.timestamp if start is None else start
            readings.append((s.timestamp - start, s.counts[pixel]))
            print(f"{readings[-1][0]:8d} ms {readings[-1][1]:10.1f}")
        return readings


if __name__ == "__main__":
    main(*sys.argv[1:3])
