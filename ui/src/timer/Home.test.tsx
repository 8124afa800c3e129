import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Home, matchesQuery, projectMeta } from './Home';
import { FakeTransport, fakeBackend, renderWith, snapshot } from '../test/fakes';
import { BackendError } from '../backend';

const names = ['Apollo', 'Atlas', 'Borealis', 'Cobalt', 'Delta', 'Ember'];
const project = (name: string, i: number) => ({ id: `p${i}`, name, clientName: i === 1 ? 'Nordic Trails' : null, description: '' });

function setup(count: number, profile: unknown = { user: { name: 'Dana Whitfield' }, memberships: [{ company: { id: 'c-acme', name: 'Acme Studio' } }] }) {
  const backend = fakeBackend({
    '/api/v1/me': typeof profile === 'function' ? profile : profile,
    '/api/v1/companies/c-acme/projects': names.slice(0, count).map(project),
  });
  return renderWith(<Home snapshot={snapshot({ todaySeconds: 13320 })} onOpenProject={() => {}} onOpenSettings={() => {}} />, {
    transport: new FakeTransport(),
    backend,
  });
}

afterEach(() => vi.useRealTimers());

describe('home screen', () => {
  it.each([
    [5, false],
    [6, true],
  ])('with %i projects the search field is shown: %s', async (count, shown) => {
    setup(count);
    await screen.findByText('Apollo');
    expect(screen.queryByPlaceholderText('Search projects') !== null).toBe(shown);
  });

  it('searches name, client and description, trimmed and case-blind', async () => {
    setup(6);
    fireEvent.change(await screen.findByPlaceholderText('Search projects'), { target: { value: '  NORDIC ' } });
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['AAtlasNordic Trails']);
    fireEvent.change(screen.getByPlaceholderText('Search projects'), { target: { value: 'zzz ' } });
    expect(screen.getByText('No projects match “zzz”.')).toBeTruthy();
  });

  it('greets by first name with the company and today', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 2, 16, 59));
    setup(1);
    expect(await screen.findByText('Good afternoon, Dana')).toBeTruthy();
    expect(screen.getByText('DW')).toBeTruthy();
    expect(screen.getByText('Acme Studio')).toBeTruthy();
    expect(screen.getByText('3h 42m')).toBeTruthy();
    expect(screen.getByText('Ready to start')).toBeTruthy();
  });

  it('greets without a name when the profile fails', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 2, 18, 0));
    setup(1, () => Promise.reject(new Error('Request failed (500)')));
    await screen.findByText('Apollo');
    expect(screen.getByText('Good evening')).toBeTruthy();
    expect(screen.getByText('…')).toBeTruthy();
  });

  it('an empty list says so', async () => {
    setup(0);
    expect(await screen.findByText('No projects yet')).toBeTruthy();
    expect(screen.getByText('Ask your manager to add you to a project.')).toBeTruthy();
  });
});

describe('an ended hosted session', () => {
  it('keeps the list, offers "Sign in again" in place with the e-mail filled in, and loads the lists again', async () => {
    const first = setup(6);
    await screen.findByText('Apollo');
    first.unmount();

    let revoked = true;
    const refuse = () => Promise.reject(new BackendError('Invalid or expired access token', 401));
    const backend = fakeBackend({
      '/api/v1/me': () => (revoked ? refuse() : { user: { name: 'Dana Whitfield' }, memberships: [] }),
      '/api/v1/companies/c-acme/projects': () => (revoked ? refuse() : names.slice(0, 2).map(project)),
    });
    const signIns: string[][] = [];
    const transport = new FakeTransport();
    renderWith(<Home snapshot={snapshot()} onOpenProject={() => {}} onOpenSettings={() => {}} />, {
      transport,
      backend,
      lastEmail: () => 'dana@example.com',
      signIn: async (email, password) => {
        signIns.push([email, password]);
        if (password !== 'right') return 'Invalid login credentials';
        revoked = false;
        return null;
      },
    });
    expect((await screen.findByRole('alert')).textContent).toBe('Your sign-in has expired.');
    expect(screen.getByText('Apollo')).toBeTruthy(); // the list that was shown stays
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Sign in again' }));
    const form = screen.getByRole('form', { name: 'Sign in again' });
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('dana@example.com');
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'wrong' } });
    await act(async () => fireEvent.submit(form));
    expect((await screen.findByText('Invalid login credentials')).getAttribute('role')).toBe('alert');
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'right' } });
    await act(async () => fireEvent.submit(form));

    await waitFor(() => expect(screen.queryByRole('form')).toBeNull());
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(2));
    expect(await screen.findByText('DW')).toBeTruthy(); // the profile was asked for again
    expect(screen.queryByRole('alert')).toBeNull();
    expect(signIns).toEqual([
      ['dana@example.com', 'wrong'],
      ['dana@example.com', 'right'],
    ]);
    // The device is left alone: no registration, no sign-out, no timer command.
    expect(transport.calls).toEqual([]);
  });
});

describe('project card texts', () => {
  it.each([
    [{ clientName: 'Orbit', taskCount: 2 }, 'Orbit · 2 tasks'],
    [{ clientName: 'Orbit', taskCount: 1 }, 'Orbit · 1 task'],
    [{ clientName: 'Orbit', taskCount: 0 }, 'Orbit'],
    [{ taskCount: 3 }, '3 tasks'],
    [{}, 'Internal'],
  ])('%j reads %s', (fields, text) => {
    expect(projectMeta({ id: 'p', name: 'P', ...fields })).toBe(text);
  });

  it('matches the joined, lower-cased fields', () => {
    const p = { id: 'p', name: 'Apollo', clientName: 'Orbit Media', description: 'Launch **site**' };
    expect(matchesQuery(p, '')).toBe(true);
    expect(matchesQuery(p, 'apollo orbit')).toBe(true);
    expect(matchesQuery(p, 'media launch')).toBe(true);
    expect(matchesQuery(p, 'zeus')).toBe(false);
  });
});
