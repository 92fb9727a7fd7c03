"""Answers for every sample name over a raw socket and through the usual
clients, and the escaping of the "lookup name : " log line."""

import re
import shutil
import subprocess
import unittest

import harness
import samples


class SampleAddresses(unittest.TestCase):
    def test_zbase32_agrees_with_the_vectors(self):
        # The expected answers of both.vorn and fields.vorn use this encoder.
        for address, text in samples.VECTOR_ADDRESSES.items():
            self.assertEqual(samples.zbase32(bytes.fromhex(address)), text)


class Answers(harness.ServedTestCase):
    def assertAnswer(self, name, answer):
        self.assertRegex(answer, samples.answer_pattern(name))
        self.assertIsNotNone(samples.answer_pattern(name).fullmatch(answer), answer)

    def test_each_sample_name(self):
        self.assertIn("empty.vorn", samples.NAMES)
        for name in samples.NAMES:
            with self.subTest(name=name):
                answer = harness.query(self.server.port, name.encode() + b"\r\n")
                self.assertAnswer(name, answer)

    def test_known_answers_spelt_out(self):
        # Two answers in full, so that a fault shared by the pattern builder
        # and the server cannot hide.
        abc = (b"; entry 0 for abc.vorn\n"
               b"backup_owner: 9c3e1b7a5d2f8e4c6a0b9d7f5e3c1a8b6d4f2e0c9a7b5d3f1e8c6a4b2d0f9e7c\n"
               b"owner: 0581a7a2c5e8c3b6a0e6f6d3c5e1b2a4d9f0e8c7b6a5d4c3b2a1f0e9d8c7b6a5\n"
               b"type: vornnet\n"
               b"current-address: pycy73qpeeb3pj4r6rmwzgkgrck1qikf59qby85yw1eqdcco8iro.vorn\n\n")
        self.assertEqual(harness.query(self.server.port, b"abc.vorn\r\n"), abc)
        hello = ("; entry 0 for héllo.vorn\n"
                 "owner: b7a6c5d4e3f2019887766554433221100ffeeddccbbaa99887766554433221100\n"
                 "type: vornnet\n"
                 "current-address: gxtqyg7qt46jsdfqrwiy7ym68b8ikwji7jr1gma1msap3pqbpqbo.vorn\n\n")
        self.assertEqual(harness.query(self.server.port, "héllo.vorn\r\n".encode()), hello.encode())

    def test_names_are_exact_bytes(self):
        cases = [
            b"nobody.vorn",
            b"abc.vorn ",        # a trailing blank is part of the name
            b" abc.vorn",
            b"Abc.vorn",
            b"abc.vorn\r",       # only one CR before the LF is dropped
        ]
        for name in cases:
            with self.subTest(name=name):
                self.assertEqual(harness.query(self.server.port, name + b"\r\n"),
                                 samples.NOT_FOUND(name))

    def test_mirrow_value_is_the_daemons_seal_shown_as_is(self):
        # The seal is the text and its 16-byte tag in lowercase hex: never
        # opened, never re-encoded. It stays the same while one daemon runs,
        # and a daemon started afresh seals anew, so a value the server made
        # up itself would not follow it.
        def seals(port):
            answers = [harness.query(port, b"mirror.vorn\r\n") for _ in range(2)]
            for answer in answers:
                self.assertAnswer("mirror.vorn", answer)
            values = [re.findall(rb"^encrypted-value: ([0-9a-f]+)$", a, re.MULTILINE) for a in answers]
            for found in values:
                self.assertEqual(len(found), 1, answers)
            self.assertEqual(values[0], values[1])
            return values[0][0]

        served = seals(self.server.port)
        with harness.Stub() as stub, harness.Server(stub.endpoint) as server:
            self.assertNotEqual(seals(server.port), served)

    @unittest.skipUnless(shutil.which("whois"), "whois client not installed")
    def test_debian_whois_client(self):
        for name in ["abc.vorn", "both.vorn", "nobody.vorn"]:
            with self.subTest(name=name):
                out = subprocess.run(["whois", "-h", "127.0.0.1", "-p", str(self.server.port), name],
                                     stdout=subprocess.PIPE, timeout=30 * harness.SLOW).stdout
                expected = (samples.NOT_FOUND(name) if name == "nobody.vorn"
                            else harness.query(self.server.port, name.encode() + b"\r\n"))
                if name != "nobody.vorn":
                    self.assertAnswer(name, expected)
                # The client may end a last line that has no line end.
                self.assertIn(out.rstrip(b"\n"), (expected, expected.rstrip(b"\n")))

    @unittest.skipUnless(shutil.which("nc"), "nc not installed")
    def test_netcat(self):
        out = subprocess.run("printf 'abc.vorn\\r\\n' | nc 127.0.0.1 %d" % self.server.port,
                             shell=True, stdout=subprocess.PIPE, timeout=30 * harness.SLOW).stdout
        self.assertAnswer("abc.vorn", out)


class LogLine(unittest.TestCase):
    def test_log_escapes_answer_is_raw(self):
        cases = [
            (b"plain.vorn", "plain.vorn"),
            (b"esc\x1b[31m.vorn", "esc\\x1b[31m.vorn"),
            (b"del\x7f.vorn", "del\\x7f.vorn"),
            (b"back\\slash", "back\\x5cslash"),
            (b"nul\x00tab\t", "nul\\x00tab\\x09"),
            ("héllo".encode(), "h\\xc3\\xa9llo"),
            (b"forged\rlookup name : x", "forged\\x0dlookup name : x"),
        ]
        with harness.Stub() as stub, harness.Server(stub.endpoint) as server:
            for name, logged in cases:
                with self.subTest(name=name):
                    answer = harness.query(server.port, name + b"\r\n")
                    self.assertEqual(answer, samples.NOT_FOUND(name))
            server.terminate()
            self.assertEqual([l for l in server.stdout_lines() if l.startswith("lookup name")],
                             ["lookup name : " + logged for _, logged in cases])


if __name__ == "__main__":
    unittest.main()
