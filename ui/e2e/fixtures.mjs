// Scripted answers of the hosted sign-in and the REST API for the simulation pass, where no
// backend runs. The pass against the real local backend is backend.mjs.
export const LOCAL_BACKEND = 'http://127.0.0.1:5000';

const b64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const token = (sub) =>
  `${b64url({ alg: 'HS256', typ: 'JWT' })}.${b64url({ sub, role: 'authenticated', exp: 4921344000 })}.c2lnbmF0dXJl`;

export const FIXTURE_USER = { id: 'u-dana', name: 'Dana Whitfield', email: 'dana@example.com' };

export const FIXTURE_PROJECTS = [
  { id: 'p-apollo', name: 'Apollo', clientName: 'Orbit Media', description: '## Launch\nThe **Apollo** relaunch of the [marketing site](https://example.com).', taskCount: 2 },
  { id: 'p-atlas', name: 'Atlas', clientName: 'Northwind', description: 'Maps and routing.', taskCount: 1 },
  { id: 'p-borealis', name: 'Borealis', clientName: null, description: '', taskCount: 0 },
  { id: 'p-cobalt', name: 'Cobalt', clientName: 'Bluefin', description: 'Mobile app, version 3.', taskCount: 5 },
  { id: 'p-delta', name: 'Delta', clientName: null, description: 'Internal tooling.', taskCount: 3 },
  { id: 'p-ember', name: 'Ember', clientName: 'Hearth & Co', description: 'Brand identity.', taskCount: 0 },
  { id: 'p-fjord', name: 'Fjord', clientName: 'Nordic Trails', description: `Booking flow redesign. ${'a'.repeat(66)}${'😀'.repeat(30)}`, taskCount: 4 },
];

// The card's excerpt of Fjord: 110 characters without a late space are cut after the 90th,
// here the first emoji, which stays whole (cut by UTF-16 units it would be half a character).
export const FIXTURE_EMOJI_EXCERPT = `Booking flow redesign. ${'a'.repeat(66)}😀…`;

const TASKS = {
  'p-apollo': [
    { id: 't-copy', name: 'Write copy', status: 'open' },
    { id: 't-old', name: 'Old task', status: 'completed' },
    { id: 't-hero', name: 'Hero section', status: 'in_progress' },
  ],
};

const cors = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': '*',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
};

export async function routeFixtureBackend(page) {
  await page.route(`${LOCAL_BACKEND}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const json = (status, body) => route.fulfill({ status, headers: { ...cors, 'content-type': 'application/json' }, body: JSON.stringify(body) });
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    if (url.pathname === '/auth/v1/token' && url.searchParams.get('grant_type') === 'password') {
      const { email, password } = request.postDataJSON();
      if (password !== 'correct horse') return json(400, { error: 'invalid_grant', error_description: 'Invalid login credentials', msg: 'Invalid login credentials' });
      return json(200, {
        access_token: token(FIXTURE_USER.id),
        token_type: 'bearer',
        expires_in: 3600,
        expires_at: Math.floor(Date.now() / 1000) + 3600,
        refresh_token: 'fixture-refresh',
        user: { id: FIXTURE_USER.id, aud: 'authenticated', role: 'authenticated', email, app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' },
      });
    }
    if (!(request.headers()['authorization'] ?? '').startsWith('Bearer ey')) return json(401, { success: false, error: { code: 'AUTH_REQUIRED', message: 'Sign in first' } });
    if (url.pathname === '/api/v1/me') {
      return json(200, {
        success: true,
        data: {
          user: FIXTURE_USER,
          memberships: [
            { company: { id: 'c-acme', name: 'Acme Studio' }, role: 'member' },
            { company: { id: 'c-north', name: 'Northwind Labs' }, role: 'member' },
          ],
        },
      });
    }
    let m = url.pathname.match(/^\/api\/v1\/companies\/([^/]+)\/projects$/);
    if (m) return json(200, { success: true, data: m[1] === 'c-acme' ? FIXTURE_PROJECTS : [] });
    m = url.pathname.match(/^\/api\/v1\/companies\/[^/]+\/projects\/([^/]+)\/tasks$/);
    if (m) return json(200, { success: true, data: TASKS[m[1]] ?? [] });
    return json(404, { success: false, error: { code: 'RESOURCE_NOT_FOUND', message: 'Not found' } });
  });
}
