// Looks names up with rdapper, an RDAP client from the npm registry, against
// one base URL, and prints one JSON line per name: what the client read.
//   node rdap_client.mjs BASE_URL NAME...
// The client is told that BASE_URL serves the "vorn" top-level domain
// (through its own bootstrap option), is kept to RDAP (no WHOIS fallback,
// no links followed), and every fetch it makes is checked to go to
// loopback: a request anywhere else fails the run.
import { lookup } from "rdapper";

const [base, ...names] = process.argv.slice(2);
const loopback = /^http:\/\/(127\.\d+\.\d+\.\d+|\[::1\]|localhost)(:\d+)?\//;
const fetched = [];
const guardedFetch = async (input, init) => {
  const url = typeof input === "string" ? input : input.url;
  if (!loopback.test(url)) throw new Error("refused a fetch outside loopback: " + url);
  fetched.push(url);
  return fetch(input, init);
};

for (const name of names) {
  const result = await lookup(name, {
    rdapOnly: true,
    rdapFollowLinks: false,
    includeRaw: true,
    timeoutMs: 5000,
    customBootstrapData: { version: "1.0", services: [[["vorn"], [base]]] },
    customFetch: guardedFetch,
  });
  const raw = result.record && result.record.rawRdap;
  console.log(JSON.stringify({
    name,
    ok: result.ok,
    registered: result.record ? result.record.isRegistered : null,
    error: result.error || null,
    domain: result.record ? result.record.domain : null,
    unicodeName: raw ? raw.unicodeName || null : null,
    ldhName: raw ? raw.ldhName || null : null,
    records: raw && raw.vorn_records ? raw.vorn_records.length : null,
    addresses: raw && raw.vorn_records ? raw.vorn_records.filter((r) => r.address).map((r) => r.address) : [],
    rdapServers: result.record ? result.record.rdapServers || null : null,
  }));
}
console.log(JSON.stringify({ fetched }));
