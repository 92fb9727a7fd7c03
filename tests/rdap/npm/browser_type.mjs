// Drives Debian's chromium, headless, as a person uses the lookup page:
// opens BASE_URL/, types each name into the search box from the keyboard,
// presses Enter, waits for the answer and prints one JSON line per name
// with what the page then shows (read from the DOM): its message, notices,
// records (what comes first in each), and for the first address what
// pressing its Copy button did. Then, with --back N, goes Back N times and
// Forward once, printing what each step shows.
//   node browser_type.mjs BASE_URL [--screenshot FILE] [--width PX] [--dark] [--back N] NAME...
// (--dark: the page as a browser set to a dark scheme shows it.)
// BASE_URL may name any host: the browser resolves only that host, to
// 127.0.0.1 (so the page is served on a name, not a secure context), and no
// other name at all, localhost included. It loads nothing but the page
// under test, with a fresh profile removed at the end; the DevTools
// connection goes to 127.0.0.1. Names this process looks up are listed in
// the last line, to show that none is.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const require = createRequire(import.meta.url);
const looked = [];
const dns = require("node:dns");
const realLookup = dns.lookup;
dns.lookup = (host, ...rest) => {
  looked.push(host);
  return realLookup(host, ...rest);
};
const { default: CDP } = await import("chrome-remote-interface");

const args = process.argv.slice(2);
const base = args.shift();
let screenshot = null, width = 420, back = 0, dark = false;
for (;;) {
  if (args[0] === "--screenshot") { args.shift(); screenshot = args.shift(); }
  else if (args[0] === "--width") { args.shift(); width = Number(args.shift()); }
  else if (args[0] === "--back") { args.shift(); back = Number(args.shift()); }
  else if (args[0] === "--dark") { args.shift(); dark = true; }
  else break;
}
const names = args;
const host = new URL(base).hostname.replace(/^\[|\]$/g, "");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let profile = null, browser = null, client = null;
try {
  profile = mkdtempSync(join(tmpdir(), "vorn-chromium-"));
  const flags = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=" + host,
    "--host-resolver-rules=MAP " + host + " 127.0.0.1, MAP * ~NOTFOUND", "--user-data-dir=" + profile,
    "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", "--window-size=" + width + ",900", base];
  if (process.getuid && process.getuid() === 0) flags.unshift("--no-sandbox");
  // Its own temporary files go inside the profile, and with it.
  browser = spawn("chromium", flags, { stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, TMPDIR: profile } });
  const port = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("chromium did not start: " + text)), 30000);
    browser.once("exit", (code) => reject(new Error("chromium ended with " + code + ": " + text)));
    browser.stderr.on("data", (chunk) => {
      text += chunk;
      const m = /DevTools listening on ws:\/\/[^/]+:(\d+)\//.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
  });
  // The page's own socket, named by address: the browser's list names it
  // by "localhost", and the driver would fetch the protocol from it too.
  const pages = await (await fetch("http://127.0.0.1:" + port + "/json/list")).json();
  const page = pages.find((t) => t.type === "page");
  client = await CDP({ host: "127.0.0.1", port, local: true,
    target: "ws://127.0.0.1:" + port + "/devtools/page/" + page.id });
  await run(client);
} finally {
  if (client) await client.close().catch(() => {});
  if (browser && browser.exitCode === null && browser.signalCode === null) {
    const gone = new Promise((r) => browser.once("exit", r));
    browser.kill("SIGTERM");
    const killer = setTimeout(() => browser.kill("SIGKILL"), 5000);
    await gone;
    clearTimeout(killer);
  }
  if (profile) {
    for (let i = 0; i < 20; ++i) {
      try {
        rmSync(profile, { recursive: true, force: true });
        break;
      } catch {
        await sleep(100);  // the browser's last helpers may still be writing
      }
    }
  }
}
console.log(JSON.stringify({ lookedUp: looked }));

