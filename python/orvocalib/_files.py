"""Files written whole or not at all, and worker logs that cannot grow without end.

A result file (batch.csv, population.json, ...) is read by whoever comes next, a line's database or
a calibration engineer's script, so it must never be found half written: `whole` writes it under a
hidden temporary name beside its place, syncs it, renames it into place and syncs the folder. On any
error the file is left as it was and no temporary name is left behind.
"""

import contextlib
import os
import tempfile

# What a worker's log keeps, as `orvo-calib batch --max-log-bytes` keeps by default.
MAX_LOG_BYTES = 16 * 1024 * 1024


def _sync_folder(folder):
    fd = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


@contextlib.contextmanager
def whole(path, mode="w", **kwargs):
    """Like open(path, mode) for writing, but the file appears at `path` only once it was written and
    synced in full; an exception inside the block leaves `path` as it was."""
    if mode not in ("w", "wb"):
        raise ValueError("whole() writes a file afresh: mode 'w' or 'wb', not %r" % mode)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".partial", dir=folder)
    try:
        with os.fdopen(fd, mode, **kwargs) as f:
            yield f
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except OSError as e:  # named by the file's place, not its temporary name
        with contextlib.suppress(FileNotFoundError):
            os.remove(temporary)
        raise OSError(e.errno, e.strerror, path) from e
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.remove(temporary)
        raise
    _sync_folder(folder)


def copy_capped(source, sink, limit=MAX_LOG_BYTES, chunk=64 * 1024, outcome=None):
    """Copies the byte stream `source` (a worker's output) into the file `sink` until it ends, keeping
    at most `limit` bytes; the rest is read, so that the worker never blocks, and counted in a note
    at the end of the log. A write that fails (a full disk) ends the keeping, never the reading.
    `outcome`, a dict, gets "dropped" (bytes not kept) and "error" (the OSError, or None)."""
    kept = dropped = 0
    error = None

    def keep(data):
        nonlocal error
        if error is None:
            try:
                sink.write(data)
            except OSError as e:
                error = e

    while True:
        block = source.read(chunk)
        if not block:
            break
        room = max(0, limit - kept)
        if room:
            keep(block[:room])
            kept += min(room, len(block))
        dropped += max(0, len(block) - room)
    if dropped:
        keep(("\n[orvocalib.batch: the log is capped at %d bytes; %d more bytes of the worker's output "
              "were not kept]\n" % (limit, dropped)).encode())
    if error is None:
        try:
            sink.flush()
            os.fsync(sink.fileno())
        except OSError as e:
            error = e
    if outcome is not None:
        outcome.update(dropped=dropped, error=error)
    return dropped
