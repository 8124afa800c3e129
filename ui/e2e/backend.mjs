// The built page against the real local backend (vorn-devserver): a real password sign-in
// through the official auth client, the company chooser and the company's project list.
//
// The page is built for http://127.0.0.1:5000; the test server listens on a free port. Every
// request the page makes to 127.0.0.1:5000 is forwarded by Playwright (route.fetch) to the
// test server's port and its answer handed back unchanged: real HTTP to the real server, with
// the production bundle as shipped.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { assert, shot } from './harness.mjs';
import { LOCAL_BACKEND } from './fixtures.mjs';

const DEMO = { email: 'demo@vorn.local', password: 'vorn-demo' };

async function startDevserver(binary) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-devserver-'));
  const child = spawn(binary, ['--port', '0', '--data', data], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`vorn-devserver printed no address: ${output}`)), 15_000);
    const onData = (chunk) => {
      output += chunk;
      const m = output.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`vorn-devserver exited with ${code}: ${output}`));
    });
  });
  return {
    url,
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      fs.rmSync(data, { recursive: true, force: true });
    },
  };
}

export function backendCases(browser, base) {
  return [
    {
      name: 'local backend: demo sign-in, company chooser and project list',
      run: async () => {
        const binary = process.env.VORN_DEVSERVER;
        if (!binary) return { skip: 'VORN_DEVSERVER is not set (path of the vorn-devserver binary)' };
        const server = await startDevserver(binary);
        const context = await browser.newContext({ viewport: { width: 480, height: 820 } });
        try {
          const page = await context.newPage();
          const errors = [];
          page.on('pageerror', (e) => errors.push(String(e)));
          await page.route(`${LOCAL_BACKEND}/**`, async (route) => {
            const target = server.url + route.request().url().slice(LOCAL_BACKEND.length);
            const response = await route.fetch({ url: target });
            await route.fulfill({ response });
          });
          await page.goto(base);
          await page.getByLabel('Email').fill(DEMO.email);
          await page.getByLabel('Password').fill(DEMO.password);
          await page.getByRole('button', { name: 'Sign in' }).click();
          await page.getByRole('heading', { name: 'Choose a company' }).waitFor({ timeout: 15_000 });
          const companies = await page.getByRole('listitem').allTextContents();
          assert(companies.includes('Acme Studio') && companies.includes('Northwind Labs'), `companies: ${companies}`);
          const stored = await page.evaluate(() => window.localStorage.getItem('vorn-desktop-auth'));
          assert(stored && JSON.parse(stored).access_token, 'session stored under vorn-desktop-auth');
          await shot(page, 'backend-chooser');

          await page.getByRole('button', { name: 'Acme Studio' }).click();
          await page.getByRole('heading', { name: 'Your projects' }).waitFor();
          await page.getByText('Acme Studio', { exact: true }).waitFor();
          await page.locator('ul > li').first().waitFor({ timeout: 15_000 });
          assert((await page.getByRole('alert').count()) === 0, 'no error on the home screen');
          const greeting = await page.locator('section p').first().textContent();
          assert(/^Good (morning|afternoon|evening), \S+/.test(greeting), `greeting with a name: ${greeting}`);
          await shot(page, 'backend-home');
          assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
        } finally {
          await context.close();
          await server.stop();
        }
      },
    },
  ];
}
