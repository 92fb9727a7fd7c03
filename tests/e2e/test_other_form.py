"""Names with non-ASCII letters: a name the daemon does not know is asked
once more in its other IDNA form (A-label <-> UTF-8), as whois clients send
the A-label. Expected A-labels are the published ones (Debian's whois sends
xn--hllo-bpa.vorn for héllo.vorn; bücher is the common IDNA example,
xn--bcher-kva; βόλος is libidn2's own example, xn--nxasmm1c)."""

import hashlib
import os
import shutil
import subprocess
import unittest

import harness
import samples

HELLO_ENTRIES = ("; entry 0 for héllo.vorn\n"
                 "owner: b7a6c5d4e3f2019887766554433221100ffeeddccbbaa99887766554433221100\n"
                 "type: vornnet\n"
                 "current-address: gxtqyg7qt46jsdfqrwiy7ym68b8ikwji7jr1gma1msap3pqbpqbo.vorn\n\n").encode()
HELLO_SHOWN = "; no results for xn--hllo-bpa.vorn; showing héllo.vorn, its UTF-8 form\n".encode()
BUCHER_SHOWN = "; no results for bücher.vorn; showing xn--bcher-kva.vorn, its A-label form\n".encode()


def whois(port, name, locale):
    # Debian's whois converts a name to its A-label only in a UTF-8 locale;
    # in the C locale it sends the bytes as they are.
    env = dict(os.environ, LC_ALL=locale, LANG=locale)
    return subprocess.run(["whois", "-h", "127.0.0.1", "-p", str(port), name], env=env,
                          stdout=subprocess.PIPE, timeout=30 * harness.SLOW).stdout


def owners_log_key(name):
    """How the stand-in daemon logs an owners request for a name: the first
    and last four hex digits of its BLAKE2b-256 hash."""
    digest = hashlib.blake2b(name.encode(), digest_size=32).hexdigest()
    return "%s...%s" % (digest[:4], digest[-4:])


class OtherForm(harness.ServedTestCase):
    def query(self, name):
        return harness.query(self.server.port, name.encode() + b"\r\n")

    def assertOtherForm(self, answer, first_line, other):
        self.assertTrue(answer.startswith(first_line), answer)
        self.assertIsNotNone(samples.answer_pattern(other).fullmatch(answer[len(first_line):]), answer)

    def test_alabel_query_answers_for_the_utf8_name(self):
        self.assertEqual(self.query("xn--hllo-bpa.vorn"), HELLO_SHOWN + HELLO_ENTRIES)

    def test_utf8_query_answers_for_the_alabel_name(self):
        # The vornnet address opens only under the key of the name the
        # daemon holds, so the address line shows which name was resolved.
        self.assertOtherForm(self.query("bücher.vorn"), BUCHER_SHOWN, "xn--bcher-kva.vorn")

    def test_names_in_the_form_held_are_answered_as_before(self):
        self.assertEqual(self.query("héllo.vorn"), HELLO_ENTRIES)
        self.assertIsNotNone(samples.answer_pattern("xn--bcher-kva.vorn").fullmatch(
            self.query("xn--bcher-kva.vorn")))

    def test_unknown_in_both_forms_or_not_converting(self):
        cases = [
            "xn--nxasmm1c.vorn",   # βόλος.vorn, unknown in both forms
            "βόλος.vorn",
            "xn--zz.vorn",         # invalid punycode
            "xn--HLLO-BPA.vorn",   # upper case: not the A-label of héllo
            "XN--hllo-bpa.vorn",
            "Héllo.vorn",          # upper case is not an IDNA2008 letter
            "xn--" + "a" * 5000,   # over every length limit
            "é" * 3000,
        ]
        for name in cases:
            with self.subTest(name=name[:40]):
                self.assertEqual(self.query(name), samples.NOT_FOUND(name))
        invalid_utf8 = b"h\xe9llo.vorn"
        self.assertEqual(harness.query(self.server.port, invalid_utf8 + b"\r\n"),
                         samples.NOT_FOUND(invalid_utf8))

    @unittest.skipUnless(shutil.which("whois"), "whois client not installed")
    def test_debian_whois_client(self):
        port = self.server.port
        # It sends xn--hllo-bpa.vorn for héllo.vorn.
        self.assertEqual(whois(port, "héllo.vorn", "C.UTF-8").rstrip(b"\n"),
                         (HELLO_SHOWN + HELLO_ENTRIES).rstrip(b"\n"))
        # It sends xn--bcher-kva.vorn, the name held: a plain answer.
        self.assertIsNotNone(samples.answer_pattern("xn--bcher-kva.vorn").fullmatch(
            whois(port, "bücher.vorn", "C.UTF-8").rstrip(b"\n") + b"\n\n"))
        # In the C locale it sends the UTF-8 bytes, answered through the A-label.
        out = whois(port, "bücher.vorn", "C")
        self.assertOtherForm(out.rstrip(b"\n") + b"\n\n", BUCHER_SHOWN, "xn--bcher-kva.vorn")
        self.assertEqual(whois(port, "βόλος.vorn", "C.UTF-8").rstrip(b"\n"),
                         samples.NOT_FOUND("xn--nxasmm1c.vorn"))


class OneExtraRequestAtMost(unittest.TestCase):
    def test_owners_requests_per_query(self):
        cases = [
            ("héllo.vorn", ["héllo.vorn"]),                                # known as sent
            ("xn--hllo-bpa.vorn", ["xn--hllo-bpa.vorn", "héllo.vorn"]),    # known in the other form
            ("xn--nxasmm1c.vorn", ["xn--nxasmm1c.vorn", "βόλος.vorn"]),    # unknown in both
            ("xn--zz.vorn", ["xn--zz.vorn"]),                              # no other form
            ("nobody.vorn", ["nobody.vorn"]),
        ]
        with harness.Stub() as stub, harness.Server(stub.endpoint) as server:
            for name, _ in cases:
                harness.query(server.port, name.encode() + b"\r\n")
            stub.stop()
            asked = [line.split()[1].rstrip(":") for line in stub.stdout_lines()
                     if line.startswith("rpc.vns_names_to_owners ")]
            server.terminate()
            # One query line, one log line, whatever the second lookup does.
            self.assertEqual([l for l in server.stdout_lines() if l.startswith("lookup name : ")],
                             ["lookup name : " + n.encode().decode("ascii", "backslashreplace")
                              for n, _ in cases])
        self.assertEqual(asked, [owners_log_key(n) for _, names in cases for n in names])


if __name__ == "__main__":
    unittest.main()
