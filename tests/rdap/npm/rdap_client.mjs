// Looks names up with the RDAP clients from the npm registry against one
// server, and prints one JSON line per name: what the client shows.
//   node rdap_client.mjs CLIENT BASE_URL NAME...
// CLIENT: rdapper, node-rdap, cacheable-net or cleandns. Each is told of
// the server only through its bootstrap file (BASE_URL/bootstrap/dns.json):
// where a client reads IANA's bootstrap file, this server's is handed to it
// in its place. Every fetch is checked to go to loopback (a request anywhere
// else fails the run), and a client's DNS look-up of the server's host is
// answered here, so that nothing leaves the machine.
import { createRequire, syncBuiltinESMExports } from "node:module";

const require = createRequire(import.meta.url);
const [client, base, ...names] = process.argv.slice(2);
const bootstrap = base + "bootstrap/dns.json";
const loopback = /^http:\/\/(127\.\d+\.\d+\.\d+|\[::1\])(:\d+)?\//;
const fetched = [];
const refused = [];
const realFetch = globalThis.fetch;
globalThis.fetch = async (input, init) => {
  let url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  if (url === "https://data.iana.org/rdap/dns.json") url = bootstrap;
  if (!loopback.test(url)) {
    refused.push(url);
    throw new Error("refused a fetch outside loopback: " + url);
  }
  fetched.push(url);
  return realFetch(url, init);
};
const dns = require("node:dns");
const loopbackHost = (host) => /^(127\.\d+\.\d+\.\d+|\[::1\])(:\d+)?$/.test(host);
dns.promises.resolve4 = async (host) => {
  if (loopbackHost(host)) return ["127.0.0.1"];
  throw Object.assign(new Error("no DNS in this test: " + host), { code: "ENOTFOUND" });
};
syncBuiltinESMExports();

const handles = (entities, role) =>
  (entities || []).filter((e) => (e.roles || []).includes(role)).map((e) => e.handle);

async function rdapper(name) {
  const { lookup } = await import("rdapper");
  const result = await lookup(name, {
    rdapOnly: true, rdapFollowLinks: false, includeRaw: true, timeoutMs: 5000,
    customBootstrapUrl: bootstrap, customFetch: globalThis.fetch,
  });
  const r = result.record || {};
  const raw = r.rawRdap || {};
  return {
    ok: result.ok, error: result.error || null, registered: result.record ? r.isRegistered : null,
    domain: r.domain || null, unicodeName: raw.unicodeName || null, ldhName: raw.ldhName || null,
    statuses: (r.statuses || []).map((s) => s.status), whoisServer: r.whoisServer || null,
    contacts: (r.contacts || []).map((c) => ({ type: c.type, handle: c.handle || null, name: c.name || null })),
    owner: handles(raw.entities, "registrant"), backupOwner: handles(raw.entities, "administrative"),
    records: raw.vorn_records ? raw.vorn_records.length : null,
    addresses: (raw.vorn_records || []).filter((x) => x.address).map((x) => x.address),
  };
}

async function nodeRdap(name) {
  const { domain } = await import("node-rdap");
  const d = await domain(name);
  return { ok: true, handle: d.handle, status: d.status, owner: handles(d.entities, "registrant"),
    self: (d.links || []).filter((l) => l.rel === "self").map((l) => l.href), port43: d.port43 || null };
}

async function cacheableNet(name) {
  const { rdap } = await import("@cacheable/net");
  const { data } = await rdap(name, { bootstrapUrl: base + "bootstrap" });
  return { ok: true, handle: data.handle, status: data.status, owner: handles(data.entities, "registrant"),
    self: (data.links || []).filter((l) => l.rel === "self").map((l) => l.href), port43: data.port43 || null };
}

async function cleandns(name) {
  const { whois } = await import("@cleandns/whois-rdap");
  // It finds a server only for a suffix on the public suffix list, which
  // "vorn" is not (its lookup at rdap.org is refused above); its `server`
  // option names ours.
  const w = await whois(name, { fetch: globalThis.fetch, server: base.replace(/\/$/, "") });
  return { ok: w.found, statusCode: w.statusCode, status: w.status, registrar: w.registrar, reseller: w.reseller,
    nameservers: w.nameservers, ts: w.ts };
}

const clients = { rdapper, "node-rdap": nodeRdap, "cacheable-net": cacheableNet, cleandns };
for (const name of names) {
  let shown;
  try {
    shown = await clients[client](name);
  } catch (error) {
    shown = { ok: false, error: String(error && error.message) };
  }
  console.log(JSON.stringify({ name, ...shown }));
}
console.log(JSON.stringify({ fetched, refused }));
