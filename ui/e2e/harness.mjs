// A small runner for the browser tests: real HTTP for the built page, Debian's Chromium
// driven by playwright-core, screenshots under test-results/.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const DIST = path.join(UI_DIR, 'dist');
export const RESULTS = path.join(UI_DIR, 'test-results');
export const CHROMIUM = process.env.VORN_CHROMIUM || '/usr/bin/chromium';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

/** Serves dist/ on 127.0.0.1 at a free port; only files inside dist/ are answered. */
export async function serveDist() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.resolve(DIST, rel);
    if (!file.startsWith(DIST + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing (scripts/setup installs chromium)`);
  // launch() starts Chromium on a new empty profile of its own (and removes it on close).
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

export async function shot(page, name) {
  fs.mkdirSync(RESULTS, { recursive: true });
  // Transitions would be caught half-way under the paused fake clock.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  await page.screenshot({ path: path.join(RESULTS, `${name}.png`) });
}

const AXE_SOURCE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/**
 * axe-core on the page as it is shown: fails on any violation of impact "serious" or
 * "critical", naming the rule and the elements.
 */
export async function checkA11y(page, screen) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE_SOURCE });
  const run = page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  // axe waits on timers between its steps; under a paused fake clock they fire only when the
  // clock moves, so it is moved a millisecond at a time until axe is done.
  let done = false;
  run.then(
    () => (done = true),
    () => (done = true),
  );
  while (!done) {
    await page.clock.runFor(1).catch(() => {}); // a page without a fake clock needs nothing
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  const violations = await run;
  if (violations.length > 0) throw new Error(`accessibility of ${screen}:\n  ${violations.join('\n  ')}`);
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export async function expectText(locator, expected, what) {
  await locator.waitFor({ state: 'visible', timeout: 10_000 }).catch(() => {});
  const actual = (await locator.textContent({ timeout: 10_000 }))?.trim();
  if (actual !== expected) throw new Error(`${what}: expected "${expected}", got "${actual}"`);
}

/** Runs named cases in order; prints one line per case and the closing count. */
export async function runCases(cases) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const { name, run } of cases) {
    try {
      const outcome = await run();
      if (outcome && outcome.skip) {
        skipped += 1;
        console.log(`SKIP ${name}: ${outcome.skip}`);
      } else {
        passed += 1;
        console.log(`PASS ${name}`);
      }
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}\n  ${error?.stack ?? error}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
  return failed === 0;
}
