#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz target into tests/fuzz/corpus/ (committed).

Each seed is one scenario in the input layout that fuzz_run.cpp decodes (see README.md).
Run it again after changing the layout; it overwrites the seeds it knows.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

# Flags byte.
KEY, KEY_READ_ONLY, EARLIER, EARLIER_READ_ONLY, YES_BY_DEFAULT = 1, 2, 4, 8, 0x80


def field(kind, payload=b""):
    """A record value: kind byte and 9 payload bytes."""
    return bytes([kind]) + bytes(payload).ljust(9, b"\0")


def missing():
    return field(0)


def dword(v):
    return field(1, b"\0" + struct.pack("<i", v))


def string(s):
    return field(3, bytes([len(s)]) + bytes((ord(c) - ord("0")) % 75 for c in s))


def binary(b):
    return field(4, bytes([len(b)]) + bytes(b))


def qword(v):
    return field(5, struct.pack("<q", v))


def header(flags=0, screen=0, majin=missing(), ringo=missing(), fail_at=None, sticky=False, code=0,
           tick_base=0, cursor=(128, 128)):
    fault = 0 if fail_at is None else 0x80 | (0x40 if sticky else 0) | fail_at
    return (bytes([flags | (screen << 4)]) + majin + ringo + bytes([fault, code]) + struct.pack("<I", tick_base) +
            bytes(cursor))


def delay(ms):
    """The delay byte closest to ms (coarser steps for longer delays)."""
    if ms <= 1270:
        return ms // 10
    if ms <= 6300:
        return 128 + ms // 100
    return 192 + min(ms // 1000, 63)


def op(kind, after_ms, a=0, b=0):
    return bytes([kind, delay(after_ms), a, b])


def click(after, window, label=True):
    return op(0, after, (window - 1) | (0 if label else 0x80))


def double_click(after, window):
    return op(2, after, window - 1)


def defeat(after, window):
    return op(4, after, window - 1)


def defeat_all(after):
    return op(5, after, 0)


def icon(after, index):  # index into the icon message table: 2 = WM_LBUTTONUP, 5 = WM_RBUTTONUP
    return op(7, after, index)


def close(after, target):  # 0 application window, 1..8 roster, 9 splash, 10 nobody's handle
    return op(8, after, target)


def log_off(after):
    return op(9, after, 0)


def answer(yes=False, after_ms=0):
    return op(10, 0, (1 if yes else 0) | ((after_ms // 50) << 1))


def delete_key(after):
    return op(12, after, 0)


def put_majin_string(after, length):
    """An outside edit: MAJIN becomes a string of `length` characters."""
    return op(12, after, 1 | (3 << 2), length)


def paint(after, target):  # 0 application window, 1..8 roster, 9 splash
    return op(15, after, target)


def kill(after):
    return op(14, after, 0)


SEEDS = {
    # No record: first run with the notice, then every window beaten: the finale ends the run.
    "first_run_finale": header() + defeat_all(9000),
    # Run 3 after a clean end; the icon is clicked and the retire confirmed.
    "later_run_retire": header(KEY, majin=dword(2), ringo=dword(0)) + answer() + answer(True, 400) + icon(7000, 2),
    # Run 5 after a retire: the finale with the sequel joke; the answers take their time.
    "fifth_run_sequel": header(KEY, majin=dword(4), ringo=dword(2)) + answer(False, 1500) + defeat_all(9000) +
    answer(False, 800) + answer(False, 800),
    # MAJIN stored as the string "1": the type error, a motionless window 1 beaten and closed from outside.
    "damaged_majin": header(KEY, majin=string("1"), ringo=dword(1)) + defeat(500, 1) + close(300, 1),
    # RINGO as an 8-byte binary: the get error; a log-off is refused, then the process is killed.
    "damaged_ringo": header(KEY, majin=dword(7), ringo=binary([1, 2, 3, 4, 5, 6, 7, 8])) + log_off(1000) + kill(500),
    # The start's write of MAJIN fails: the set error, nothing more starts.
    "start_write_fails": header(fail_at=1, code=0) + defeat(2000, 1) + close(200, 0),
    # Run 10 after a clean end: tenth-run captions; the record key vanishes, then a retire writes RINGO alone.
    "key_deleted_then_retire": header(KEY | EARLIER, majin=dword(9), ringo=dword(0)) + delete_key(6500) +
    answer() + answer(True) + icon(600, 5),
    # A tampered RINGO on a read-only key counts as no record: first run; double-clicks, a right
    # click on the icon answered No, window 1 closed from outside while in play.
    # Run 5: a retire confirmed while the congratulation is up, then the finale goes on to its end.
    "retire_during_congratulation": header(KEY | YES_BY_DEFAULT, majin=dword(4), ringo=dword(0)) + answer() +
    defeat_all(7000) + answer(False, 2000) + icon(500, 2),
    # MAJIN becomes a string during the run: the finale fails on it, everything stands still, and
    # only a retire ends the run.
    "finale_fails_then_retire": header(KEY | YES_BY_DEFAULT, majin=dword(20), ringo=dword(1)) +
    put_majin_string(6500, 1) + defeat_all(500) + icon(1000, 5),
    # Run 2: the retire's write of RINGO fails (the fifth write call): reported, and the run ends.
    "retire_write_fails": header(KEY | YES_BY_DEFAULT, majin=dword(1), ringo=dword(2), fail_at=4) + icon(7000, 2),
    # Every window painted while the splash is up, and again once they fly.
    "paint_everything": header(KEY, majin=dword(2), ringo=dword(0)) + b"".join(paint(3000 if t == 0 else 0, t) for t in range(10)) +
    b"".join(paint(5000 if t == 0 else 0, t) for t in range(10)),
    "read_only_key": header(KEY | KEY_READ_ONLY | EARLIER, screen=2, majin=qword(5), ringo=dword(-1)) +
    double_click(8500, 1) + icon(100, 5) + close(300, 1) + double_click(300, 2) + kill(2000),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
