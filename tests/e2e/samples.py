"""Expected answers for the stub's records, worked out here from the records
file and the known-answer vectors, never from the server's own code.

    zbase32(data) -> str          z-base-32 text of bytes
    VECTOR_ADDRESSES              {address hex: z-base-32 text} from the vectors
    answer_pattern(name) -> re.Pattern over bytes, matching the whole answer
                                  for a name of the records file (a mirrow
                                  value is a fresh seal each run, so only its
                                  length and alphabet are fixed)
    NAMES                         the names of the records file, as str
    NOT_FOUND(name) -> bytes      the answer for a name the daemon does not know
    NO_INFO(name) -> bytes        the answer when the daemon cannot be asked
"""

import json
import re

import harness

_ZB32 = "ybndrfg8ejkmcpqxot1uwisza345h769"
_TYPES = {"vornnet": 2, "mirrow": 0}
# Sealed values carry a 16-byte tag after the text.
_TAG = 16


def zbase32(data):
    bits = "".join("{:08b}".format(b) for b in data)
    bits += "0" * (-len(bits) % 5)
    return "".join(_ZB32[int(bits[i:i + 5], 2)] for i in range(0, len(bits), 5))


with open(harness.VECTORS, encoding="utf-8") as f:
    _vectors = json.load(f)["vectors"]
VECTOR_ADDRESSES = {v["address_hex"]: v["address_zbase32"] for v in _vectors}

with open(harness.RECORDS, encoding="utf-8") as f:
    _records = json.load(f)["names"]
NAMES = list(_records)


def _address_text(address):
    if len(address) == 52:
        return address
    address = address.lower()
    return VECTOR_ADDRESSES.get(address) or zbase32(bytes.fromhex(address))


def _field_text(value):
    if isinstance(value, str):
        return value
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def _type_code(record):
    t = record["type"]
    return _TYPES.get(t, t)


def _entry_pattern(index, name, record):
    code = _type_code(record)
    lines = dict((k.encode(), _field_text(v).encode()) for k, v in record.get("fields", {}).items())
    lines[b"type"] = {2: b"vornnet", 0: b"mirrow"}.get(code, str(code).encode())
    text = b"; entry %d for %s\n" % (index, name.encode())
    text += b"".join(k + b": " + v + b"\n" for k, v in sorted(lines.items()))
    pattern = re.escape(text)
    if code == 2:
        pattern += re.escape(b"current-address: " + _address_text(record["address"]).encode()
                             + b".vorn\n\n")
    elif code == 0:
        size = 2 * (len(record["value"].encode()) + _TAG)
        pattern += b"encrypted-value: [0-9a-f]{%d}\n" % size
    else:
        pattern += b"\n"
    return pattern


def answer_pattern(name):
    """The server asks for vornnet then mirrow records: entries come in that order."""
    records = _records[name]["records"]
    ordered = [r for r in records if _type_code(r) == 2] + [r for r in records if _type_code(r) == 0]
    body = b"".join(_entry_pattern(i, name, r) for i, r in enumerate(ordered))
    return re.compile(body, re.DOTALL)


def NOT_FOUND(name):
    return b"; no results for " + (name.encode() if isinstance(name, str) else name)


def NO_INFO(name):
    return b"; cannot find info on " + (name.encode() if isinstance(name, str) else name)
