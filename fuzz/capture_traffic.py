#!/usr/bin/env python3
"""Records the traffic that the fuzz targets' seeds are made of. fuzz/capture_seeds.sh runs it
inside the scanner namespace of a test LAN of its own, with nodulexd scanning that LAN; nothing
here may run anywhere else.

    capture_traffic.py OUT_DIR GATEWAY_CGI DEMO_PROFILE

Every request is laid out byte for byte as the daemon or a client lays it out; what is kept is
what came back (and the blocks the real gateway sent).
"""
import os
import socket
import struct
import subprocess
import sys
import threading
import time

OUT, CGI, DEMO_PROFILE = sys.argv[1:4]
CONFIG_PORT, VIEW_PORT = 7650, 7651  # data/services
PROXY_PORT = 17651
PASSWORDS = {'Put': 'put-demo', 'Get': 'get-demo', 'Run': 'run-demo', 'See': 'see-demo'}
SCAN_IP = '10.77.0.2'
LIVE_A, LIVE_B, SILENT_A, UNREACHABLE_B = '10.77.0.10', '10.78.0.10', '10.77.0.15', '10.78.0.20'
NETBIOS_PEERS = ['10.77.0.10', '10.77.0.14', '10.77.0.17', '10.77.0.19']
BROADCAST_A = '10.77.0.255'
WAIT_S = 1.5

os.makedirs(OUT, exist_ok=True)


def save(name, data):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(data)


def command_block(word):
    text = (word + PASSWORDS[word]).encode()
    return text + b'\0' * (20 - len(text))


def receive_all(connection):
    data = b''
    while True:
        piece = connection.recv(65536)
        if not piece:
            return data
        data += piece


def chunk_stream(data):
    chunks = [data[i:i + 512] for i in range(0, len(data), 512)]
    return b''.join(bytes([1 if i + 1 < len(chunks) else 0]) + c for i, c in enumerate(chunks))


# The gateway, through a recording relay to the view port: its command blocks and the daemon's
# result stream.
relayed = []


def relay(source, target, record):
    try:
        while True:
            piece = source.recv(65536)
            if not piece:
                break
            record.append(piece)
            target.sendall(piece)
    except OSError:
        pass
    try:
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def serve_relay(listener):
    while True:
        client, _ = listener.accept()
        daemon = socket.create_connection(('127.0.0.1', VIEW_PORT))
        sent, answered = [], []
        relayed.append((sent, answered))
        threading.Thread(target=relay, args=(client, daemon, sent), daemon=True).start()
        threading.Thread(target=relay, args=(daemon, client, answered), daemon=True).start()


def run_gateway(button):
    body = ('ParmIP=127.0.0.1&ParmPort=%d&ParmViewPass=%s&ParmRunPass=%s&Button=%s' %
            (PROXY_PORT, PASSWORDS['See'], PASSWORDS['Run'], button)).encode()
    env = {'REQUEST_METHOD': 'POST', 'CONTENT_TYPE': 'application/x-www-form-urlencoded',
           'CONTENT_LENGTH': str(len(body)), 'PATH': '/usr/bin:/bin'}
    subprocess.run([CGI], input=body, env=env, capture_output=True, cwd=OUT, check=True)
    save('gateway-body-%s.txt' % button.lower(), body)
    time.sleep(0.5)


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', PROXY_PORT))
listener.listen(8)
threading.Thread(target=serve_relay, args=(listener,), daemon=True).start()
run_gateway('Run')
run_gateway('View')
for i, (sent, answered) in enumerate(relayed):
    save('view-%d-gateway.bin' % i, b''.join(sent))
    save('view-%d-daemon.bin' % i, b''.join(answered))

# The configuration port: the daemon's settings as it sends them.
connection = socket.create_connection(('127.0.0.1', CONFIG_PORT))
connection.sendall(command_block('Get'))
save('config-get-daemon.bin', receive_all(connection))
connection.close()

