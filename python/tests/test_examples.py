"""Every example runs against the simulated instrument, so none goes stale."""

import os
import subprocess
import sys

import pytest

from conftest import EXAMPLES, PACKAGE_DIR


@pytest.mark.parametrize("script", sorted(p.name for p in EXAMPLES.glob("*.py")))
def test_example_runs(script, tmp_path):
    env = dict(os.environ, PYTHONPATH=str(PACKAGE_DIR))
    result = subprocess.run([sys.executable, str(EXAMPLES / script)], cwd=tmp_path, env=env,
                            capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stderr
    assert result.stdout
