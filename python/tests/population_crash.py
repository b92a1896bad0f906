"""A population worker that dies on module 1 (a process the kernel kills), for the tests."""

import os
import signal

from orvocalib import population


def crashing_worker(conn, spread, settings_text):
    while True:
        index = conn.recv()
        if index is None:
            return
        if index == 1:
            os.kill(os.getpid(), signal.SIGKILL)
        conn.send(population.judge_module(index, spread, settings_text))
