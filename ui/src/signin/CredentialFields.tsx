import { useEffect, useRef } from 'react';
import { Spinner } from '../components/common';

const FIELD =
  'mt-1 w-full rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm outline-none focus:border-emerald-500 focus:ring-2 focus:ring-emerald-200';

/** The e-mail and password fields of a hosted sign-in, both required. */
export function CredentialFields({
  email,
  password,
  onEmail,
  onPassword,
  focusPassword = false,
}: {
  email: string;
  password: string;
  onEmail(value: string): void;
  onPassword(value: string): void;
  focusPassword?: boolean;
}) {
  // Focused once, when the fields appear (a user who moved on is not pulled back). An autofocus
  // attribute would not do: browsers honour it while the page loads, and these fields come later.
  const passwordField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focusPassword) passwordField.current?.focus();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <>
      <label className="block">
        <span className="text-sm font-medium text-gray-700">Email</span>
        <input
          type="email"
          name="email"
          autoComplete="email"
          required
          value={email}
          onChange={(e) => onEmail(e.target.value)}
          className={FIELD}
        />
      </label>
      <label className="block">
        <span className="text-sm font-medium text-gray-700">Password</span>
        <input
          type="password"
          name="password"
          autoComplete="current-password"
          required
          ref={passwordField}
          value={password}
          onChange={(e) => onPassword(e.target.value)}
          className={FIELD}
        />
      </label>
    </>
  );
}

/** The submit button of a sign-in form: disabled with a spinner while the sign-in runs. */
export function SignInButton({ busy, className }: { busy: boolean; className: string }) {
  return (
    <button
      type="submit"
      disabled={busy}
      className={`flex items-center justify-center gap-2 rounded-lg bg-emerald-700 font-medium text-white hover:bg-emerald-800 disabled:opacity-60 ${className}`}
    >
      {busy && <Spinner className="h-4 w-4" decorative />}
      Sign in
    </button>
  );
}
