// Drives Debian's chromium, headless, as a person uses the lookup page:
// opens BASE_URL/, types each name into the search box from the keyboard,
// presses Enter, waits for the answer and prints one JSON line per name
// with what the page then shows (its message and records, read from the
// DOM). With SCREENSHOT, the page of the first name is saved there as PNG.
//   node browser_type.mjs BASE_URL [--screenshot FILE] NAME...
// The browser is started with a fresh profile and no background traffic;
// it loads nothing but the page under test.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import CDP from "chrome-remote-interface";

const args = process.argv.slice(2);
const base = args.shift();
let screenshot = null;
if (args[0] === "--screenshot") {
  args.shift();
  screenshot = args.shift();
}
const names = args;

const profile = mkdtempSync(join(tmpdir(), "vorn-chromium-"));
const flags = ["--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--user-data-dir=" + profile, "--remote-debugging-port=0",
  "--window-size=420,860", base];
if (process.getuid && process.getuid() === 0) flags.unshift("--no-sandbox");
const browser = spawn("chromium", flags, { stdio: ["ignore", "ignore", "pipe"] });

const port = await new Promise((resolve, reject) => {
  let text = "";
  const timer = setTimeout(() => reject(new Error("chromium did not start: " + text)), 30000);
  browser.stderr.on("data", (chunk) => {
    text += chunk;
    const m = /DevTools listening on ws:\/\/[^:]+:(\d+)\//.exec(text);
    if (m) {
      clearTimeout(timer);
      resolve(Number(m[1]));
    }
  });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const client = await CDP({ port });
const { Page, Runtime, Input } = client;
await Page.enable();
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

try {
  await waitFor("document.readyState === 'complete' && !!document.getElementById('q')", 10000);
  let first = true;
  for (const name of names) {
    // The box has focus from the start (autofocus); later names clear it
    // first, as a person would, by selecting all and typing over it.
    const focused = await evaluate("document.activeElement && document.activeElement.id");
    if (!first) await evaluate("document.getElementById('q').select()");
    await Input.insertText({ text: name });
    await pressKey("Enter", "Enter", 13, "\r");
    await waitFor("(() => { const m = document.getElementById('msg').textContent; return m && !m.startsWith('Looking up'); })()", 10000);
    const shown = await evaluate(`(() => ({
      focused: ${JSON.stringify(focused)},
      url: location.search,
      message: document.getElementById('msg').textContent,
      heading: (document.querySelector('#out h2') || {}).textContent || null,
      forms: (document.querySelector('#out p') || {}).textContent || null,
      records: [...document.querySelectorAll('#out section.rec')].map((s) => ({
        title: s.querySelector('h3').textContent,
        rows: [...s.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.firstChild.textContent]),
        copy: !!s.querySelector('button.copy'),
      })),
    }))()`);
    console.log(JSON.stringify({ name, ...shown }));
    if (first && screenshot) {
      const shot = await Page.captureScreenshot({ format: "png" });
      writeFileSync(screenshot, Buffer.from(shot.data, "base64"));
    }
    first = false;
  }
} finally {
  await client.close();
  browser.kill("SIGTERM");
  await new Promise((r) => browser.once("exit", r));
  try {
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch {
    // the browser's last helpers may still be writing; the folder is in tmp
  }
}
