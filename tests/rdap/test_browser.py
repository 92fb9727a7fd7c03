"""The lookup page in a real browser: Debian's chromium, headless. A name
typed into the search box from the keyboard shows its records (read from
the DOM after the script ran); /?name=NAME opens a lookup; the plain
messages for no such name, too many queries and a busy name service."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from rdap_harness import FakeServer

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT_DIR = os.path.join(HERE, "npm")
FLAGS = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run"]


def chromium(args, timeout=60):
    profile = tempfile.mkdtemp(prefix="vorn-chromium-")
    try:
        sandbox = ["--no-sandbox"] if os.getuid() == 0 else []
        return subprocess.run(["chromium"] + FLAGS + sandbox + ["--user-data-dir=" + profile] + args,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout).stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def type_names(base, names, screenshot=None):
    args = ["node", "browser_type.mjs", base] + (["--screenshot", screenshot] if screenshot else []) + names
    out = subprocess.run(args, cwd=CLIENT_DIR, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    return {line["name"]: line for line in map(json.loads, out.stdout.splitlines())}


class Page(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(shutil.which("chromium"), "chromium is not installed (scripts/install-deps.sh)")
        self.assertTrue(os.path.isdir(os.path.join(CLIENT_DIR, "node_modules", "chrome-remote-interface")),
                        "the browser driver is not installed: run scripts/install-rdap-client.sh")

    def test_typed_names_show_their_records_and_plain_messages(self):
        with FakeServer(host="127.0.0.1") as server, tempfile.TemporaryDirectory() as tmp:
            shot = os.path.join(tmp, "page.png")
            got = type_names(server.url("/"), ["abc.vorn", "xn--bcher-kva.vorn", "nosuch.vorn", "busy.vorn",
                                               "away.vorn", "empty.vorn"], screenshot=shot)
            with open(shot, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        abc = got["abc.vorn"]
        self.assertEqual(abc["focused"], "q")  # the box has the keyboard from the start
        self.assertEqual(abc["url"], "?name=abc.vorn")  # the lookup can be linked
        self.assertEqual(abc["message"], "3 records")
        self.assertEqual(abc["heading"], "abc.vorn")
        self.assertEqual([r["title"] for r in abc["records"]],
                         ["Record 1: vornnet", "Record 2: mirrow", "Record 3: type 4294967298"])
        self.assertIn(["current address", "pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro.vorn"],
                      abc["records"][0]["rows"])
        self.assertIn(["ttl", "3600"], abc["records"][0]["rows"])
        self.assertEqual([r["copy"] for r in abc["records"]], [True, False, False])
        self.assertIn(["encrypted value", "0011aabb"], abc["records"][1]["rows"])

        bucher = got["xn--bcher-kva.vorn"]
        self.assertEqual(bucher["heading"], "bücher.vorn")
        self.assertIn("xn--bcher-kva.vorn", bucher["forms"])

        self.assertTrue(got["nosuch.vorn"]["message"].startswith("No such name"))
        self.assertIn("busy", got["busy.vorn"]["message"])
        self.assertIn("busy", got["away.vorn"]["message"])
        self.assertEqual(got["empty.vorn"]["message"], "The name is known but has no records.")
        for name in ("nosuch.vorn", "busy.vorn", "empty.vorn"):
            self.assertEqual(got[name]["records"], [])

    def test_too_many_queries(self):
        with FakeServer(host="127.0.0.1", rate_tokens=2) as server:
            got = type_names(server.url("/"), ["abc.vorn", "abc.vorn"])
        # Two tokens: the page's own request, then one lookup; the second
        # lookup of the same name is over the rate.
        self.assertEqual(list(got), ["abc.vorn"])
        self.assertTrue(got["abc.vorn"]["message"].startswith("Too many queries"), got)

    def test_a_link_opens_a_lookup(self):
        with FakeServer(host="127.0.0.1") as server, tempfile.TemporaryDirectory() as tmp:
            dom = chromium(["--virtual-time-budget=5000", "--dump-dom", server.url("/?name=b%C3%BCcher.vorn")])
            shot = os.path.join(tmp, "shot.png")
            chromium(["--virtual-time-budget=5000", "--window-size=420,700", "--screenshot=" + shot,
                      server.url("/?name=abc.vorn")])
            self.assertGreater(os.path.getsize(shot), 1000)
        text = dom.decode()
        self.assertIn('<div id="msg" role="status" aria-live="polite">1 record</div>', text)
        self.assertIn("hf6ey97guc313qyh5uufc1um7qci5b999phxsfc74r3mcuunh61y.vorn", text)
        self.assertIn("<h2>bücher.vorn</h2>", text)


if __name__ == "__main__":
    unittest.main()
