"""What a request's Host and a local proxy's X-Forwarded-* make of an
answer's links and of the bootstrap file, and the headers every answer
carries (no sniffing, no framing, no referrer, how long it may be kept),
through curl against RdapServer with the fake lookup."""

import json
import unittest

from rdap_harness import FakeServer, curl

CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'")


class LinksAndHeaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = FakeServer(host="127.0.0.1", whois_host="whois.board.lan")

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    def get(self, path, *headers):
        args = []
        for header in headers:
            args += ["-H", header]
        return curl(args + [self.server.url(path)])

    def test_self_link_and_bootstrap_from_host_or_local_proxy(self):
        cases = [
            # headers, the base URL they make
            ((), self.server.url("/")),
            (("Host: board.lan:8043",), "http://board.lan:8043/"),
            # From a trusted proxy (the fake trusts this machine): its forwarded host and scheme.
            (("Host: 127.0.0.1:8043", "X-Forwarded-Host: rdap.example.org", "X-Forwarded-Proto: https"),
             "https://rdap.example.org/"),
        ]
        for headers, base in cases:
            with self.subTest(headers=headers):
                status, _, body = self.get("/domain/abc.vorn", *headers)
                self.assertEqual(status, 200)
                answer = json.loads(body)
                self.assertEqual(answer["links"], [{"value": base + "domain/abc.vorn", "rel": "self",
                                                    "href": base + "domain/abc.vorn",
                                                    "type": "application/rdap+json"}])
                self.assertEqual(answer["port43"], "whois.board.lan")
                status, headers_got, body = self.get("/bootstrap/dns.json", *headers)
                self.assertEqual(status, 200)
                self.assertEqual(json.loads(body)["services"], [[["vorn"], [base]]])
        # From a peer not named a trusted proxy the forwarded host is ignored.
        status, _, body = curl(["--interface", "127.0.0.5", "-H", "Host: board.lan:8043",
                                "-H", "X-Forwarded-Host: rdap.example.org", "-H", "X-Forwarded-Proto: https",
                                self.server.url("/domain/abc.vorn")])
        self.assertEqual(json.loads(body)["links"][0]["href"], "http://board.lan:8043/domain/abc.vorn")
        # A Host that is no host: no links, and no bootstrap file to make.
        status, _, body = self.get("/domain/abc.vorn", "Host: a b")
        self.assertNotIn("links", json.loads(body))
        self.assertEqual(self.get("/bootstrap/dns.json", "Host: a b")[0], 400)

    def test_trailing_dot_is_taken_off_once(self):
        status, _, body = self.get("/domain/abc.vorn.")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["handle"], "abc.vorn")
        self.assertEqual(self.get("/domain/abc.vorn..")[0], 404)

    def test_headers_of_every_answer(self):
        cases = [
            # path, status, Cache-Control
            ("/domain/abc.vorn", 200, "max-age=60"),
            ("/domain/nosuch.vorn", 404, "max-age=60"),
            ("/domain/busy.vorn", 503, "no-store"),
            ("/domain/a%00b", 400, "no-store"),
            ("/nothing", 404, "no-store"),
            ("/help", 200, "no-store"),
            ("/bootstrap/dns.json", 200, "max-age=60"),
            ("/", 200, "max-age=300"),
            ("/page.js", 200, "max-age=300"),
            ("/page.css", 200, "max-age=300"),
        ]
        for path, want, cache in cases:
            with self.subTest(path=path):
                status, headers, _ = self.get(path)
                self.assertEqual(status, want)
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(headers["referrer-policy"], "no-referrer")
                self.assertEqual(headers["content-security-policy"], CSP)
                self.assertEqual(headers["cache-control"], cache)
        self.assertTrue(self.get("/page.js")[1]["content-type"].startswith("text/javascript"))
        self.assertTrue(self.get("/page.css")[1]["content-type"].startswith("text/css"))
        page = self.get("/")[2].decode()
        self.assertNotIn("<script>", page)  # the policy allows no inline script, and the page has none
        self.assertNotIn("<style>", page)


if __name__ == "__main__":
    unittest.main()
