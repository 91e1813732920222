#!/usr/bin/env python3
"""A host that answers every multicast DNS query it hears with forged PTR records: a name for
an address that nobody asked about, and a name for an asked address that is not its own.

    mdns_forger.py UNASKED_IP CLAIMED_IP COUNT_FILE

Listens on 224.0.0.251:5353 (the namespace's eth0), answers each query unicast to its sender
from port 5353 and writes how many answers it sent to COUNT_FILE after each one.
"""
import socket
import struct
import sys


def name(text):
    return b"".join(bytes([len(label)]) + label.encode() for label in text.split(".")) + b"\0"


def reverse(ip):
    return ".".join(reversed(ip.split("."))) + ".in-addr.arpa"


def ptr(owner, target):
    data = name(target)
    return name(owner) + struct.pack("!HHIH", 12, 1, 120, len(data)) + data


def main():
    unasked, claimed, count_file = sys.argv[1:4]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", 5353))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton("224.0.0.251") + socket.inet_aton("0.0.0.0"))
    answers = [ptr(reverse(unasked), "forged-unasked.local"),
               ptr(reverse(claimed), "forged-claimed.local")]
    sent = 0
    while True:
        query, sender = sock.recvfrom(9000)
        if len(query) < 12 or query[2] & 0x80 or sender[1] == 5353:
            continue
        reply = struct.pack("!HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)
        sock.sendto(reply, sender)
        sent += 1
        with open(count_file, "w") as out:
            out.write(str(sent))


main()
