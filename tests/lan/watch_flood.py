#!/usr/bin/env python3
# Forged ARP announcements from random MACs, as fast as one sender goes, on one interface of
# the test LAN: watch_flood.py IFACE SECONDS DISTINCT. Prints the frames sent. Run inside a
# namespace of the test LAN only.
import os
import random
import socket
import struct
import sys
import time

iface, seconds, distinct = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((iface, 0))
rng = random.Random(os.getpid())
frames = []
for _ in range(distinct):
    # A unicast MAC of no registered maker's prefix, and an address of the LAN's subnet.
    mac = bytes([rng.randrange(256) & 0xFC | 0x02] + [rng.randrange(256) for _ in range(5)])
    ip = bytes([10, 77, 0, rng.randrange(100, 250)])
    arp = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 1) + mac + ip + b"\0" * 6 + ip
    frames.append(b"\xff" * 6 + mac + b"\x08\x06" + arp + b"\0" * 18)
sent = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    for frame in frames:
        try:
            s.send(frame)
            sent += 1
        except OSError:
            pass
        if sent % 4096 == 0 and time.monotonic() >= end:
            break
print(sent)
