"""Run by the python3 first on PATH (PYTHONPATH=build/python): the package imports under it.

Without numpy, the calls that need no arrays work and the others raise ImportError saying so.
Exit 77 (skipped) when that interpreter is another Python version than the module was built for.
"""

import sys

built_for = sys.argv[1]
running = "%d.%d" % sys.version_info[:2]
if running != built_for:
    print("skipped: %s is Python %s, the module is built for %s" % (sys.executable, running, built_for))
    sys.exit(77)

import orvocalib  # noqa: E402

print("imported", orvocalib.__file__, "under", sys.executable)
with orvocalib.Calibrator() as cal:
    assert cal.creation.code == 0
check = orvocalib.verify_otp(bytes(orvocalib.DUAL_OTP_SIZE))
assert not check and check.problems, check

try:
    import numpy  # noqa: F401
except ImportError:
    try:
        orvocalib.simulate_module(1)
    except ImportError as e:
        assert "needs numpy" in str(e) and sys.executable in str(e), e
        print("without numpy: array calls raise ImportError:", e)
    else:
        raise AssertionError("an array call worked without numpy")
else:
    assert orvocalib.simulate_module(1).stereo.rgb[0].shape == (480, 640)
    print("numpy available: arrays work")
