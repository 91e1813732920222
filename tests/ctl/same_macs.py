#!/usr/bin/env python3
"""Joins `nodulexctl see --format json` with `nodulexctl hosts --format json` by address and MAC,
as a script would: fails (exit 1) unless every host of the result that has a MAC is a host of
the history with the same MAC string, and every MAC of both is written 00:1b:21:4d:00:02; then
prints one line per host joined: ip, mac.

usage: same_macs.py SEE.json HOSTS.json
"""
import json
import re
import sys

MAC = re.compile(r"^[0-9a-f]{2}(:[0-9a-f]{2}){5}$")


def main(see_path, hosts_path):
    with open(see_path, encoding="utf-8") as f:
        result = json.load(f)
    with open(hosts_path, encoding="utf-8") as f:
        hosts = json.load(f)
    known = set()
    for host in hosts:
        if host["mac"] is not None and not MAC.match(host["mac"]):
            sys.exit("hosts: MAC %r" % host["mac"])
        known.add((host["ip"], host["mac"]))
    for host in result["hosts"]:
        if host["mac"] is None:
            continue
        if not MAC.match(host["mac"]):
            sys.exit("see: MAC %r" % host["mac"])
        if (host["ip"], host["mac"]) not in known:
            sys.exit("see: %s %s is no host of the history" % (host["ip"], host["mac"]))
        print("%s\t%s" % (host["ip"], host["mac"]))


if __name__ == "__main__":
    main(*sys.argv[1:])
