"""rdapper, an RDAP client from the npm registry (installed into
tests/rdap/npm/node_modules by scripts/install-rdap-client.sh), pointed at
RdapServer with the fake lookup, reads every name as a client would."""

import json
import os
import subprocess
import unittest

from rdap_harness import FakeServer

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT_DIR = os.path.join(HERE, "npm")


class RdapClient(unittest.TestCase):
    def test_client_reads_every_name(self):
        self.assertTrue(os.path.isdir(os.path.join(CLIENT_DIR, "node_modules", "rdapper")),
                        "the RDAP client is not installed: run scripts/install-rdap-client.sh")
        names = ["abc.vorn", "xn--bcher-kva.vorn", "empty.vorn", "slow.vorn", "nosuch.vorn", "busy.vorn"]
        with FakeServer() as server:
            for base in (server.url("/"), server.url("/", "[::1]")):
                with self.subTest(base=base):
                    out = subprocess.run(["node", "rdap_client.mjs", base] + names, cwd=CLIENT_DIR,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
                    self.assertEqual(out.returncode, 0, out.stderr)
                    lines = [json.loads(line) for line in out.stdout.splitlines()]
                    got = {line["name"]: line for line in lines if "name" in line}
                    print(out.stdout)

                    self.assertTrue(got["abc.vorn"]["ok"])
                    self.assertEqual(got["abc.vorn"]["records"], 3)
                    self.assertEqual(got["abc.vorn"]["addresses"],
                                     ["pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro.vorn"])
                    self.assertEqual(got["slow.vorn"]["records"], 3)
                    self.assertEqual(got["xn--bcher-kva.vorn"]["unicodeName"], "bücher.vorn")
                    self.assertEqual(got["xn--bcher-kva.vorn"]["ldhName"], "xn--bcher-kva.vorn")
                    self.assertEqual(got["empty.vorn"]["records"], 0)
                    self.assertFalse(got["nosuch.vorn"]["registered"])
                    self.assertFalse(got["busy.vorn"]["ok"])
                    self.assertIn("503", got["busy.vorn"]["error"])
                    # Every fetch went to the server under test.
                    fetched = lines[-1]["fetched"]
                    self.assertEqual(len(fetched), len(names))
                    self.assertTrue(all(url.startswith(base + "domain/") for url in fetched), fetched)


if __name__ == "__main__":
    unittest.main()
