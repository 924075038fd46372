"""Waiting for something to be seen, never for a while: every wait names what it waits for and, when the time
is up, fails with what it saw last. The bounds are there only so that a program that never does it ends the
test; a loaded machine makes waits longer, never wrong."""
import time


class WaitFailed(AssertionError):
    pass


class Deadline:
    def __init__(self, seconds, what=""):
        self.end = time.monotonic() + seconds
        self.what = what

    def passed(self):
        return time.monotonic() >= self.end

    def left(self):
        return max(0.0, self.end - time.monotonic())


def wait_for(what, probe, timeout=10.0, interval=0.05, seen=None):
    """Calls probe() until it returns something true; returns that. On timeout raises WaitFailed naming
    `what` and the last thing seen (probe's last result, or seen() when given)."""
    deadline = Deadline(timeout)
    last = None
    while True:
        last = probe()
        if last:
            return last
        if deadline.passed():
            saw = seen() if seen else last
            raise WaitFailed(f"waited {timeout:g} s for {what}; saw: {saw!r}")
        time.sleep(interval)


def now_ms():
    return int(time.monotonic() * 1000)