# The demo settings (no NetBIOS column) sent with "Put", a scan, and its result.
with open(DEMO_PROFILE, 'rb') as f:
    connection = socket.create_connection(('127.0.0.1', CONFIG_PORT))
    connection.sendall(command_block('Put') + chunk_stream(f.read()))
    connection.close()
# The settings apply once the running scan has ended; the first result without the NetBIOS
# column is the one kept.
for attempt in range(6):
    time.sleep(4)
    connection = socket.create_connection(('127.0.0.1', VIEW_PORT))
    connection.sendall(command_block('Run'))
    connection.close()
    time.sleep(6)
    connection = socket.create_connection(('127.0.0.1', VIEW_PORT))
    connection.sendall(command_block('See'))
    result = receive_all(connection)
    connection.close()
    if b' Domain - ' not in result:
        save('view-see-after-put-daemon.bin', result)
        break


# ICMP: the sweep's echo request from a raw socket; every datagram that comes back.
def internet_checksum(data):
    if len(data) % 2:
        data += b'\0'
    total = sum(struct.unpack('!%dH' % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xffff)
    total += total >> 16
    return ~total & 0xffff


payload = b'Nodulex 2.8.0 ABCDEFGHIJKLMNOPRSTUVWXYZ 0123456789 Verify\0'
request = bytearray(b'\x08\x00\x00\x00\x54\x35\x01\x00' + payload)
checksum = internet_checksum(bytes(request))
request[2:4] = struct.pack('!H', checksum)
icmp = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
icmp.settimeout(0.5)
count = 0
# A router reports an unreachable host only after its own ARP requests went unanswered.
for target, wait in [(LIVE_A, WAIT_S), (LIVE_B, WAIT_S), (UNREACHABLE_B, 5), (SILENT_A, 5),
                     ('127.0.0.1', WAIT_S)]:
    icmp.sendto(bytes(request), (target, 0))
    deadline = time.time() + wait
    while time.time() < deadline:
        try:
            datagram, sender = icmp.recvfrom(65536)
        except socket.timeout:
            continue
        save('icmp-%02d-to-%s-from-%s.bin' % (count, target, sender[0]), datagram)
        count += 1

# Netlink: the neighbour cache's three requests (36 bytes: header, ndmsg, NDA_DST), and a dump.
RTM_NEWNEIGH, RTM_DELNEIGH, RTM_GETNEIGH = 28, 29, 30
NLM_F_REQUEST, NLM_F_ACK, NLM_F_DUMP, NLM_F_REPLACE, NLM_F_CREATE = 1, 4, 0x300, 0x100, 0x400
NLMSG_DONE, NTF_USE, NDA_DST = 3, 0x01, 1
interface = socket.if_nametoindex('eth0')
netlink = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)
netlink.bind((0, 0))
netlink.settimeout(1.0)
sequence = 0x11223344
# The kernel's notifications to the neighbour group (RTMGRP_NEIGH) meanwhile, which the sweep
# listens to.
notices = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)
notices.bind((0, 4))
notices.settimeout(0.5)


def neighbour(kind, flags, address, tag, neighbour_flags=0):
    global sequence
    message = struct.pack('=IHHII', 36, kind, NLM_F_REQUEST | flags, sequence, 0)
    message += struct.pack('=BBHiHBB', socket.AF_INET, 0, 0, interface, 0, neighbour_flags, 0)
    message += struct.pack('=HH', 8, NDA_DST) + socket.inet_aton(address)
    netlink.sendto(message, (0, 0))
    try:
        save('netlink-%s-%s.bin' % (tag, address), netlink.recv(8192))
    except socket.timeout:
        pass
    sequence += 1


# ARP as the sweep's capture receives it: a packet socket of type SOCK_DGRAM on the interface,
# the packets that came in (our own requests go out and are passed over).
ETH_P_ARP, PACKET_OUTGOING = 0x0806, 4
arp = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_ARP))
arp.bind(('eth0', ETH_P_ARP))
arp.settimeout(0.5)

