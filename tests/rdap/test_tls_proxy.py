"""The README's TLS proxy in front of the HTTP port: Debian's nginx with the
shipped snippet (packaging/rdap-proxy/nginx-vorn-rdap.conf), a certificate
made here, curl over HTTPS on IPv4 and IPv6. The answers, their headers
and the client's address for the query rate all come through."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from rdap_harness import SOURCE, FakeServer, curl

SNIPPET = os.path.join(SOURCE, "packaging/rdap-proxy/nginx-vorn-rdap.conf")


def free_port():
    with socket.socket(socket.AF_INET6) as s:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        s.bind(("::", 0))
        return s.getsockname()[1]


class TlsProxy(unittest.TestCase):
    def test_nginx_snippet_serves_rdap_over_https(self):
        self.assertIsNotNone(shutil.which("nginx") or os.path.exists("/usr/sbin/nginx"),
                             "nginx is not installed (scripts/install-deps.sh)")
        with FakeServer(host="127.0.0.1") as server, tempfile.TemporaryDirectory() as work:
            cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-days", "1", "-subj", "/CN=localhost", "-keyout", key, "-out", cert,
                            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            port = free_port()
            with open(SNIPPET) as f:
                site = f.read()
            site = (site.replace("127.0.0.1:8043", "127.0.0.1:%d" % server.port)
                    .replace("listen 443", "listen 127.0.0.1:%d" % port)
                    .replace("listen [::]:443", "listen [::1]:%d" % port)
                    .replace("/etc/letsencrypt/live/rdap.example.org/fullchain.pem", cert)
                    .replace("/etc/letsencrypt/live/rdap.example.org/privkey.pem", key))
            with open(os.path.join(work, "site.conf"), "w") as f:
                f.write(site)
            with open(os.path.join(work, "nginx.conf"), "w") as f:
                f.write("""daemon off; master_process off; pid %(w)s/nginx.pid; error_log %(w)s/error.log;
events { worker_connections 64; }
http { access_log off; client_body_temp_path %(w)s/body; proxy_temp_path %(w)s/proxy;
       fastcgi_temp_path %(w)s/fcgi; uwsgi_temp_path %(w)s/uwsgi; scgi_temp_path %(w)s/scgi;
       include %(w)s/site.conf; }
""" % {"w": work})
            nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", work, "-c",
                                      os.path.join(work, "nginx.conf"), "-e", os.path.join(work, "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                for _ in range(100):
                    try:
                        socket.create_connection(("127.0.0.1", port), timeout=1).close()
                        break
                    except OSError:
                        time.sleep(0.05)
                self.check_through(port, cert)
            finally:
                nginx.terminate()
                nginx.wait(timeout=10)

    def check_through(self, port, cert):
        for host in ("127.0.0.1", "[::1]"):
            base = ["--cacert", cert, "https://%s:%d" % (host, port)]
            with self.subTest(host=host):
                status, headers, body = curl(base[:-1] + [base[-1] + "/domain/abc.vorn"])
                self.assertEqual(status, 200, body)
                self.assertEqual(headers["content-type"], "application/rdap+json")
                self.assertEqual(headers["access-control-allow-origin"], "*")
                self.assertEqual(len(json.loads(body)["vorn_records"]), 3)
                status, headers, _ = curl(base[:-1] + [base[-1] + "/domain/away.vorn"])
                self.assertEqual((status, headers.get("retry-after")), (503, "10"))
                status, _, body = curl(base[:-1] + [base[-1] + "/?name=abc.vorn"])
                self.assertEqual(status, 200)
                self.assertIn(b"/domain/", body)
        # The proxy names the client; the server charges that client's rate
        # (127.0.0.2 is over it in the fake), not the proxy's.
        status, headers, _ = curl(["--cacert", cert, "--interface", "127.0.0.2",
                                   "https://127.0.0.1:%d/domain/abc.vorn" % port])
        self.assertEqual((status, headers.get("retry-after")), (429, "2"))


if __name__ == "__main__":
    unittest.main()
