import { act, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MainView } from './MainView';
import { FakeTransport, fakeBackend, renderWith, setPageHidden, snapshot } from './test/fakes';

const PROJECTS = [
  { id: 'p1', name: 'Apollo' },
  { id: 'p2', name: 'Borealis' },
];

function setup(first = snapshot()) {
  const transport = new FakeTransport();
  transport.handlers.get_state = () => first;
  const backend = fakeBackend({
    '/api/v1/me': { user: { name: 'Dana Whitfield' }, memberships: [{ company: { id: 'c-acme', name: 'Acme Studio' } }] },
    '/api/v1/companies/c-acme/projects': PROJECTS,
    '/api/v1/companies/c-acme/projects/p1/tasks': [],
    '/api/v1/companies/c-acme/projects/p2/tasks': [],
  });
  const push = (s: ReturnType<typeof snapshot>) => act(() => transport.emit('tracker://state', s));
  return { ...renderWith(<MainView />, { transport, backend }), push };
}

describe('main view', () => {
  it('shows a spinner until the first snapshot, even when get_state fails', async () => {
    const transport = new FakeTransport();
    transport.handlers.get_state = () => Promise.reject({ code: 'X', message: 'no' });
    renderWith(<MainView />, { transport });
    await act(async () => {});
    expect(screen.getByRole('status', { name: 'Loading' })).toBeTruthy();
    act(() => transport.emit('tracker://state', snapshot({ configured: false })));
    expect(screen.getByRole('heading', { name: 'Sign in to start tracking' })).toBeTruthy();
  });

  it.each([
    ['blocked while signed out', { blocked: true, configured: false }, 'Tracking is blocked on this computer'],
    ['blocked while signed in', { blocked: true, configured: true }, 'Tracking is blocked on this computer'],
    ['not configured', { configured: false }, 'Sign in to start tracking'],
    ['configured and stopped', { configured: true }, 'Your projects'],
  ])('%s shows %s', async (_name, patch, heading) => {
    setup(snapshot(patch));
    expect(await screen.findByRole('heading', { name: heading })).toBeTruthy();
  });

  it('draws no pushed state while hidden, and the newest one when shown again', async () => {
    const { push } = setup(snapshot({ configured: false }));
    expect(await screen.findByRole('heading', { name: 'Sign in to start tracking' })).toBeTruthy();
    act(() => setPageHidden(true));
    push(snapshot({ blocked: true }));
    push(snapshot({ configured: true }));
    expect(screen.getByRole('heading', { name: 'Sign in to start tracking' })).toBeTruthy();
    act(() => setPageHidden(false));
    expect(await screen.findByRole('heading', { name: 'Your projects' })).toBeTruthy();
  });

  it('opens the running session on the timer screen', async () => {
    setup(snapshot({ status: 'running', session: session('p2') }));
    expect(await screen.findByRole('button', { name: 'Projects' })).toBeTruthy();
    await waitFor(() => expect((screen.getByLabelText('Project') as HTMLSelectElement).value).toBe('p2'));
  });

  it('a block arriving with the settings open replaces the whole view', async () => {
    const { push } = setup(snapshot());
    (await screen.findByRole('button', { name: 'Settings' })).click();
    expect(await screen.findByRole('heading', { name: 'Settings' })).toBeTruthy();
    push(snapshot({ blocked: true }));
    expect(screen.getByRole('heading', { name: 'Tracking is blocked on this computer' })).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'Settings' })).toBeNull();
    push(snapshot({ blocked: false }));
    expect(await screen.findByRole('heading', { name: 'Your projects' })).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'Settings' })).toBeNull();
  });

  it('after signing out on the timer screen, a new sign-in lands on home unless a timer runs', async () => {
    const { push } = setup(snapshot());
    (await screen.findByRole('button', { name: /^Apollo/ })).click();
    expect(await screen.findByRole('button', { name: 'Projects' })).toBeTruthy();
    push(snapshot({ configured: false }));
    expect(screen.getByRole('heading', { name: 'Sign in to start tracking' })).toBeTruthy();
    push(snapshot({ configured: true }));
    expect(await screen.findByRole('heading', { name: 'Your projects' })).toBeTruthy();
    push(snapshot({ configured: false }));
    push(snapshot({ configured: true, status: 'paused', session: session('p1') }));
    expect(await screen.findByRole('button', { name: 'Resume' })).toBeTruthy();
  });
});

function session(projectId: string) {
  return {
    sessionId: 's-' + projectId,
    projectId,
    projectName: projectId === 'p1' ? 'Apollo' : 'Borealis',
    taskId: null,
    taskName: null,
    startedAt: '2026-03-02T09:00:00Z',
    status: 'running' as const,
  };
}