neighbour(RTM_GETNEIGH, 0, LIVE_A, 'get-reachable')
neighbour(RTM_GETNEIGH, 0, SILENT_A, 'get-absent')
neighbour(RTM_DELNEIGH, NLM_F_ACK, '10.77.0.11', 'forget-ack')
neighbour(RTM_DELNEIGH, NLM_F_ACK, SILENT_A, 'forget-absent')
neighbour(RTM_NEWNEIGH, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, SILENT_A, 'provoke', NTF_USE)
time.sleep(0.3)
neighbour(RTM_GETNEIGH, 0, SILENT_A, 'get-incomplete')
neighbour(RTM_DELNEIGH, NLM_F_ACK, LIVE_A, 'forget-live')
neighbour(RTM_NEWNEIGH, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE, LIVE_A, 'provoke', NTF_USE)
time.sleep(0.1)
neighbour(RTM_DELNEIGH, NLM_F_ACK, SILENT_A, 'forget-incomplete')
for part in range(8):
    try:
        packet, sender = arp.recvfrom(2048)
    except socket.timeout:
        break
    if sender[2] != PACKET_OUTGOING:
        save('arp-%d-from-%s.bin' % (part, socket.inet_ntoa(packet[14:18])), packet)
arp.close()
for part in range(8):
    try:
        save('netlink-notice-%d.bin' % part, notices.recv(8192))
    except socket.timeout:
        break
dump = struct.pack('=IHHII', 28, RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, sequence, 0)
dump += struct.pack('=BBHiHBB', socket.AF_INET, 0, 0, 0, 0, 0, 0)
netlink.sendto(dump, (0, 0))
for part in range(4):
    try:
        datagram = netlink.recv(65536)
    except socket.timeout:
        break
    save('netlink-dump-%d.bin' % part, datagram)
    if struct.unpack_from('=H', datagram, 4)[0] == NLMSG_DONE:
        break


# NetBIOS name service (RFC 1002): the scan's name queries and node-status requests.
def encoded_name(field):
    letters = bytes(b for c in field for b in (0x41 + (c >> 4), 0x41 + (c & 0x0f)))
    return b'\x20' + letters + b'\0'


def name_query(name, suffix, transaction, flags, question):
    field = b'*' + b'\0' * 15 if name == '*' else (name.encode() + b' ' * 15)[:15] + bytes([suffix])
    header = struct.pack('!HHHHHH', transaction, flags, 1, 0, 0, 0)
    return header + encoded_name(field) + struct.pack('!HH', question, 1)


BROADCAST_FLAGS, UNICAST_FLAGS, NB, NBSTAT = 0x0110, 0x0000, 0x20, 0x21
nbns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
nbns.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
nbns.bind((SCAN_IP, 0))
nbns.settimeout(1.0)


def ask(message, destination, tag):
    nbns.sendto(message, (destination, 137))
    seen = set()
    deadline = time.time() + WAIT_S
    while time.time() < deadline:
        try:
            datagram, sender = nbns.recvfrom(65536)
        except socket.timeout:
            break
        if datagram not in seen:  # broadcasts come back once per receiving socket of a peer
            seen.add(datagram)
            save('nbns-%s-from-%s.bin' % (tag, sender[0]), datagram)


ask(name_query('SALESSRV1', 0x20, 0x1127, BROADCAST_FLAGS, NB), BROADCAST_A, 'query-server')
ask(name_query('SALESLONGNAME15', 0x20, 0x1127, BROADCAST_FLAGS, NB), BROADCAST_A, 'query-long')
ask(name_query('SALES', 0x00, 0x1127, BROADCAST_FLAGS, NB), BROADCAST_A, 'query-group')
ask(name_query('DEV', 0x1b, 0x1127, BROADCAST_FLAGS, NB), BROADCAST_A, 'query-master')
ask(name_query('NOSUCHNAME', 0x20, 0x1128, UNICAST_FLAGS, NB), LIVE_A, 'query-unknown')
for peer in NETBIOS_PEERS:
    ask(name_query('*', 0, 0x2000, UNICAST_FLAGS, NBSTAT), peer, 'status')
