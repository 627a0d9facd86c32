import os
import pathlib
import sys

import pytest

# The package as built: <build>/python, the build folder given by
# SPECSCAN_BUILD_DIR or the repository's build/.
_root = pathlib.Path(__file__).resolve().parents[2]
_build = pathlib.Path(os.environ.get("SPECSCAN_BUILD_DIR", _root / "build"))
sys.path.insert(0, str(_build / "python"))

import specscan  # noqa: E402

EXAMPLES = _root / "examples"
PACKAGE_DIR = _build / "python"

# Request codes on the wire.
IDENTIFICATION, CONFIGURATION, PREPARE, START, ACK = 0x13, 0x01, 0x05, 0x06, 0xC0


@pytest.fixture
def sim():
    with specscan.Simulator() as simulator:
        yield simulator


@pytest.fixture
def spectrometer(sim):
    with specscan.Spectrometer(sim.port) as spectrometer:
        yield spectrometer


def sent(sim, code):
    """How many requests of a code the simulated instrument received."""
    return sim.statistics()["frames_by_code"].get(code, 0)
