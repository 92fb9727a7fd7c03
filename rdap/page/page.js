"use strict";
// The lookup page: asks /domain/NAME of this origin and shows the answer,
// each record's current address first. Every lookup is a history entry
// (?name=NAME), so Back and Forward go through the names looked up.
const q = document.getElementById("q"), msg = document.getElementById("msg"), out = document.getElementById("out");
const words = {
  404: "No such name: the vorn name system knows no record of it.",
  429: "Too many queries from your address; wait a moment and try again.",
  502: "The name service gave a reply that cannot be read.",
  400: "That cannot be a name.",
};
const WAIT_NOTE_MS = 2000;
let current = null;  // the lookup in progress: {controller, timer}

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}
function shown(v) { return typeof v === "string" ? v : JSON.stringify(v); }

// Copies by selecting the text and asking the browser to copy the
// selection, which works without a secure context (plain HTTP on a LAN,
// where navigator.clipboard is missing); where the browser refuses, the
// text stays selected and the page says to press Ctrl+C.
function copy(text, node, said) {
  const range = document.createRange();
  range.selectNodeContents(node);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  let done = false;
  try { done = document.execCommand("copy"); } catch (e) { done = false; }
  said.textContent = done ? "Copied." : "Selected: press Ctrl+C to copy.";
  if (!done && navigator.clipboard && window.isSecureContext)
    navigator.clipboard.writeText(text).then(() => { said.textContent = "Copied."; }, () => {});
}

function addressBlock(address) {
  const p = el("div", undefined, "addr");
  const text = el("span", address, "addrtext");
  const line = el("div", undefined, "copyline");
  const button = el("button", "Copy", "copy");
  button.type = "button";
  button.setAttribute("aria-label", "Copy address " + address);
  const said = el("span", "", "copied");
  said.setAttribute("role", "status");
  button.addEventListener("click", () => copy(address, text, said));
  line.append(button, said);
  p.append(text, line);
  return p;
}

function notices(d) {
  for (const n of d.notices || []) {
    const text = (n.description || []).join(" ");
    if (n.title === "Other form") out.prepend(el("p", text, "note other"));
    else out.append(el("p", text, "note small"));
  }
}

function render(d) {
  out.append(el("h2", d.unicodeName || d.ldhName || d.handle));
  if (d.unicodeName && d.ldhName) out.append(el("p", "Unicode form: " + d.unicodeName + " \u00b7 A-label form: " + d.ldhName, "forms"));
  const recs = d.vorn_records || [];
  msg.textContent = recs.length ? recs.length + (recs.length === 1 ? " record" : " records") : "The name is known but has no records.";
  recs.forEach((r, i) => {
    const s = el("section", undefined, "rec");
    s.append(el("h3", "Record " + (i + 1) + ": " + (r.typeName || ("type " + shown(r.type)))));
    if (r.address) s.append(addressBlock(r.address));
    const dl = el("dl");
    const row = (k, v) => { dl.append(el("dt", k), el("dd", v)); };
    for (const [k, v] of Object.entries(r.fields || {})) row(k, shown(v));
    if (!r.address && r.encryptedValue) row("encrypted value", r.encryptedValue);
    s.append(dl);
    out.append(s);
  });
  notices(d);
}

async function look(name) {
  if (current) { current.controller.abort(); clearTimeout(current.timer); }
  const mine = { controller: new AbortController(), timer: 0 };
  current = mine;
  out.textContent = "";
  msg.textContent = "Looking up " + name + "\u2026";
  mine.timer = setTimeout(() => { msg.textContent = "Still waiting for the name service\u2026"; }, WAIT_NOTE_MS);
  try {
    const r = await fetch("/domain/" + encodeURIComponent(name), { headers: { Accept: "application/rdap+json" }, signal: mine.controller.signal });
    const body = r.headers.get("Content-Type") && r.headers.get("Content-Type").includes("json") ? await r.json() : null;
    if (current !== mine) return;
    clearTimeout(mine.timer);
    if (r.ok && body) { msg.textContent = ""; render(body); return; }
    if (r.status === 503) msg.textContent = body && /busy/.test((body.description || []).join(" ")) ? "The name service is busy; try again in a moment." : "The name service is away; try again in a moment.";
    else msg.textContent = words[r.status] || ("The server answered " + r.status + ".");
  } catch (e) {
    if (current !== mine) return;
    clearTimeout(mine.timer);
    msg.textContent = "The server cannot be reached.";
  }
}

function nameInAddress() { return new URLSearchParams(location.search).get("name"); }

document.getElementById("f").addEventListener("submit", (e) => {
  e.preventDefault();
  const n = q.value.trim();
  if (!n) return;
  if (nameInAddress() !== n) history.pushState({ name: n }, "", "?name=" + encodeURIComponent(n));
  look(n);
});
window.addEventListener("popstate", () => {
  const n = nameInAddress();
  q.value = n || "";
  if (n) look(n);
  else { if (current) current.controller.abort(); current = null; out.textContent = ""; msg.textContent = ""; }
});
const start = nameInAddress();
if (start) { q.value = start; look(start); }
