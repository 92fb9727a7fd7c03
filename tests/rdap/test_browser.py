"""The lookup page in a real browser: Debian's chromium, headless, served on
a host name that the browser maps to 127.0.0.1 (so the page is not a secure
context, as on a board on a LAN), with no other name resolvable, localhost
included. Names typed from the keyboard show the address first, with a Copy
that copies and says so; the notices (the other form above all); Back and
Forward through the names looked up; the case of a name kept as typed; the
waiting message against a silent daemon, then the away message; the plain
messages. Every browser is ended and its profile removed: each run's
temporary folder is checked to be empty afterwards."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from rdap_harness import FakeServer

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT_DIR = os.path.join(HERE, "npm")
HOST = "vorn-board.test"  # any name but localhost: the browser maps it to 127.0.0.1
FLAGS = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run", "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=" + HOST,
         "--host-resolver-rules=MAP %s 127.0.0.1, MAP * ~NOTFOUND" % HOST]
ABC = "pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro.vorn"


class Page(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(shutil.which("chromium"), "chromium is not installed (scripts/install-deps.sh)")
        self.assertTrue(os.path.isdir(os.path.join(CLIENT_DIR, "node_modules", "chrome-remote-interface")),
                        "the browser driver is not installed: run scripts/install-rdap-client.sh")
        self.tmp = tempfile.mkdtemp(prefix="vorn-browser-test-")

    def tearDown(self):
        left = os.listdir(self.tmp)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(left, [], "a browser profile was left behind")

    def type_names(self, server, names, *options):
        base = "http://%s:%d/" % (HOST, server.port)
        env = dict(os.environ, TMPDIR=self.tmp)
        out = subprocess.run(["node", "browser_type.mjs", base] + list(options) + names, cwd=CLIENT_DIR, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = [json.loads(line) for line in out.stdout.splitlines()]
        # The driver connects by address: no name was looked up, localhost neither.
        self.assertEqual(lines[-1], {"lookedUp": []})
        return {line["name"]: line for line in lines if "name" in line}, [line for line in lines if "step" in line]

    def chromium(self, args, timeout=60):
        profile = tempfile.mkdtemp(prefix="vorn-chromium-", dir=self.tmp)
        try:
            sandbox = ["--no-sandbox"] if os.getuid() == 0 else []
            # Its own temporary files go inside the profile, and with it.
            env = dict(os.environ, TMPDIR=profile)
            return subprocess.run(["chromium"] + FLAGS + sandbox + ["--user-data-dir=" + profile] + args, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout).stdout
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    def test_address_first_copy_notices_and_back(self):
        with FakeServer(host="127.0.0.1") as server:
            shot = os.path.join(self.tmp, "page.png")
            got, steps = self.type_names(server, ["abc.vorn", "xn--bcher-kva.vorn", "ABC.vorn"],
                                         "--screenshot", shot, "--back", "2")
            with open(shot, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            os.remove(shot)

        abc = got["abc.vorn"]
        self.assertEqual(abc["focused"], "q")  # the box has the keyboard from the start
        self.assertFalse(abc["secure"])  # plain HTTP on a name: no clipboard API
        self.assertEqual(abc["url"], "?name=abc.vorn")
        self.assertEqual(abc["message"], "3 records")
        self.assertEqual(abc["heading"], "abc.vorn")
        self.assertEqual([r["title"] for r in abc["records"]],
                         ["Record 1: vornnet", "Record 2: mirrow", "Record 3: type 4294967298"])
        first = abc["records"][0]
        self.assertEqual(first["first"], "addr")  # the address comes before every field
        self.assertEqual(first["address"], ABC)
        self.assertGreaterEqual(first["addressPx"], 20)  # and large
        self.assertIn(["owner", "0581a7a2c5e8c3b6a0e6f6d3c5e1b2a4d9f0e8c7b6a5d4c3b2a1f0e9d8c7b6a5"], first["rows"])
        self.assertIn(["encrypted value", "0011aabb"], abc["records"][1]["rows"])
        # Copy selected the address and said what it did.
        self.assertEqual(abc["copied"]["selection"], ABC)
        self.assertIn(abc["copied"]["said"], ("Copied.", "Selected: press Ctrl+C to copy."))
        self.assertEqual(abc["copied"]["ring"], "solid 3px")  # the focus ring on the button

        bucher = got["xn--bcher-kva.vorn"]
        self.assertEqual(bucher["heading"], "bücher.vorn")
        self.assertIn("xn--bcher-kva.vorn", bucher["forms"])
        # The other form is said first, above the records.
        self.assertEqual(bucher["firstInOut"], "note other")
        self.assertIn('No record is known for "xn--bcher-kva.vorn" as asked', bucher["notes"][0]["text"])

        # The case as typed: another name, another address.
        upper = got["ABC.vorn"]
        self.assertEqual(upper["url"], "?name=ABC.vorn")
        self.assertEqual(upper["heading"], "ABC.vorn")
        self.assertNotEqual(upper["records"][0]["address"], ABC)

        # Back twice, then Forward: through the names looked up.
        self.assertEqual([(s["step"], s["url"], s["typed"], s["heading"]) for s in steps], [
            ("back", "?name=xn--bcher-kva.vorn", "xn--bcher-kva.vorn", "bücher.vorn"),
            ("back", "?name=abc.vorn", "abc.vorn", "abc.vorn"),
            ("forward", "?name=xn--bcher-kva.vorn", "xn--bcher-kva.vorn", "bücher.vorn"),
        ])

    def test_waiting_for_a_silent_daemon_then_plain_messages(self):
        with FakeServer(host="127.0.0.1") as server:
            got, _ = self.type_names(server, ["silent.vorn", "nosuch.vorn", "busy.vorn", "away.vorn", "empty.vorn"])
        silent = got["silent.vorn"]
        self.assertIn("Still waiting for the name service\u2026", silent["waiting"])
        self.assertEqual(silent["message"], "The name service is away; try again in a moment.")
        self.assertTrue(got["nosuch.vorn"]["message"].startswith("No such name"))
        self.assertEqual(got["busy.vorn"]["message"], "The name service is busy; try again in a moment.")
        self.assertNotIn("Still waiting for the name service\u2026", got["busy.vorn"]["waiting"])
        self.assertEqual(got["away.vorn"]["message"], "The name service is away; try again in a moment.")
        self.assertEqual(got["empty.vorn"]["message"], "The name is known but has no records.")
        for name in ("nosuch.vorn", "busy.vorn", "empty.vorn"):
            self.assertEqual(got[name]["records"], [])

    def test_too_many_queries(self):
        # Every request takes a token: the page, its script and its style,
        # then one lookup; the second lookup is over the rate.
        with FakeServer(host="127.0.0.1", rate_tokens=4) as server:
            got, _ = self.type_names(server, ["abc.vorn", "ABC.vorn"])
        self.assertEqual(got["abc.vorn"]["message"], "3 records")
        self.assertTrue(got["ABC.vorn"]["message"].startswith("Too many queries"), got)

    def test_a_link_opens_a_lookup(self):
        with FakeServer(host="127.0.0.1") as server:
            link = "http://%s:%d/?name=b%%C3%%BCcher.vorn" % (HOST, server.port)
            dom = self.chromium(["--virtual-time-budget=5000", "--dump-dom", link])
        text = dom.decode()
        self.assertIn('<div id="msg" role="status" aria-live="polite">1 record</div>', text)
        self.assertIn("hf6ey97guc313qyh5uufc1um7qci5b999phxsfc74r3mcuunh61y.vorn", text)
        self.assertIn("<h2>bücher.vorn</h2>", text)


class Lighthouse(unittest.TestCase):
    """Lighthouse (npm, the version package.json pins) against Debian's
    chromium on loopback: 100 in performance, accessibility, best practices
    and SEO, for a phone and for a desktop. About 10 s each."""

    def test_scores(self):
        tool = os.path.join(CLIENT_DIR, "node_modules", ".bin", "lighthouse")
        self.assertTrue(os.path.exists(tool), "Lighthouse is not installed: run scripts/install-rdap-client.sh")
        with FakeServer(host="127.0.0.1") as server, tempfile.TemporaryDirectory(prefix="vorn-lighthouse-") as tmp:
            for preset in ("mobile", "desktop"):
                with self.subTest(preset=preset):
                    profile = tempfile.mkdtemp(dir=tmp)
                    report = os.path.join(tmp, preset + ".json")
                    # The page on 127.0.0.1 here: the proxy flag without the name rules.
                    flags = [f for f in FLAGS if not f.startswith(("--proxy-bypass-list", "--host-resolver-rules"))]
                    flags += ["--user-data-dir=" + profile] + (["--no-sandbox"] if os.getuid() == 0 else [])
                    args = [tool, server.url("/?name=abc.vorn"), "--quiet", "--output=json", "--output-path=" + report,
                            "--chrome-flags=" + " ".join(flags)] + (["--preset=desktop"] if preset == "desktop" else [])
                    env = dict(os.environ, CHROME_PATH=shutil.which("chromium"), TMPDIR=profile)
                    out = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                         timeout=120)
                    self.assertEqual(out.returncode, 0, out.stderr[-3000:])
                    with open(report) as f:
                        categories = json.load(f)["categories"]
                    scores = {name: round(c["score"] * 100) for name, c in categories.items()}
                    print(preset, scores)
                    # Performance is timed: under an emulator it measures the
                    # emulator's speed as much as the page's, so it is shown,
                    # and held to 100 only natively.
                    if os.environ.get("VORN_EMULATOR"):
                        del scores["performance"]
                        expected = {"accessibility": 100, "best-practices": 100, "seo": 100}
                    else:
                        expected = {"performance": 100, "accessibility": 100, "best-practices": 100, "seo": 100}
                    self.assertEqual(scores, expected)


if __name__ == "__main__":
    unittest.main()
