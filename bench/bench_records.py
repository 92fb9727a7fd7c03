#!/usr/bin/env python3
"""Writes the bench's records file: the stand-in daemon's sample names, plus
large.vorn, whose answer (about 128 KiB) outgrows what the kernels of a
client that never reads and of the server buffer between them.

  bench_records.py SAMPLE.json OUT.json
"""
import json
import sys

FIELDS = 64        # fields of the one record of large.vorn
FIELD_BYTES = 2000  # each: 128 KiB in all, half the server's reply limit


def main():
    sample, out = sys.argv[1], sys.argv[2]
    with open(sample) as f:
        records = json.load(f)
    filler = "0123456789abcdef" * (FIELD_BYTES // 16)
    records["names"]["large.vorn"] = {
        "comment": "An answer larger than the socket buffers, for the bench's unread attack.",
        "records": [{
            "type": "mirrow",
            "value": "large.vorn mirror text",
            "fields": {f"line-{i:02}": filler for i in range(FIELDS)},
        }],
    }
    with open(out, "w") as f:
        json.dump(records, f, indent=1)


if __name__ == "__main__":
    main()
