#!/usr/bin/env python3
"""The Python module's headline figures, against the simulated instrument,
unpaced.

  python_series_overhead_ms  time per spectrum of spectrometer.series(N) minus that of
                             the same series run by the scan sequence alone
                             (saving off, python_series_reference); medians of
                             runs taken in turn
  python_module_copies       copies of a spectrum's 2048 values that the module
                             itself makes between the record and the numpy
                             array: 0 when Spectrum.counts is a view of the
                             record's values, as checked here (the library's
                             own passes from the receive buffer to the record
                             are not counted)
"""
import os
import pathlib
import statistics
import subprocess
import sys
import time

BUILD = pathlib.Path(os.environ.get("SPECSCAN_BUILD_DIR", "build-release"))
sys.path.insert(0, str(BUILD / "python"))

import numpy as np  # noqa: E402

import specscan  # noqa: E402

SPECTRA, RUNS = 300, 5

def figure(name, value):
    line = f"{name} {value:.6g}\n"
    path = os.environ.get("SPECSCAN_BENCH_FIGURES")
    if path:
        with open(path, "a") as out:
            out.write(line)
    else:
        sys.stdout.write(line)


def python_run(spectrometer):
    t0 = time.perf_counter()
    n = sum(1 for _ in spectrometer.series(SPECTRA, integration_time_ms=1.0))
    return (time.perf_counter() - t0) * 1000 / n


def reference_runs():
    result = subprocess.run([str(BUILD / "bench" / "python_series_reference"), str(SPECTRA),
                             "1"], check=True, capture_output=True, text=True)
    return [float(line) for line in result.stdout.split()]


def main():
    with specscan.Simulator() as sim, specscan.Spectrometer(sim.port) as spectrometer:
        list(spectrometer.series(20, integration_time_ms=1.0))  # warm up
        py, ref = [], []
        for _ in range(RUNS):  # in turn, so that both see the same machine load
            ref += reference_runs()
            py.append(python_run(spectrometer))
        print(f"python {statistics.median(py):.4f} ms/spectrum, "
              f"C++ {statistics.median(ref):.4f} ms/spectrum")
        figure("python_series_overhead_ms", statistics.median(py) - statistics.median(ref))

        s = spectrometer.acquire(1.0)
        a, b = s.counts, s.counts
        view = not a.flags.owndata and np.shares_memory(a, b)
        figure("python_module_copies", 0 if view else 1)


if __name__ == "__main__":
    main()
