import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SignIn } from './SignIn';
import { CredentialFields } from './CredentialFields';
import { FakeTransport, fakeBackend, renderWith, snapshot } from '../test/fakes';

const acme = { company: { id: 'c-acme', name: 'Acme Studio' }, role: 'member' };
const north = { company: { id: 'c-north', name: 'Northwind Labs' }, role: 'member' };

function setup(memberships: unknown[] | (() => unknown), register?: () => unknown) {
  const transport = new FakeTransport();
  transport.handlers.register_device = register ?? (() => snapshot({ configured: true }));
  const onRegistered = vi.fn();
  const signIn = vi.fn(async (_e: string, password: string) => (password === 'right' ? null : 'Invalid login credentials'));
  const me = typeof memberships === 'function' ? memberships : { user: { name: 'Dana' }, memberships };
  const backend = fakeBackend({ '/api/v1/me': me });
  renderWith(<SignIn onRegistered={onRegistered} />, { transport, backend, signIn });
  return { transport, onRegistered, signIn, backend };
}

function submit(email: string, password: string) {
  fireEvent.change(screen.getByLabelText('Email'), { target: { value: email } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
  fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
}

describe('sign-in', () => {
  it('does not submit with an empty field or an address that is not one', async () => {
    const { signIn } = setup([acme]);
    submit('', 'right');
    submit('not-an-address', 'right');
    submit('dana@example.com', '');
    await new Promise((r) => setTimeout(r, 0));
    expect(signIn).not.toHaveBeenCalled();
  });

  it("shows the hosted service's refusal", async () => {
    const { backend } = setup([acme]);
    submit('dana@example.com', 'wrong');
    expect((await screen.findByRole('alert')).textContent).toBe('Invalid login credentials');
    expect(backend.paths).toEqual([]);
  });

  it('registers at once for a single company, never showing the chooser', async () => {
    const { transport, onRegistered } = setup([acme]);
    submit('dana@example.com', 'right');
    await waitFor(() => expect(onRegistered).toHaveBeenCalledWith(snapshot({ configured: true })));
    expect(screen.queryByText('Choose a company')).toBeNull();
    expect(transport.argsOf('register_device')).toEqual({
      apiUrl: 'http://127.0.0.1:5000',
      accessToken: 'token-1',
      companyId: 'c-acme',
      displayName: 'Windows PC',
    });
  });

  it('offers several companies in the order received and registers the chosen one', async () => {
    const { transport, onRegistered } = setup([acme, north]);
    submit('dana@example.com', 'right');
    await screen.findByRole('heading', { name: 'Choose a company' });
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Acme Studio', 'Northwind Labs']);
    fireEvent.click(screen.getByRole('button', { name: 'Northwind Labs' }));
    await waitFor(() => expect(onRegistered).toHaveBeenCalled());
    expect(transport.argsOf('register_device')?.companyId).toBe('c-north');
  });

  it('an account without a company gets the invitation hint', async () => {
    setup([]);
    submit('dana@example.com', 'right');
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Your account is not part of a company yet. Accept your invitation on the Vorn website first.',
    );
  });

  it('a backend failure shows its message', async () => {
    setup(() => Promise.reject(new Error("Can't reach the Vorn server at http://127.0.0.1:5000 — is it running?")));
    submit('dana@example.com', 'right');
    expect((await screen.findByRole('alert')).textContent).toBe(
      "Can't reach the Vorn server at http://127.0.0.1:5000 — is it running?",
    );
  });

  it('a failed automatic registration leaves the form filled in with the error under it', async () => {
    const { onRegistered } = setup([acme], () => Promise.reject({ code: 'NETWORK_ERROR', message: 'Network unavailable: refused' }));
    submit('dana@example.com', 'right');
    expect((await screen.findByRole('alert')).textContent).toBe('Network unavailable: refused');
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('dana@example.com');
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('right');
    expect((screen.getByRole('button', { name: 'Sign in' }) as HTMLButtonElement).disabled).toBe(false);
    expect(onRegistered).not.toHaveBeenCalled();
  });
});

describe('credential fields', () => {
  it('put the focus in the password field when they appear after the page has loaded, once', async () => {
    const Later = ({ on }: { on: boolean }) =>
      on ? <CredentialFields email="dana@example.com" password="" onEmail={() => {}} onPassword={() => {}} focusPassword /> : null;
    const { rerender } = render(<Later on={false} />);
    rerender(<Later on />);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('Password')));
    screen.getByLabelText('Email').focus();
    rerender(<Later on />);
    expect(document.activeElement).toBe(screen.getByLabelText('Email'));
  });
});
