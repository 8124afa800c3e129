// @vitest-environment node
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createBackend, isSessionRefused } from './backend';

// A real HTTP server on a free loopback port answers as the backend would.
let server: http.Server;
let base: string;
const seen: Array<{ url: string; authorization?: string }> = [];

beforeAll(async () => {
  server = http.createServer((req, res) => {
    seen.push({ url: req.url!, authorization: req.headers.authorization });
    const reply = (status: number, body: string) => res.writeHead(status, { 'content-type': 'application/json' }).end(body);
    switch (new URL(req.url!, 'http://x').pathname) {
      case '/ok':
        return reply(200, JSON.stringify({ success: true, data: { user: { name: 'Dana' } } }));
      case '/refused':
        return reply(403, JSON.stringify({ success: false, error: { code: 'FORBIDDEN', message: 'Not a member' } }));
      case '/silent-200':
        return reply(200, JSON.stringify({ success: false }));
      case '/html-502':
        return reply(502, '<html>Bad gateway</html>');
      case '/ok-no-success':
        return reply(200, JSON.stringify({ data: [] }));
      case '/error-status-with-success':
        return reply(500, JSON.stringify({ success: true, data: 1 }));
      case '/revoked':
        return reply(401, JSON.stringify({ success: false, error: { code: 'INVALID_TOKEN', message: 'Invalid or expired access token' } }));
      case '/never':
        return; // accepted, never answered
      case '/headers-only':
        res.writeHead(200, { 'content-type': 'application/json' });
        res.write('{"success":');
        return; // the body never ends
      default:
        return reply(404, '');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => {
  server.closeAllConnections();
  return new Promise<void>((resolve) => server.close(() => resolve()));
});

const backend = (token: string | null = 'tok', apiUrl = base, timeLimitMs?: number) =>
  createBackend({ apiUrl, accessToken: async () => token, fetch: globalThis.fetch, timeLimitMs });

describe('REST helper', () => {
  it('sends the bearer token and form-encoded query in order, and answers data', async () => {
    const data = await backend().request('/ok', [
      ['status', 'active'],
      ['limit', 200],
      ['q', 'a b&c'],
    ]);
    expect(data).toEqual({ user: { name: 'Dana' } });
    expect(seen.at(-1)).toEqual({ url: '/ok?status=active&limit=200&q=a+b%26c', authorization: 'Bearer tok' });
  });

  it('sends the text null without a session', async () => {
    await backend(null).request('/ok');
    expect(seen.at(-1)).toEqual({ url: '/ok', authorization: 'Bearer null' });
  });

  it.each([
    ['/refused', 'Not a member'],
    ['/silent-200', 'Request failed (200)'],
    ['/html-502', 'Request failed (502)'],
    ['/ok-no-success', 'Request failed (200)'],
    ['/error-status-with-success', 'Request failed (500)'],
    ['/missing', 'Request failed (404)'],
  ])('%s fails with %s', async (path, message) => {
    await expect(backend().request(path)).rejects.toThrow(message);
  });

  it('names the backend address when nothing answers', async () => {
    const closed = http.createServer();
    await new Promise<void>((r) => closed.listen(0, '127.0.0.1', r));
    const dead = `http://127.0.0.1:${(closed.address() as AddressInfo).port}`;
    await new Promise<void>((r) => closed.close(() => r()));
    await expect(backend('tok', dead).request('/api/v1/me')).rejects.toThrow(
      `Can't reach the Vorn server at ${dead} — is it running?`,
    );
  });

  it('tells a refused session apart from other refusals, keeping the server message', async () => {
    const revoked = await backend().request('/revoked').catch((e: unknown) => e);
    expect(revoked).toMatchObject({ message: 'Invalid or expired access token', status: 401 });
    expect(isSessionRefused(revoked)).toBe(true);
    expect(isSessionRefused(await backend().request('/refused').catch((e: unknown) => e))).toBe(false);
    expect(isSessionRefused(new Error('Invalid or expired access token'))).toBe(false);
  });

  // A short limit stands in for the 15 s one: the server really accepts and never answers.
  it.each(['/never', '/headers-only'])('gives up on %s after the time limit with the unreachable line', async (path) => {
    await expect(backend('tok', base, 50).request(path)).rejects.toThrow(
      `Can't reach the Vorn server at ${base} — is it running?`,
    );
  });

  it('counts a token read that never ends against the same limit', async () => {
    const stuck = createBackend({ apiUrl: base, accessToken: () => new Promise(() => {}), fetch: globalThis.fetch, timeLimitMs: 50 });
    await expect(stuck.request('/ok')).rejects.toThrow("Can't reach the Vorn server at");
  });
});
