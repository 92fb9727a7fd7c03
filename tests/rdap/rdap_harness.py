"""Runs the built fake_rdap_server (RdapServer with a fake lookup) for the
tests that drive it from outside (through VORN_EMULATOR, split on blanks,
when that is set: a cross build's tests).

    FakeServer(host="[::]", idle=None, max_requests=None, rate_tokens=None, whois_host=None)
        context manager; starts the server on a free port of `host` and
        waits for its "serving PORT" line.
        .port, .url(path, host="127.0.0.1"), .stop() -> the counts line
    curl(args, timeout=10) -> (status, headers dict (lower-case names), body bytes)
        runs curl -s -i ARGS and splits its answer.
    rdap_shape_problems(obj) -> [str]
        what an answer lacks of RFC 9083's required members.
"""

import os
import re
import signal
import subprocess
import time

FAKE = os.environ.get("VORN_RDAP_FAKE", os.path.join(os.path.dirname(__file__), "../../build/fake_rdap_server"))
SOURCE = os.environ.get("VORN_SOURCE", os.path.join(os.path.dirname(__file__), "../.."))


class FakeServer:
    def __init__(self, host="[::]", idle=None, max_requests=None, rate_tokens=None, whois_host=None):
        args = os.environ.get("VORN_EMULATOR", "").split() + [FAKE, host + ":0"]
        if idle is not None:
            args += [str(idle), str(max_requests)]
        env = dict(os.environ)
        if rate_tokens is not None:
            env["VORN_FAKE_RATE_TOKENS"] = str(rate_tokens)
        if whois_host is not None:
            env["VORN_FAKE_WHOIS_HOST"] = whois_host
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline()
        m = re.match(r"serving (\d+)", line)
        if not m:
            self.proc.kill()
            raise RuntimeError("fake server did not start: %r %r" % (line, self.proc.stderr.read()))
        self.port = int(m.group(1))
        self.counts = None

    def url(self, path, host="127.0.0.1"):
        return "http://%s:%d%s" % (host, self.port, path)

    def stop(self):
        if self.counts is None:
            self.proc.send_signal(signal.SIGTERM)
            out, err = self.proc.communicate(timeout=10)
            self.counts = out.strip()
            # A sanitizer's report ends the server with a failure status.
            if self.proc.returncode != 0:
                raise AssertionError("fake server ended with %s: %s" % (self.proc.returncode, err[-4000:]))
        return self.counts

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        try:
            self.stop()
        finally:
            if self.proc.poll() is None:
                self.proc.kill()


def parse_counts(line):
    return {k: int(v) for k, v in re.findall(r"(\w+) (\d+)", line)}


def curl(args, timeout=10):
    out = subprocess.run(["curl", "-s", "-i", "--max-time", str(timeout)] + args,
                         stdout=subprocess.PIPE, timeout=timeout + 5).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and lines[0].startswith("HTTP/") else None
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def rdap_shape_problems(obj):
    problems = []
    if not isinstance(obj, dict):
        return ["not an object"]
    conf = obj.get("rdapConformance")
    if not isinstance(conf, list) or "rdap_level_0" not in conf:
        problems.append("rdapConformance lacks rdap_level_0")
    if "errorCode" in obj:
        if not isinstance(obj["errorCode"], int):
            problems.append("errorCode not a number")
        for member in ("title", "description"):
            if member not in obj:
                problems.append("error lacks " + member)
        if not isinstance(obj.get("description", []), list):
            problems.append("description not an array")
    elif obj.get("objectClassName") == "domain":
        if not isinstance(obj.get("handle"), str):
            problems.append("domain lacks handle")
        if "ldhName" not in obj and "unicodeName" not in obj and not obj.get("handle"):
            problems.append("domain has no name")
        # Members of an extension carry its identifier as a prefix.
        for key in obj:
            if key not in ("rdapConformance", "objectClassName", "handle", "ldhName", "unicodeName", "notices",
                           "links", "events", "status", "port43", "lang", "entities") and not key.startswith("vorn_"):
                problems.append("undeclared member " + key)
        # The standard members' shapes (RFC 9083 sections 4.2, 4.6, 4.7, 5.1).
        status = obj.get("status", [])
        if not isinstance(status, list) or not all(isinstance(v, str) for v in status):
            problems.append("status not an array of strings")
        for link in obj.get("links", []):
            if not isinstance(link, dict) or not isinstance(link.get("href"), str):
                problems.append("link without href")
            elif not link["href"].startswith(("http://", "https://")):
                problems.append("link not absolute")
        if "port43" in obj and not isinstance(obj["port43"], str):
            problems.append("port43 not a string")
        for entity in obj.get("entities", []):
            if not isinstance(entity, dict) or entity.get("objectClassName") != "entity":
                problems.append("entity without objectClassName entity")
            elif not isinstance(entity.get("handle"), str) or not all(
                    isinstance(r, str) for r in entity.get("roles", [None])):
                problems.append("entity without handle or roles")
        for record in obj.get("vorn_records", []):
            if "fields" not in record:
                problems.append("record lacks fields")
    for notice in obj.get("notices", []):
        if not isinstance(notice.get("description"), list):
            problems.append("notice description not an array")
    return problems
