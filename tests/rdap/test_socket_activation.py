"""The HTTP socket handed over by a service manager under its name, "rdap",
beside another (the WHOIS socket), through systemd-socket-activate; and -W
refusals at start-up."""

import json
import os
import signal
import socket
import subprocess
import unittest

from rdap_harness import FAKE, curl

EMULATOR = os.environ.get("VORN_EMULATOR", "").split()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SocketActivation(unittest.TestCase):
    def test_serves_the_socket_named_rdap_of_two(self):
        whois, http = free_port(), free_port()
        for names, extra in (("whois:rdap", "-"), ("rdap:whois", "127.0.0.1:1")):
            with self.subTest(names=names):
                # The passed socket wins over -W (here a port it could not bind).
                proc = subprocess.Popen(["systemd-socket-activate", "-l", "127.0.0.1:%d" % (whois if names.startswith("whois") else http),
                                         "-l", "127.0.0.1:%d" % (http if names.startswith("whois") else whois),
                                         "--fdname=" + names] + EMULATOR + [FAKE, extra],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    # Connect only once it listens on both (it says so on stderr).
                    for line in proc.stderr:
                        if line.rstrip().endswith("as 4."):
                            break
                    status, headers, body = curl(["http://127.0.0.1:%d/domain/abc.vorn" % http])
                    self.assertEqual(status, 200, body)
                    self.assertEqual(len(json.loads(body)["vorn_records"]), 3)
                    self.assertEqual(proc.stdout.readline().strip(), "serving %d" % http)
                finally:
                    proc.send_signal(signal.SIGTERM)
                    proc.communicate(timeout=10)

    def test_bad_listen_addresses_end_start_up(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        env = {k: v for k, v in os.environ.items() if not k.startswith("LISTEN_")}
        for where, said in (("8043", "no port"), ("::1:8043", "brackets"), ("[::1]:", "no host or no port"),
                            ("127.0.0.1:%d" % busy.getsockname()[1], "cannot bind"),
                            ("-", "no socket to serve")):
            with self.subTest(where=where):
                out = subprocess.run(EMULATOR + [FAKE, where], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     timeout=20, env=env)
                self.assertEqual(out.returncode, 1)
                self.assertIn(said, out.stderr)
        busy.close()


if __name__ == "__main__":
    unittest.main()
