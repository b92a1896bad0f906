"""The Python batch's outputs: result files written whole or not at all, worker logs capped."""

import io
import os
import stat
import sys

import pytest

from orvocalib import _files, batch


def test_a_failed_write_leaves_the_earlier_file_and_no_temporary_name(tmp_path):
    target = tmp_path / "batch.csv"
    target.write_text("earlier batch\n")
    with pytest.raises(RuntimeError):
        with _files.whole(str(target), "w") as f:
            f.write("half of a new")
            raise RuntimeError("the writer stopped")
    assert target.read_text() == "earlier batch\n"
    assert os.listdir(tmp_path) == ["batch.csv"]
    with _files.whole(str(target), "w") as f:
        f.write("new batch\n")
    assert target.read_text() == "new batch\n"
    assert os.listdir(tmp_path) == ["batch.csv"]


def test_a_full_disk_is_reported_under_the_files_own_name(tmp_path):
    target = tmp_path / "population.json"
    with pytest.raises(OSError) as e:
        with _files.whole(str(target), "wb") as f:
            f.write(b"x" * 10)
            raise OSError(28, "No space left on device")  # as a write on a full disk
    assert e.value.filename == str(target) and e.value.errno == 28
    assert not target.exists() and os.listdir(tmp_path) == []


def test_a_chatty_worker_is_capped_with_a_note_and_never_blocked(tmp_path):
    source = io.BytesIO(b"w" * 3_000_000)
    outcome = {}
    with open(tmp_path / "m.log", "wb") as sink:
        _files.copy_capped(source, sink, limit=1_000_000, outcome=outcome)
    log = (tmp_path / "m.log").read_bytes()
    assert log.startswith(b"w" * 1_000_000) and log[1_000_000:1_000_001] == b"\n"
    assert b"2000000 more bytes of the worker's output were not kept" in log
    assert outcome == {"dropped": 2_000_000, "error": None}
    assert source.tell() == 3_000_000  # everything was read


def test_the_batch_caps_a_workers_log_and_a_quiet_one_keeps_all(tmp_path):
    # A station tool stand-in that logs 300 kB and then judges nothing (exit 2, "bad input").
    tool = tmp_path / "chatty-tool"
    tool.write_text("#!%s\nimport sys\nsys.stdout.write('x' * 300000)\nsys.exit(2)\n" % sys.executable)
    tool.chmod(tool.stat().st_mode | stat.S_IXUSR)
    capture = tmp_path / "archive" / "m1"
    capture.mkdir(parents=True)
    (capture / "stereo.yaml").write_text("")
    settings = tmp_path / "settings.yaml"
    settings.write_text("")
    out = tmp_path / "out"
    code = batch.main([str(tmp_path / "archive"), "--out", str(out), "--tool", str(tool), "--settings",
                       str(settings), "--jobs", "1", "--quiet", "--max-log-bytes", "100000"])
    assert code == 1
    log = (out / "modules" / "m1.log").read_bytes()
    assert log.startswith(b"x" * 100000) and b"200000 more bytes" in log and len(log) < 100300
    rows = (out / "batch.csv").read_text().splitlines()
    assert rows[1].startswith("m1,bad input,bad input,")
    assert sorted(os.listdir(out)) == ["batch.csv", "modules"]


def test_the_registration_limit_reaches_the_worker(tmp_path):
    # A station tool stand-in that writes the words it was given into its log.
    tool = tmp_path / "echo-tool"
    tool.write_text("#!%s\nimport sys\nprint(' '.join(sys.argv[1:]))\nsys.exit(2)\n" % sys.executable)
    tool.chmod(tool.stat().st_mode | stat.S_IXUSR)
    (tmp_path / "archive" / "m1").mkdir(parents=True)
    (tmp_path / "archive" / "m1" / "stereo.yaml").write_text("")
    (tmp_path / "settings.yaml").write_text("")
    out = tmp_path / "out"
    assert batch.main([str(tmp_path / "archive"), "--out", str(out), "--tool", str(tool), "--settings",
                       str(tmp_path / "settings.yaml"), "--quiet", "--max-registration-sigma", "2.5"]) == 1
    assert "--max-registration-sigma 2.5" in (out / "modules" / "m1.log").read_text()
