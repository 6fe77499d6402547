#!/usr/bin/env python3
"""Writes the seed corpus of keypad_fuzzer into fuzz/corpus: the streams of
interest, encoded as the tape described in tape.h. Run it again after changing
the tape's encoding; libFuzzer grows its own corpus from these."""
import pathlib

READ_PIN, BEGIN1, BEGIN2, READ_KEY, END = range(5)
MODES = {1: 0, 2: 1, 11: 2, 22: 3, 0: 4, 3: 5, 10: 6, 12: 7, 21: 8, 23: 9,
         111: 10, 222: 11, -1: 12, -11: 13, 257: 14, 32767: 15, -32768: 16}
FAILURES = [0, -1, 2, -2, 100, 256, "min", "max"]


def result(value):
    if value == "min":
        return bytes([0x80])
    if value == "max":
        return bytes([0x7F])
    return bytes([value & 0xFF])


def keys(text):
    return b"".join(bytes([0x00, b]) for b in text)


def failing_read(failure, junk=ord("X")):
    return bytes([0xF8 + FAILURES.index(failure), junk])


def mode(value):
    if value in MODES:
        return bytes([MODES[value]])
    raw = value & 0xFFFF
    return bytes([0xF0, raw & 0xFF, raw >> 8])


def read_pin(m, reads, opened=0, close=0):
    """A whole entry: the open result, then (if it opened) the start write
    (modes 1, 2, 11, 22 only), flush, the reads, the end write and close."""
    out = bytes([READ_PIN]) + mode(m) + result(opened)
    if opened == "min" or (isinstance(opened, int) and opened < 0):
        return out
    if m in (1, 2, 11, 22):
        out += result(0)
    return out + result(0) + reads + result(0) + result(close)


def begin(which, opened=0):
    out = bytes([which]) + result(opened)
    if opened == "min" or (isinstance(opened, int) and opened < 0):
        return out
    return out + result(0) + result(0)


def read_key(byte=None, failure=None):
    if failure is not None:
        return bytes([READ_KEY]) + failing_read(failure)
    return bytes([READ_KEY, 0x00, byte])


def end(close=0):
    return bytes([END]) + result(0) + result(close)


SEEDS = {
    "mode1_enter": read_pin(1, keys(b"1234\r")),
    "mode2_etx": read_pin(2, keys(b"56\x03")),
    "mode11_then_mode1": read_pin(11, keys(b"7b")) + read_pin(1, keys(b"8\r")),
    "mode22_then_mode2": read_pin(22, keys(b"9\r")) + read_pin(2, keys(b"0\r")),
    "odd_modes": b"".join(read_pin(m, keys(b"5\r")) for m in (0, 3, -1, 12, 32767, -32768, 1000)),
    "clear": read_pin(1, keys(b"98\x08765\r")),
    "skipped_bytes": read_pin(1, keys(b"\x024a5\x026\r")),
    "every_byte_stored": read_pin(1, keys(b"\x00\x81\x82\x83\x1b\xff\r")),
    "overflow_150": read_pin(1, keys(b"7" * 150 + b"\r")),
    "full_then_clear": read_pin(2, keys(b"1" * 100 + b"\x0823\r")),
    "empty_entries": read_pin(1, keys(b"\r")) + read_pin(2, keys(b"\x03")) + read_pin(1, keys(b"b")),
    "read_failures": b"".join(read_pin(1, keys(b"12") + failing_read(f)) for f in FAILURES),
    "open_results": b"".join(read_pin(1, keys(b"3\r"), opened=o) for o in (-1, "min", 0, 1, "max"))
    + read_pin(11, b"", opened=-5),
    "close_results": read_pin(1, keys(b"4\r"), close=-7) + read_pin(1, keys(b"4\r"), close="min"),
    "stepwise_mode1": begin(BEGIN1) + read_key(ord("5")) + read_key(0xFF) + read_key(failure=0) + end(7),
    "stepwise_mode2": begin(BEGIN2) + read_key(0x02) + read_key(0x08) + read_key(ord("b"))
    + read_key(failure=2) + end(-5),
    "stepwise_open_fails": begin(BEGIN1, opened=-5) + begin(BEGIN2, opened="min") + end("max"),
    "mixed": read_pin(1, keys(b"11\r")) + begin(BEGIN2) + read_key(ord("2")) + end(0)
    + read_pin(22, keys(b"33\r")) + read_key(failure=-1) + read_pin(3, keys(b"4\r")),
}


def main():
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    corpus.mkdir(exist_ok=True)
    for name, data in SEEDS.items():
        (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
