"""Queries the packaged server from outside its container (loopback only).

    systemd_client.py no-info PORT LIMIT
        one query with no daemon behind the server: the answer must be
        "; cannot find info on abc.vorn", within LIMIT seconds
    systemd_client.py wait-answered PORT SECONDS
        queries abc.vorn until the answer shows its record (the server has
        reached the daemon), for at most SECONDS
    systemd_client.py answers PORT
        every name of the sample records over 127.0.0.1 and ::1: each answer
        must be byte for byte what the end-to-end tests expect
    systemd_client.py load PORT SECONDS [CLIENTS]
        CLIENTS (32) clients, each querying again as soon as its answer is
        complete, for SECONDS; every answer must be whole and correct. Stops
        by itself. Prints the counts: answered, failed (no connection, reset,
        timed out), cut (closed before the whole answer), wrong (a whole
        answer other than the expected one, "; cannot find info" say); fails
        on any but the first.

    systemd_client.py rdap PORT
        every name of the sample records over HTTP on 127.0.0.1 and ::1
        (RDAP): 200, a domain object with as many records as the records
        file holds for the name
    systemd_client.py load PORT SECONDS [CLIENTS [HTTPPORT]]
        with HTTPPORT, a quarter of the clients ask over HTTP instead (a
        connection per request), every answer a whole 200 domain object

Expected answers come from tests/e2e/samples.py (VORN_RECORDS names the
records file the stand-in daemon serves).
"""

import json
import os
import socket
import urllib.parse
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import samples  # noqa: E402


def query(host, port, name, timeout=30, source=None):
    """The whole answer, or raises OSError (refused, reset, timed out)."""
    bind = (source, 0) if source else None
    with socket.create_connection((host, port), timeout=timeout, source_address=bind) as sock:
        sock.sendall(name.encode() + b"\r\n")
        data = b""
        while chunk := sock.recv(65536):
            data += chunk
        return data


def no_info(port, limit):
    started = time.monotonic()
    answer = query("127.0.0.1", port, "abc.vorn", timeout=limit + 15)
    took = time.monotonic() - started
    print("no daemon: %r in %.2f s" % (answer.decode(errors="replace"), took))
    if answer != samples.NO_INFO("abc.vorn"):
        sys.exit("no daemon: wrong answer")
    if took > limit:
        sys.exit("no daemon: answered after %.1f s, more than %d s" % (took, limit))


def wait_answered(port, seconds):
    started = time.monotonic()
    pattern = samples.answer_pattern("abc.vorn")
    answer = b""
    while time.monotonic() < started + seconds:
        answer = query("127.0.0.1", port, "abc.vorn")
        if pattern.fullmatch(answer):
            print("the server reached the daemon in %.2f s" % (time.monotonic() - started))
            return
        time.sleep(0.2)
    sys.exit("no records within %d s: %r" % (seconds, answer))


def answers(port):
    wrong = []
    for host in ("127.0.0.1", "::1"):
        for name in samples.NAMES:
            answer = query(host, port, name)
            if samples.answer_pattern(name).fullmatch(answer) is None:
                wrong.append("%s over %s: %r" % (name, host, answer))
        print("over %s: %d names answered" % (host, len(samples.NAMES)))
    if wrong:
        sys.exit("wrong answers:\n  " + "\n  ".join(wrong))
    print("every answer byte for byte as expected, IPv4 and IPv6")


def http_get(host, port, path, timeout=30, source=None):
    """(status, body) of one GET on its own connection; raises OSError."""
    bind = (source, 0) if source else None
    with socket.create_connection((host, port), timeout=timeout, source_address=bind) as sock:
        sock.sendall(("GET %s HTTP/1.1\r\nHost: vorn\r\nConnection: close\r\n\r\n" % path).encode())
        data = b""
        while chunk := sock.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else None
    return status, body


def domain_path(name):
    return "/domain/" + urllib.parse.quote(name, safe="")


