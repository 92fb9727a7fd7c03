"""RDAP clients from the npm registry (installed into tests/rdap/npm/node_modules
by scripts/install-rdap-client.sh), pointed at RdapServer with the fake lookup
through nothing but its bootstrap file: each finds the name and shows its
owner, where its own model has a place for one. Every fetch stays on loopback."""

import json
import os
import subprocess
import unittest

from rdap_harness import FakeServer

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT_DIR = os.path.join(HERE, "npm")
OWNER = "0581a7a2c5e8c3b6a0e6f6d3c5e1b2a4d9f0e8c7b6a5d4c3b2a1f0e9d8c7b6a5"
BACKUP = "9c3e1b7a5d2f8e4c6a0b9d7f5e3c1a8b6d4f2e0c9a7b5d3f1e8c6a4b2d0f9e7c"
ADDRESS = "pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro.vorn"


def run_client(client, base, names):
    out = subprocess.run(["node", "rdap_client.mjs", client, base] + names, cwd=CLIENT_DIR,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    print(client, out.stdout)
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    return {line["name"]: line for line in lines if "name" in line}, lines[-1]


class RdapClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for package in ("rdapper", "node-rdap", "@cacheable/net", "@cleandns/whois-rdap"):
            if not os.path.isdir(os.path.join(CLIENT_DIR, "node_modules", package)):
                raise AssertionError(package + " is not installed: run scripts/install-rdap-client.sh")

    def check_fetches(self, base, trail, count):
        # Every fetch went to the server under test, the bootstrap file first.
        self.assertEqual(trail["fetched"][0], base + "bootstrap/dns.json")
        self.assertEqual(len([u for u in trail["fetched"] if "/domain/" in u]), count)
        self.assertTrue(all(url.startswith(base) for url in trail["fetched"]), trail)

    def test_rdapper(self):
        names = ["abc.vorn", "xn--bcher-kva.vorn", "empty.vorn", "slow.vorn", "nosuch.vorn", "busy.vorn"]
        with FakeServer(whois_host="whois.board.lan") as server:
            for base in (server.url("/"), server.url("/", "[::1]")):
                with self.subTest(base=base):
                    got, trail = run_client("rdapper", base, names)
                    abc = got["abc.vorn"]
                    self.assertTrue(abc["ok"])
                    self.assertEqual(abc["statuses"], ["active"])
                    self.assertEqual(abc["whoisServer"], "whois.board.lan")  # port43
                    self.assertEqual(sorted(c["type"] for c in abc["contacts"]), ["admin", "registrant"])
                    self.assertEqual(abc["owner"], [OWNER])
                    self.assertEqual(abc["backupOwner"], [BACKUP])
                    self.assertEqual(abc["records"], 3)
                    self.assertEqual(abc["addresses"], [ADDRESS])
                    self.assertEqual(got["slow.vorn"]["records"], 3)
                    self.assertEqual(got["xn--bcher-kva.vorn"]["unicodeName"], "bücher.vorn")
                    self.assertEqual(got["xn--bcher-kva.vorn"]["ldhName"], "xn--bcher-kva.vorn")
                    self.assertEqual(got["empty.vorn"]["records"], 0)
                    self.assertEqual(got["empty.vorn"]["statuses"], ["inactive"])
                    self.assertFalse(got["nosuch.vorn"]["registered"])
                    self.assertFalse(got["busy.vorn"]["ok"])
                    self.assertIn("503", got["busy.vorn"]["error"])
                    self.check_fetches(base, trail, len(names))

    def test_node_rdap_and_cacheable_net(self):
        with FakeServer() as server:
            base = server.url("/")
            for client in ("node-rdap", "cacheable-net"):
                with self.subTest(client=client):
                    got, trail = run_client(client, base, ["abc.vorn", "ABC.vorn", "nosuch.vorn"])
                    abc = got["abc.vorn"]
                    self.assertTrue(abc["ok"], abc)
                    self.assertEqual(abc["status"], ["active"])
                    self.assertEqual(abc["owner"], [OWNER])
                    self.assertEqual(abc["self"], [base + "domain/abc.vorn"])
                    # Both lower-case a name before asking: ABC.vorn reads as abc.vorn.
                    self.assertEqual(got["ABC.vorn"]["handle"], "abc.vorn")
                    self.assertEqual(got["ABC.vorn"]["owner"], [OWNER])
                    self.assertFalse(got["nosuch.vorn"]["ok"])
                    self.assertIn("404", got["nosuch.vorn"]["error"])
                    self.assertEqual(trail["refused"], [])

    def test_cleandns(self):
        with FakeServer() as server:
            base = server.url("/")
            got, trail = run_client("cleandns", base, ["abc.vorn"])
        # Its summary has registrar, reseller, status, name servers and dates:
        # no place for an owner. It finds the name and its status.
        self.assertTrue(got["abc.vorn"]["ok"])
        self.assertEqual(got["abc.vorn"]["status"], ["active"])
        self.assertIn(base + "domain/abc.vorn", trail["fetched"])
        # Its first try is a public server for any suffix not on the public
        # suffix list: refused here, so nothing left the machine.
        self.assertEqual(trail["refused"], ["https://rdap.org/domain/abc.vorn"])


if __name__ == "__main__":
    unittest.main()
