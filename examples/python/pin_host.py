#!/usr/bin/env python3
"""pin_host.py: a minimal host for a PIN pad plug-in in Python, with ctypes.

It loads the plug-in by its path, lends it a serial port (POSIX), reads one
PIN in mode 1 and prints how many characters it has; never the PIN.

  pin_host.py PLUGIN DEVICE
  pin_host.py ./libdorvelnix.so /dev/ttyUSB0

The port's read time-out is in tenths of a second: the plug-in's 60 waits
6 s, 999 waits 99.9 s. Exit status 0 when an entry was read, 1 otherwise.
"""

import ctypes
import os
import select
import sys
import termios

# As include/dorvelnix.h names them: the caller's buffer for readPin, and
# the mode that starts an entry with 0x82.
DORVELNIX_ENTRY_CAPACITY = 100
DORVELNIX_MODE_1 = 1

# The port operations, as dorvelnix.h declares them: the platform's C
# calling convention, the port handle first.
OPEN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32)
CLOSE = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)
READ = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32)
WRITE = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32)
FLUSH = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)


class PortOps(ctypes.Structure):
    _fields_ = [("open", OPEN), ("close", CLOSE), ("read", READ), ("write", WRITE), ("flush", FLUSH)]


class DeviceRecord(ctypes.Structure):
    """18 pointer-wide slots; the host's own ones are left alone."""
    _fields_ = [
        ("hostSlot0", ctypes.c_void_p),
        ("portHandle", ctypes.c_void_p),
        ("hostSlots2To6", ctypes.c_void_p * 5),
        ("getDeviceType", ctypes.CFUNCTYPE(ctypes.c_char_p)),
        ("portOps", ctypes.POINTER(PortOps)),
        ("hostSlots9To12", ctypes.c_void_p * 4),
        ("readPin", ctypes.CFUNCTYPE(ctypes.c_int16, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int16)),
        ("beginEntryMode1", ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)),
        ("beginEntryMode2", ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)),
        ("readKey", ctypes.CFUNCTYPE(ctypes.c_char, ctypes.c_void_p)),
        ("endEntry", ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)),
    ]


class SerialPort:
    """The port the plug-in reads through: raw 8N1 at 9600 baud."""

    def __init__(self, device):
        self.device = device
        self.fd = -1

    def open(self, _handle, _selector):
        try:
            self.fd = os.open(self.device, os.O_RDWR | os.O_NOCTTY)
            iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(self.fd)
            cflag = (cflag & ~(termios.CSIZE | termios.PARENB | termios.CSTOPB | termios.CRTSCTS)) | \
                termios.CS8 | termios.CLOCAL | termios.CREAD
            cc[termios.VMIN], cc[termios.VTIME] = 1, 0
            termios.tcsetattr(self.fd, termios.TCSANOW, [0, 0, cflag, 0, termios.B9600, termios.B9600, cc])
            return 0
        except OSError:
            return -1

    def close(self, _handle):
        try:
            os.close(self.fd)
            return 0
        except OSError:
            return -1

    def read(self, _handle, byte, count, timeout):
        try:
            ready, _, _ = select.select([self.fd], [], [], timeout / 10)
            if not ready:
                return 0  # silent past the time-out
            got = os.read(self.fd, count)
        except OSError:
            return -1
        ctypes.memmove(byte, got, len(got))
        return len(got)

    def write(self, _handle, data, count):
        try:
            return os.write(self.fd, ctypes.string_at(data, count))
        except OSError:
            return -1

    def flush(self, _handle):
        # Let the start command go out, then drop keys typed before it.
        try:
            termios.tcdrain(self.fd)
            termios.tcflush(self.fd, termios.TCIFLUSH)
            return 0
        except termios.error:
            return -1


def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} PLUGIN DEVICE", file=sys.stderr)
        return 2
    plugin = ctypes.CDLL(os.path.abspath(sys.argv[1]))
    add_device = plugin.addDevice
    add_device.restype = ctypes.POINTER(DeviceRecord)
    add_device.argtypes = []
    record = add_device()
    if not record or record.contents.getDeviceType() != b"pin":
        print(f"{sys.argv[0]}: no PIN pad record from {sys.argv[1]}", file=sys.stderr)
        return 1

    port = SerialPort(sys.argv[2])
    # The callbacks must live as long as the record uses them.
    ops = PortOps(OPEN(port.open), CLOSE(port.close), READ(port.read), WRITE(port.write), FLUSH(port.flush))
    record.contents.portHandle = None
    record.contents.portOps = ctypes.pointer(ops)

    entry = ctypes.create_string_buffer(DORVELNIX_ENTRY_CAPACITY)
    result = record.contents.readPin(record, entry, DORVELNIX_MODE_1)
    # The PIN would go to whoever needs it, here to nobody; then it is wiped.
    ctypes.memset(entry, 0, ctypes.sizeof(entry))
    if result < 0:
        print(f"readPin failed: {result}")
        return 1
    print(f"readPin: {result} characters")
    return 0


if __name__ == "__main__":
    sys.exit(main())