def rdap_ok(name, status, body):
    """None when the answer is a whole domain object for `name`, else why not."""
    if status != 200:
        return "status %s" % status
    try:
        answer = json.loads(body)
    except ValueError:
        return "not JSON (cut?): %r" % body[:80]
    records = len(samples._records[name].get("records", []))
    if answer.get("objectClassName") != "domain":
        return "no domain object"
    if len(answer.get("vorn_records", [])) != records:
        return "%d records, not %d" % (len(answer.get("vorn_records", [])), records)
    return None


def rdap(port):
    wrong = []
    for host in ("127.0.0.1", "::1"):
        for name in samples.NAMES:
            status, body = http_get(host, port, domain_path(name))
            why = rdap_ok(name, status, body)
            if why:
                wrong.append("%s over %s: %s" % (name, host, why))
        print("RDAP over %s: %d names asked" % (host, len(samples.NAMES)))
    if wrong:
        sys.exit("wrong RDAP answers:\n  " + "\n  ".join(wrong))
    print("every RDAP answer a domain object with its records, IPv4 and IPv6")


# Names whose whole answer is fixed text (a mirrow value is sealed afresh
# each time, so its answer is a pattern), asked in turn.
LOAD_NAMES = ["abc.vorn", "both.vorn", "mirror.vorn", "héllo.vorn"]


def load(port, seconds, clients, http_port=None):
    deadline = time.monotonic() + seconds
    counts = {"answered": 0, "failed": 0, "cut": 0, "wrong": 0}
    samples_of_faults = []
    lock = threading.Lock()
    patterns = {name: samples.answer_pattern(name) for name in LOAD_NAMES}

    def client(number):
        turn = number
        while time.monotonic() < deadline:
            name = LOAD_NAMES[turn % len(LOAD_NAMES)]
            turn += 1
            # Each query from another loopback address of the client's own
            # 127.1.N.0/24, so that no address comes near the server's
            # per-address query rate: this load is a crowd, not one stranger.
            source = "127.1.%d.%d" % (number, 1 + turn % 250)
            try:
                if http_port and number % 4 == 3:
                    status, body = http_get("127.0.0.1", http_port, domain_path(name), timeout=20, source=source)
                    why = rdap_ok(name, status, body)
                    outcome = "answered" if why is None else ("cut" if status is None or "JSON" in why else "wrong")
                    fault = "HTTP %s: %s" % (name, why)
                    with lock:
                        counts[outcome] += 1
                        counts["http"] = counts.get("http", 0) + (outcome == "answered")
                        if outcome != "answered" and len(samples_of_faults) < 5:
                            samples_of_faults.append(fault)
                    continue
                answer = query("127.0.0.1", port, name, timeout=20, source=source)
                if patterns[name].fullmatch(answer):
                    outcome = "answered"
                else:
                    # A whole answer ends with a blank line, or is one line
                    # without a line end ("; cannot find info on ...").
                    whole = answer.endswith(b"\n\n") or (answer.startswith(b"; ") and b"\n" not in answer)
                    outcome = "wrong" if whole else "cut"
                fault = "%s: %r" % (name, answer[:80])
            except OSError as error:
                outcome, fault = "failed", "%s: %s" % (name, error)
            with lock:
                counts[outcome] += 1
                if outcome != "answered" and len(samples_of_faults) < 5:
                    samples_of_faults.append(fault)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("%d clients for %d s: answered %d (over HTTP %d), failed %d, cut %d, wrong %d"
          % (clients, seconds, counts["answered"], counts.get("http", 0), counts["failed"], counts["cut"],
             counts["wrong"]))
    for fault in samples_of_faults:
        print("  " + fault)
    if counts["failed"] or counts["cut"] or counts["wrong"] or not counts["answered"]:
        sys.exit(1)


def main(argv):
    command, port = argv[1], int(argv[2])
    if command == "no-info":
        no_info(port, int(argv[3]))
    elif command == "wait-answered":
        wait_answered(port, int(argv[3]))
    elif command == "answers":
        answers(port)
    elif command == "rdap":
        rdap(port)
    elif command == "load":
        load(port, int(argv[3]), int(argv[4]) if len(argv) > 4 else 32, int(argv[5]) if len(argv) > 5 else None)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
