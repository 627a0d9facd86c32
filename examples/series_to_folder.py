#!/usr/bin/env python3
"""A series of spectra saved to a folder: one CSV file per spectrum and one
series file, as specscan-acquire writes them.

    python3 examples/series_to_folder.py [PORT] [FOLDER]
"""
import contextlib
import pathlib
import sys

import specscan

COUNT, TIME_MS = 20, 10.0


def main(port=None, folder="series"):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    with contextlib.ExitStack() as stack:
        if port is None:
            port = stack.enter_context(specscan.Simulator()).port
        spectrometer = stack.enter_context(specscan.Spectrometer(port))
        spectra = []
        for s in spectrometer.series(COUNT, integration_time_ms=TIME_MS):
            s.save(folder / f"{s.serial_number}_{s.index:04d}.csv")
            spectra.append(s)
            print(f"\rspectrum {s.index} of {s.series_length}", end="", flush=True)
        print()
        print("saved", specscan.save_series(spectra, folder / "series.csv"))
        return spectra


if __name__ == "__main__":
    main(*sys.argv[1:3])
