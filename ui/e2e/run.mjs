// `npm run e2e`: builds nothing itself (the npm script builds first), serves dist/ and drives it.
import fs from 'node:fs';
import { DIST, launchBrowser, runCases, serveDist } from './harness.mjs';
import { simulationCases } from './simulation.mjs';
import { backendCases } from './backend.mjs';

if (!fs.existsSync(`${DIST}/index.html`)) {
  console.error('dist/index.html is missing: run `npm run build` first');
  process.exit(1);
}
const site = await serveDist();
const chromium = await launchBrowser();
let ok = false;
try {
  ok = await runCases([...simulationCases(chromium.browser, site.url), ...backendCases(chromium.browser, site.url)]);
} finally {
  await chromium.close();
  await site.close();
}
process.exit(ok ? 0 : 1);
