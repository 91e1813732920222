#!/usr/bin/env python3
"""Reads nodulexctl's JSON and CSV forms of one result with Python's own json and csv modules.

Fails (exit 1) unless the CSV holds exactly the JSON's hosts, in order, under the header, with
CR LF line ends (a null of the JSON an empty field), and the scan time carries its offset; then
prints the scan time and one tab-separated line per host for the test.

usage: compare_results.py RESULT.json RESULT.csv
"""
import csv
import datetime
import io
import json
import sys

FIELDS = ["section", "ip", "mac", "vendor", "netbios_name", "host_name"]


def main(json_path, csv_path):
    with open(json_path, encoding="utf-8") as f:
        result = json.load(f)
    with open(csv_path, "rb") as f:
        raw = f.read()
    lines = raw.split(b"\r\n")
    if lines[-1] != b"" or any(b"\n" in line for line in lines):
        sys.exit("CSV lines do not all end in CR LF")
    rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
    if rows[0] != FIELDS:
        sys.exit("CSV header is %r" % rows[0])
    # What is absent is null in JSON and empty in CSV.
    hosts = [["" if host[name] is None else host[name] for name in FIELDS]
             for host in result["hosts"]]
    if rows[1:] != hosts:
        sys.exit("CSV rows differ from the JSON hosts:\n%r\n%r" % (rows[1:], hosts))
    for key in ("title", "scanned_at", "time_zone", "networks", "ping_ranges", "domain",
                "computer"):
        if key not in result:
            sys.exit("JSON has no %s" % key)
    if datetime.datetime.fromisoformat(result["scanned_at"]).tzinfo is None:
        sys.exit("scanned_at %r carries no offset" % result["scanned_at"])
    print("scanned_at\t%s" % result["scanned_at"])
    print("time_zone\t%s" % result["time_zone"])
    print("networks\t%s" % " ".join(result["networks"]))
    for host in hosts:
        print("host\t" + "\t".join(host))


if __name__ == "__main__":
    main(*sys.argv[1:])
