"""The example session in python/examples runs as documented and writes images that verify."""

import os
import pathlib
import subprocess
import sys

import orvocalib

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "station_session.py"


def test_example_session_runs(tmp_path):
    run = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path)], capture_output=True,
                         text=True, env=dict(os.environ), timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "RESULT: PASS" in run.stdout
    for name in ("dual_otp.bin", "offset_otp.bin"):
        assert orvocalib.verify_otp((tmp_path / name).read_bytes()), name
