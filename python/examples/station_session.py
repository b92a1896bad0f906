#!/usr/bin/env python3
"""A station session in Python: simulate a module, calibrate it stage by stage, inspect the
results, and verify the OTP images (written to OUT_DIR when given).

    PYTHONPATH=build/python python3 python/examples/station_session.py [OUT_DIR]
"""

import logging
import pathlib
import sys

import numpy as np

import orvocalib


def main(out_dir=None):
    logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s")
    module = orvocalib.simulate_module(seed=7)

    with orvocalib.Calibrator(orvocalib.default_settings()) as cal:
        stereo = cal.stereo(module.stereo.rgb, module.stereo.ir)
        print("stereo   ", stereo.name, "rms %.3f px" % stereo.rms_stereo)
        print("  RGB K =\n", np.round(stereo.rgb.matrix, 2))
        print("  translation", np.round(stereo.translation, 2), "+-",
              np.round(stereo.uncertainty["translation"], 2), "mm (1 sigma; truth",
              np.round(module.truth["translation"], 2), ")")
        print("  registration 1 sigma at the centre %s RGB px" %
              np.round(stereo.registration_sigma["centre"], 2))
        dual = cal.generate_otp()
        if dual.dual is None:
            print("camera check failed:", dual.name)
            return 1

        for bin_ps in (250, 500):
            capture = module.crosstalk[bin_ps]
            x = cal.crosstalk(capture.frames, bin_ps, corr_mode=capture.corr_mode,
                              drift=capture.drift, check=capture.check)
            offset = cal.generate_otp()
            print("crosstalk %d ps" % bin_ps, x.name, "distance spread %.1f mm" % x.distance_spread_mm)

        passed = True
        for index, role in enumerate(("near", "far")):
            depth = cal.depth_check(module.depth[role].frames, index)
            passed = passed and depth.passed
            print("depth %3d cm" % depth.work_distance, depth.name,
                  "plane precision %.2f mm" % depth.Plan_Precision,
                  "absolute error %.2f mm" % depth.Absolute_depth_erratio)

    for name, image in (("dual_otp.bin", dual.dual), ("offset_otp.bin", offset.offset)):
        check = orvocalib.verify_otp(image)  # the verdict orvo-calib verify gives
        print(name, "verifies" if check else "does not verify: %s" % check)
        passed = passed and bool(check)
        if out_dir is not None:
            pathlib.Path(out_dir).mkdir(parents=True, exist_ok=True)
            (pathlib.Path(out_dir) / name).write_bytes(image)
    params = orvocalib.parse_dual_otp(dual.dual)
    print("dual image: IR fx %.2f cx %.2f cy %.2f, pass flag %d"
          % (params["ir"].fx, params["ir"].cx, params["ir"].cy, params["pass_flag"]))
    print("RESULT:", "PASS" if passed else "FAIL")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else None))
