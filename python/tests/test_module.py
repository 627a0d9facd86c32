"""The module as a whole program meets it: in a process of its own, what it
writes on standard error (nothing) and what it does at the interpreter's end."""

import os
import subprocess
import sys
import textwrap

from conftest import PACKAGE_DIR


def run(script):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env,
                          capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def test_what_the_port_layer_says_is_a_warning_not_a_line_on_stderr():
    result = run("""
        import os, warnings
        import specscan
        for port in ("/dev/no-such-serial-port", os.devnull):
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                try:
                    specscan.Spectrometer(port)
                except specscan.PortError as error:
                    print("raised", type(error).__name__)
            for w in caught:
                print("warned", w.category.__name__, w.message)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    lines = result.stdout.splitlines()
    assert "raised PortNotFoundError" in lines and "raised PortError" in lines
    assert any(line.startswith("warned PortWarning") and "no-such-serial-port" in line
               for line in lines)
    assert any(line.startswith("warned PortWarning") and os.devnull in line for line in lines)


def test_a_call_after_the_module_shut_down_fails_instead_of_doing_nothing():
    result = run("""
        import specscan
        with specscan.Simulator() as sim:
            spectrometer = specscan.Spectrometer(sim.port)
            specscan._native.shutdown()  # what the interpreter's end does
            for call in (lambda: spectrometer.acquire(1.0),
                         lambda: list(spectrometer.series(2)),
                         lambda: specscan.Spectrometer(sim.port)):
                try:
                    call()
                    print("ran")
                except specscan.Error as error:
                    print("refused:", error)
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert len(lines) == 3 and all(line.startswith("refused:") for line in lines), lines
    assert "has shut down" in lines[0] and "has shut down" in lines[1]


def test_the_interpreter_ends_with_a_series_left_running():
    result = run("""
        import specscan
        sim = specscan.Simulator()
        spectrometer = specscan.Spectrometer(sim.port)
        kept = spectrometer.series(1000, integration_time_ms=1.0)
        print(next(kept).index)
    """)
    assert (result.returncode, result.stdout, result.stderr) == (0, "1\n", "")
