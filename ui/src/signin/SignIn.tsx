import { useState, type FormEvent } from 'react';
import { Building2, ChevronRight } from 'lucide-react';
import { BrandMark, ErrorBox } from '../components/common';
import { errorText } from '../bridge/bridge';
import type { StateSnapshot } from '../bridge/types';
import { deviceDisplayName } from '../bridge/format';
import { useServices } from '../services';
import { CredentialFields, SignInButton } from './CredentialFields';
import { rememberProfile, type Membership, type Profile } from '../timer/data';

const NO_COMPANY =
  'Your account is not part of a company yet. Accept your invitation on the Vorn website first.';

/** Sign-in at the hosted service, then the company choice and the device registration. */
export function SignIn({ onRegistered }: { onRegistered(snapshot: StateSnapshot): void }) {
  const services = useServices();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [choices, setChoices] = useState<Membership[] | null>(null);

  async function register(companyId: string) {
    const snapshot = await services.bridge.registerDevice({
      apiUrl: services.apiUrl,
      accessToken: await services.accessToken(),
      companyId,
      displayName: deviceDisplayName(services.userAgent),
    });
    onRegistered(snapshot);
  }

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (busy || !event.currentTarget.checkValidity()) return;
    setBusy(true);
    setError(null);
    try {
      const refused = await services.signIn(email, password);
      if (refused !== null) {
        setError(refused);
        return;
      }
      const profile = await services.backend.request<Profile>('/api/v1/me');
      const memberships = Array.isArray(profile?.memberships) ? profile.memberships : [];
      rememberProfile(profile);
      if (memberships.length === 0) throw new Error(NO_COMPANY);
      if (memberships.length === 1) await register(memberships[0].company.id);
      else setChoices(memberships);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  async function choose(companyId: string) {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await register(companyId);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="flex min-h-screen flex-col bg-gray-50 px-6 py-5">
      <header>
        <BrandMark />
      </header>
      <main className="mx-auto flex w-full max-w-sm flex-1 flex-col justify-center gap-4 py-8">
        {choices ? (
          <section className="space-y-4">
            <div>
              <h1 className="text-xl font-semibold text-gray-900">Choose a company</h1>
              <p className="mt-1 text-sm text-gray-500">Time on this computer will be tracked for it.</p>
            </div>
            <ul className="space-y-2">
              {choices.map((m) => (
                <li key={m.company.id}>
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => void choose(m.company.id)}
                    className="flex w-full items-center gap-3 rounded-xl border border-gray-200 bg-white px-4 py-3 text-left hover:border-emerald-400 hover:bg-emerald-50 disabled:opacity-50"
                  >
                    <Building2 className="h-5 w-5 text-gray-400" aria-hidden="true" />
                    <span className="flex-1 font-medium text-gray-900">{m.company.name}</span>
                    <ChevronRight className="h-4 w-4 text-gray-400" aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          </section>
        ) : (
          <form onSubmit={(e) => void submit(e)} className="space-y-4">
            <div>
              <h1 className="text-xl font-semibold text-gray-900">Sign in to start tracking</h1>
              <p className="mt-1 text-sm text-gray-500">Use the account you created on the Vorn website.</p>
            </div>
            <CredentialFields email={email} password={password} onEmail={setEmail} onPassword={setPassword} />
            <SignInButton busy={busy} className="w-full px-4 py-2.5" />
          </form>
        )}
        {error && <ErrorBox>{error}</ErrorBox>}
      </main>
      <footer className="mx-auto max-w-md text-center text-xs text-gray-500">
        Vorn records time, activity levels and — if your company enables them — apps and screenshots, only while
        your timer runs. It never records what you type.
      </footer>
    </div>
  );
}
