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
  const anonKey = output.match(/anon key: (\S+)/)?.[1];
  return {
    url,
    /** Ends every hosted session of the user whose access token is given, as a password change would. */
    revokeSessions: async (accessToken) => {
      const res = await fetch(`${url}/auth/v1/logout?scope=global`, {
        method: 'POST',
        headers: { apikey: anonKey, authorization: `Bearer ${accessToken}` },
      });
      if (res.status !== 204) throw new Error(`logout answered ${res.status}: ${await res.text()}`);
    },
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

async function forwardTo(page, server) {
  await page.route(`${LOCAL_BACKEND}/**`, async (route) => {
    const target = server.url + route.request().url().slice(LOCAL_BACKEND.length);
    const response = await route.fetch({ url: target });
    await route.fulfill({ response });
  });
}

/** Runs `body(server, context)` against a fresh devserver, or skips without one. */
async function withDevserver(browser, body) {
  const binary = process.env.VORN_DEVSERVER;
  if (!binary) return { skip: 'VORN_DEVSERVER is not set (path of the vorn-devserver binary)' };
  const server = await startDevserver(binary);
  const context = await browser.newContext({ viewport: { width: 480, height: 820 } });
  try {
    return await body(server, context);
  } finally {
    await context.close();
    await server.stop();
  }
}

export function backendCases(browser, base) {
  return [
    {
      name: 'local backend: demo sign-in, company chooser and project list',
      run: () =>
        withDevserver(browser, async (server, context) => {
          const page = await context.newPage();
          const errors = [];
          page.on('pageerror', (e) => errors.push(String(e)));
          await forwardTo(page, server);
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
        }),
    },
    {
      name: 'local backend: a refused session is renewed in place, with no second registration and the timer untouched',
      run: () =>
        withDevserver(browser, async (server, context) => {
          // A fake clock that runs with real time, so the test can jump past the token's expiry.
          await context.clock.install();
          const page = await context.newPage();
          const errors = [];
          page.on('pageerror', (e) => errors.push(String(e)));
          await forwardTo(page, server);
          await page.goto(base);
          // Every command the page sends to the (simulated) core.
          await page.evaluate(() => {
            const core = window.__vornMock;
            const invoke = core.invoke.bind(core);
            window.__commands = [];
            core.invoke = (command, args) => {
              window.__commands.push(command);
              return invoke(command, args);
            };
          });
          await page.getByLabel('Email').fill(DEMO.email);
          await page.getByLabel('Password').fill(DEMO.password);
          await page.getByRole('button', { name: 'Sign in' }).click();
          await page.getByRole('button', { name: 'Acme Studio' }).click({ timeout: 15_000 });
          await page.locator('ul > li').first().waitFor({ timeout: 15_000 });
          await page.locator('ul > li button').first().click();
          await page.getByRole('button', { name: 'Start' }).click();
          await page.getByText('Tracking', { exact: true }).waitFor();
          const before = await page.evaluate(() => window.__vornMock.invoke('get_state'));

          // The server ends the session; an hour later the client's refresh is refused.
          const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vorn-desktop-auth')));
          await server.revokeSessions(stored.access_token);
          await page.clock.fastForward('01:00:00');
          await page.waitForFunction(() => localStorage.getItem('vorn-desktop-auth') === null, null, { timeout: 15_000 });

          await page.getByRole('button', { name: 'Projects' }).click();
          await page.getByRole('alert').filter({ hasText: 'Your sign-in has expired.' }).waitFor({ timeout: 15_000 });
          await shot(page, 'backend-expired');
          await page.getByRole('button', { name: 'Sign in again' }).click();
          const email = page.getByRole('form', { name: 'Sign in again' }).getByLabel('Email');
          assert((await email.inputValue()) === DEMO.email, `e-mail filled in: ${await email.inputValue()}`);
          await page.getByRole('form', { name: 'Sign in again' }).getByLabel('Password').fill(DEMO.password);
          await page.getByRole('form', { name: 'Sign in again' }).getByRole('button', { name: 'Sign in' }).click();
          await page.getByRole('form').waitFor({ state: 'detached', timeout: 15_000 });
          await page.locator('ul > li').first().waitFor({ timeout: 15_000 });
          await page.getByText('Acme Studio', { exact: true }).waitFor();
          assert((await page.getByRole('alert').count()) === 0, 'no error after signing in again');

          const after = await page.evaluate(() => window.__vornMock.invoke('get_state'));
          assert(after.configured && after.status === 'running', `timer still running: ${after.status}`);
          assert(after.session.sessionId === before.session.sessionId, 'the same session');
          const commands = await page.evaluate(() => window.__commands);
          assert(commands.filter((c) => c === 'register_device').length === 1, `one registration: ${commands}`);
          assert(!commands.some((c) => ['sign_out', 'stop_timer', 'pause_timer'].includes(c)), `timer and device left alone: ${commands}`);
          assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
        }),
    },
  ];
}
