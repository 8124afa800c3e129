// @vitest-environment node
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createBackend } from './backend';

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
      default:
        return reply(404, '');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

const backend = (token: string | null = 'tok', apiUrl = base) =>
  createBackend({ apiUrl, accessToken: async () => token, fetch: globalThis.fetch });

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
});
