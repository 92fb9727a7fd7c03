"""The layering check: the sources as they are, and small trees with one
wrong edge planted each, which it must catch."""

import os
import tempfile
import unittest

import check_layers

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

LAYERS = """\
server: daemon crypto util
daemon: crypto util
crypto: util
util:
"""

# A tree that keeps to LAYERS: each file path and its text.
GOOD_TREE = {
    "server/a.cpp": '#include "server/a.h"\n#include "daemon/d.h"\n#include "util/u.h"\n',
    "server/a.h": '#include "crypto/c.h"\n',
    "daemon/d.h": '#include "crypto/c.h"\n#include "d_detail.h"\n',
    "daemon/d_detail.h": "",
    "crypto/c.h": '#include <sodium.h>\n#include "util/u.h"\n',
    "crypto/inner/k.h": '#include "../c.h"\n',
    "util/u.h": "",
    "tests/t.cpp": '#include "server/a.h"\n',
}


def write_tree(root, files, layers=LAYERS):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)
    layers_path = os.path.join(root, "layers.txt")
    with open(layers_path, "w", encoding="utf-8") as out:
        out.write(layers)
    return layers_path


def faults_of(files, layers=LAYERS):
    with tempfile.TemporaryDirectory() as root:
        return check_layers.check(root, write_tree(root, files, layers))


class TheSources(unittest.TestCase):
    def test_every_include_keeps_to_the_listed_layers(self):
        faults = check_layers.check(ROOT, os.path.join(ROOT, "docs", "layers.txt"))
        self.assertEqual(faults, [], "\n".join(faults))

    def test_the_list_keeps_crypto_below_daemon_and_server(self):
        allowed, faults = check_layers.read_layers(os.path.join(ROOT, "docs", "layers.txt"))
        self.assertEqual(faults, [])
        self.assertFalse({"daemon", "server"} & allowed["crypto"])
        # The lookup knows no front end, nor sockets; the answer text knows no server.
        self.assertFalse({"server", "whois", "uvw", "kelnmq"} & allowed["lookup"])
        self.assertNotIn("server", allowed["whois"])
        self.assertEqual(allowed["vns"], set())
        self.assertEqual(allowed["util"], set())


class PlantedFaults(unittest.TestCase):
    def test_a_tree_that_keeps_to_the_list_passes(self):
        self.assertEqual(faults_of(GOOD_TREE), [])

    def test_each_wrong_edge_is_caught_with_its_file_and_line(self):
        cases = [
            ("an edge pointing up", "crypto/c.cpp", '\n#include "daemon/d.h"\n',
             'crypto/c.cpp:2: includes "daemon/d.h": daemon/, not allowed for crypto/'),
            ("up by a relative path", "crypto/c.cpp", '#include "../server/a.h"\n',
             'crypto/c.cpp:1: includes "../server/a.h": server/, not allowed for crypto/'),
            ("the bottom reaching up", "util/v.h", '#  include "crypto/c.h" // why\n',
             'util/v.h:1: includes "crypto/c.h": crypto/, not allowed for util/'),
            ("a folder with no line", "daemon/e.cpp", '#include "stub/s.h"\n',
             'daemon/e.cpp:1: includes "stub/s.h": stub/, not allowed for daemon/'),
            ("outside the sources", "util/w.h", '#include "../../x.h"\n',
             'util/w.h:1: includes "../../x.h": a folder outside the sources'),
        ]
        for why, path, text, fault in cases:
            with self.subTest(why):
                self.assertEqual(faults_of({**GOOD_TREE, path: text}), [fault])

    def test_sources_in_a_folder_the_list_does_not_name_fail(self):
        faults = faults_of({**GOOD_TREE, "extra/x.cpp": ""})
        self.assertEqual(len(faults), 1)
        self.assertTrue(faults[0].startswith("extra/: has sources but no line in"), faults)

    def test_a_list_whose_arrows_do_not_all_point_down_fails(self):
        cases = [
            ("a cycle", LAYERS.replace("crypto: util", "crypto: util server"), "crypto may include server"),
            ("an unknown folder", LAYERS.replace("util:", "util: nowhere"), "util may include nowhere"),
            ("a line without a colon", LAYERS + "stub daemon\n", "expected one line"),
            ("a folder twice", LAYERS + "util:\n", "expected one line"),
        ]
        for why, layers, fault in cases:
            with self.subTest(why):
                faults = faults_of(GOOD_TREE, layers)
                self.assertTrue(any(fault in f for f in faults), faults)


if __name__ == "__main__":
    unittest.main()
