#!/usr/bin/env python3
"""Writes the bench's records file: the stand-in daemon's sample names, plus
large.vorn, whose answer (about 30 KiB) is as large as a reply within the
server's 32 KiB limit on a reply can make it, and hollow.vorn, whose reply
(30 KB, within the size limit) holds 10,000 empty objects in one field: the
reply that costs most once parsed.

  bench_records.py SAMPLE.json OUT.json
"""
import json
import sys

FIELDS = 15        # fields of the one record of large.vorn
FIELD_BYTES = 2000  # each: 30 KB in all, just within the server's reply limit
HOLLOW_OBJECTS = 10000


def main():
    sample, out = sys.argv[1], sys.argv[2]
    with open(sample) as f:
        records = json.load(f)
    filler = "0123456789abcdef" * (FIELD_BYTES // 16)
    records["names"]["large.vorn"] = {
        "comment": "The largest answer a reply within the limits gives, for the bench's unread attack.",
        "records": [{
            "type": "mirrow",
            "value": "large.vorn mirror text",
            "fields": {f"line-{i:02}": filler for i in range(FIELDS)},
        }],
    }
    records["names"]["hollow.vorn"] = {
        "comment": "10,000 empty objects in one field: 30 KB of reply, a megabyte once parsed.",
        "records": [{
            "type": "mirrow",
            "value": "x",
            "fields": {"f": [{}] * HOLLOW_OBJECTS},
        }],
    }
    with open(out, "w") as f:
        json.dump(records, f, indent=1)


if __name__ == "__main__":
    main()
