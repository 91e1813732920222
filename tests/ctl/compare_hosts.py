#!/usr/bin/env python3
"""Reads `nodulexctl hosts` as JSON and as CSV, checks that both list the same hosts with the
same fields, and prints one tab-separated line per host: ip, mac, gone, first_seen."""
import csv
import json
import sys


def main(json_path, csv_path):
    with open(json_path, encoding="utf-8") as f:
        from_json = json.load(f)
    with open(csv_path, encoding="utf-8", newline="") as f:
        from_csv = list(csv.DictReader(f))
    if len(from_json) != len(from_csv):
        sys.exit(f"{len(from_json)} hosts in JSON, {len(from_csv)} in CSV")
    for obj, row in zip(from_json, from_csv):
        if set(obj) != set(row):
            sys.exit(f"fields differ: {sorted(obj)} against {sorted(row)}")
        for name, value in obj.items():
            text = "" if value is None else (str(value).lower() if isinstance(value, bool) else str(value))
            if isinstance(value, list):  # services and ipv6: joined as CSV writes them
                text = "|".join(f"{s['type']} {s['instance'] or ''}".rstrip(" ").replace("|", "?")
                                if isinstance(s, dict) else s for s in value)
                text = text if name == "services" else " ".join(value)
                text = "".join("?" if ord(c) < 32 else c for c in text)
            if text != row[name]:
                sys.exit(f"{name}: {value!r} in JSON, {row[name]!r} in CSV")
        if not isinstance(obj["gone"], bool) or not isinstance(obj["missed_scans"], int):
            sys.exit(f"gone and missed_scans are no boolean and number: {obj}")
        print("\t".join([obj["ip"], obj["mac"] or "", str(obj["gone"]).lower(), obj["first_seen"]]))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
