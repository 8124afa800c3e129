import { useState, type FormEvent } from 'react';
import { errorText } from '../bridge/bridge';
import { useServices } from '../services';
import { CredentialFields, SignInButton } from '../signin/CredentialFields';
import { profileEmail, sessionRenewed, type ListProblem } from './data';

/**
 * Why the project list could not be loaded, above the list that is still shown. When the hosted
 * session has ended, the user signs in again right here: the device stays registered, so the
 * timer and everything queued for the server are left alone.
 */
export function ListProblemBox({ problem, retry }: { problem: ListProblem; retry(): void }) {
  const [signingIn, setSigningIn] = useState(false);
  if (problem.expired && signingIn) return <SignInAgain onCancel={() => setSigningIn(false)} />;
  return (
    <div className="flex items-center justify-between gap-3 rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700">
      <span role="alert">{problem.text}</span>
      {problem.expired ? (
        <button type="button" onClick={() => setSigningIn(true)} className="shrink-0 font-medium underline">
          Sign in again
        </button>
      ) : (
        <button type="button" onClick={retry} className="shrink-0 font-medium underline">
          Retry
        </button>
      )}
    </div>
  );
}

function SignInAgain({ onCancel }: { onCancel(): void }) {
  const { signIn, lastEmail } = useServices();
  const [email, setEmail] = useState(() => profileEmail() || lastEmail());
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (busy || !event.currentTarget.checkValidity()) return;
    setBusy(true);
    setError(null);
    try {
      const refused = await signIn(email, password);
      if (refused !== null) setError(refused);
      else sessionRenewed(); // unmounts this form: the lists load again with the new session
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <form
      onSubmit={(e) => void submit(e)}
      aria-labelledby="sign-in-again-heading"
      className="space-y-3 rounded-lg border border-amber-200 bg-amber-50 p-3"
    >
      <div>
        <h3 id="sign-in-again-heading" className="text-sm font-semibold text-gray-900">
          Sign in again
        </h3>
        <p className="text-sm text-gray-700">Your timer and this computer’s registration stay as they are.</p>
      </div>
      <CredentialFields email={email} password={password} onEmail={setEmail} onPassword={setPassword} focusPassword />
      {error && (
        <p role="alert" className="text-sm text-red-700">
          {error}
        </p>
      )}
      <div className="flex gap-2">
        <SignInButton busy={busy} className="px-4 py-2 text-sm" />
        <button
          type="button"
          onClick={onCancel}
          className="rounded-lg border border-gray-300 bg-white px-4 py-2 text-sm font-medium text-gray-700 hover:bg-gray-50"
        >
          Cancel
        </button>
      </div>
    </form>
  );
}
