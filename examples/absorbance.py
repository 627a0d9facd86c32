#!/usr/bin/env python3
"""A dark, a reference, then the absorbance of a sample.

    python3 examples/absorbance.py /dev/ttyUSB0   # the instrument
    python3 examples/absorbance.py                # the simulated instrument
"""
import contextlib
import sys

import numpy as np

import specscan

TIME_MS, AVERAGES = 20.0, 4


def main(port=None):
    with contextlib.ExitStack() as stack:
        sim = None
        if port is None:
            sim = stack.enter_context(specscan.Simulator())
            port = sim.port
        spectrometer = stack.enter_context(specscan.Spectrometer(port))
        print(f"instrument {spectrometer.serial_number} on {port}")

        def prompt(text, shutter_closed):
            if sim is not None:
                sim.shutter_closed = shutter_closed
            else:
                input(text + ", then press Enter ")

        prompt("Block the light", True)
        dark = spectrometer.take_dark(10, integration_time_ms=TIME_MS, averages=AVERAGES)
        prompt("Put the blank (reference) in the beam", False)
        reference = spectrometer.acquire(integration_time_ms=TIME_MS, averages=AVERAGES)
        prompt("Put the sample in the beam", False)
        sample = spectrometer.acquire(integration_time_ms=TIME_MS, averages=AVERAGES)

        absorbance = specscan.process(sample, "absorbance", dark=dark, reference=reference)
        peak = np.nanargmax(absorbance)
        print(f"largest absorbance {absorbance[peak]:.4f} at {sample.wavelengths[peak]:.2f} nm")
        print("saved", sample.save("sample.csv"))
        return absorbance


if __name__ == "__main__":
    main(*sys.argv[1:2])