async function run(client) {
  const { Page, Runtime, Input, Emulation } = client;
  await Page.enable();
  // The width asked for exactly (a headless window has a floor of its own).
  await Emulation.setDeviceMetricsOverride({ width, height: 900, deviceScaleFactor: 1, mobile: width < 600 });
  if (dark) await Emulation.setEmulatedMedia({ features: [{ name: "prefers-color-scheme", value: "dark" }] });
  const evaluate = async (expression) => (await Runtime.evaluate({ expression, returnByValue: true })).result.value;
  async function waitFor(expression, ms) {
    for (let waited = 0; waited < ms; waited += 50) {
      if (await evaluate(expression)) return true;
      await sleep(50);
    }
    return false;
  }
  async function pressKey(key, code, keyCode, text) {
    await Input.dispatchKeyEvent({ type: "keyDown", key, code, windowsVirtualKeyCode: keyCode, text });
    await Input.dispatchKeyEvent({ type: "keyUp", key, code, windowsVirtualKeyCode: keyCode });
  }
  const settled = "(() => { const m = document.getElementById('msg').textContent; return m && !m.startsWith('Looking up') && !m.startsWith('Still waiting'); })()";
  const shownNow = `(() => ({
    url: location.search,
    typed: document.getElementById('q').value,
    secure: window.isSecureContext,
    message: document.getElementById('msg').textContent,
    heading: (document.querySelector('#out h2') || {}).textContent || null,
    forms: (document.querySelector('#out p.forms') || {}).textContent || null,
    firstInOut: (document.querySelector('#out').firstElementChild || {}).className || null,
    notes: [...document.querySelectorAll('#out p.note')].map((p) => ({ cls: p.className, text: p.textContent })),
    records: [...document.querySelectorAll('#out section.rec')].map((s) => ({
      title: s.querySelector('h3').textContent,
      first: s.querySelector('h3').nextElementSibling.className,
      address: (s.querySelector('.addrtext') || {}).textContent || null,
      addressPx: s.querySelector('.addrtext') ? parseFloat(getComputedStyle(s.querySelector('.addrtext')).fontSize) : null,
      rows: [...s.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
    })),
  }))()`;

  await waitFor("document.readyState === 'complete' && !!document.getElementById('q')", 10000);
  const focused = await evaluate("document.activeElement && document.activeElement.id");
  let first = true;
  for (const name of names) {
    if (!first) await evaluate("document.getElementById('q').focus(), document.getElementById('q').select()");
    await Input.insertText({ text: name });
    await pressKey("Enter", "Enter", 13, "\r");
    const messages = new Set();
    for (let waited = 0; waited < 15000 && !(await evaluate(settled)); waited += 100) {
      messages.add(await evaluate("document.getElementById('msg').textContent"));
      await sleep(100);
    }
    const shown = await evaluate(shownNow);
    let copied = null;
    if (await evaluate("!!document.querySelector('button.copy')")) {
      // The button from the keyboard, as a person tabbing to it would.
      await evaluate("document.querySelector('button.copy').focus()");
      await pressKey("Enter", "Enter", 13, "\r");
      await sleep(100);
      copied = await evaluate(`({ said: document.querySelector('.copied').textContent,
        selection: window.getSelection().toString(),
        ring: getComputedStyle(document.activeElement).outlineStyle + ' ' + getComputedStyle(document.activeElement).outlineWidth })`);
    }
    console.log(JSON.stringify({ name, focused, waiting: [...messages], ...shown, copied }));
    if (first && screenshot) {
      const shot = await Page.captureScreenshot({ format: "png", captureBeyondViewport: true });
      writeFileSync(screenshot, Buffer.from(shot.data, "base64"));
    }
    first = false;
  }
  for (let i = 0; i < back; ++i) {
    await evaluate("history.back()");
    await sleep(150);
    await waitFor(settled, 10000);
    console.log(JSON.stringify({ step: "back", ...(await evaluate(shownNow)) }));
  }
  if (back) {
    await evaluate("history.forward()");
    await sleep(150);
    await waitFor(settled, 10000);
    console.log(JSON.stringify({ step: "forward", ...(await evaluate(shownNow)) }));
  }
}
