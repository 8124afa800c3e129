import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { describe, expect, it } from 'vitest';
import { Blocked } from './Blocked';
import { Home } from '../timer/Home';
import { TimerScreen } from '../timer/TimerScreen';
import { FakeTransport, fakeBackend, renderWith, snapshot } from '../test/fakes';

const UNDELIVERED = { code: 'UNDELIVERED', message: '5 records have not reached the server yet' };
const noop = () => {};
const screens: Array<[string, () => ReactElement]> = [
  ['home', () => <Home snapshot={snapshot()} onOpenProject={noop} onOpenSettings={noop} />],
  ['timer', () => <TimerScreen snapshot={snapshot()} projectId={null} onBack={noop} onOpenSettings={noop} />],
  ['blocked', () => <Blocked />],
];

function setup(view: () => ReactElement) {
  const transport = new FakeTransport();
  transport.handlers.sign_out = (args) =>
    args?.discardUndelivered === true ? snapshot({ configured: false }) : Promise.reject(UNDELIVERED);
  const backend = fakeBackend({ '/api/v1/me': { user: { name: 'Dana' }, memberships: [] }, '/api/v1/companies/c-acme/projects': [] });
  renderWith(view(), { transport, backend });
  return transport;
}

const signOutButton = () => screen.getByRole('button', { name: 'Sign out' });

describe('sign-out with records that have not reached the server', () => {
  it.each(screens)('%s: asks first, "Keep working" is the default and keeps everything', async (_name, view) => {
    const transport = setup(view);
    signOutButton().focus();
    await act(async () => fireEvent.click(signOutButton()));
    const dialog = await screen.findByRole('dialog', { name: 'Sign out?' });
    expect(dialog.textContent).toContain('5 records have not reached the server yet. If you sign out now they are deleted.');
    const keep = screen.getByRole('button', { name: 'Keep working' });
    expect(document.activeElement).toBe(keep);
    fireEvent.click(keep);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(transport.calls.filter((c) => c.command === 'sign_out')).toEqual([{ command: 'sign_out' }]);
    expect(document.activeElement).toBe(signOutButton());
  });

  it.each(screens)('%s: "Sign out and delete" signs out with the discard flag', async (_name, view) => {
    const transport = setup(view);
    await act(async () => fireEvent.click(signOutButton()));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign out and delete' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(transport.calls.filter((c) => c.command === 'sign_out')).toEqual([
      { command: 'sign_out' },
      { command: 'sign_out', args: { discardUndelivered: true } },
    ]);
  });

  it('Escape answers "Keep working"', async () => {
    const transport = setup(screens[0][1]);
    await act(async () => fireEvent.click(signOutButton()));
    fireEvent.keyDown(await screen.findByRole('dialog'), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(transport.commands().filter((c) => c === 'sign_out')).toHaveLength(1);
  });

  it('signs out in one click when nothing waits, and shows other failures on the timer screen', async () => {
    const transport = new FakeTransport();
    transport.handlers.sign_out = () => Promise.reject({ code: 'KEYCHAIN_ERROR', message: 'Credential store error: locked' });
    renderWith(<TimerScreen snapshot={snapshot()} projectId={null} onBack={noop} onOpenSettings={noop} />, {
      transport,
      backend: fakeBackend({ '/api/v1/companies/c-acme/projects': [] }),
    });
    await act(async () => fireEvent.click(signOutButton()));
    expect((await screen.findByRole('alert')).textContent).toBe('Credential store error: locked');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(transport.calls).toEqual([{ command: 'sign_out' }]);
  });
});
