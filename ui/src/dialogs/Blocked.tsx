import { ShieldOff } from 'lucide-react';
import { BrandMark } from '../components/common';
import { useSignOut } from './SignOut';

export function Blocked() {
  const signOut = useSignOut(() => {}); // a failure leaves the blocked screen as it is
  return (
    <div className="flex min-h-screen flex-col bg-gray-50 px-6 py-5">
      <header>
        <BrandMark />
      </header>
      <main className="mx-auto flex max-w-md flex-1 flex-col items-center justify-center gap-3 text-center">
        <div className="flex h-14 w-14 items-center justify-center rounded-full bg-red-100 text-red-600">
          <ShieldOff className="h-7 w-7" aria-hidden="true" />
        </div>
        <h1 className="text-xl font-semibold text-gray-900">Tracking is blocked on this computer</h1>
        <p className="text-sm text-gray-600">
          Your company disabled this device or your account, or its Vorn subscription isn’t active. Contact your company
          owner, or sign in again once it’s resolved.
        </p>
        <button
          type="button"
          onClick={signOut.signOut}
          disabled={signOut.busy}
          className="mt-2 rounded-lg border border-gray-300 bg-white px-4 py-2 font-medium text-gray-700 hover:bg-gray-50"
        >
          Sign out
        </button>
      </main>
      {signOut.dialog}
    </div>
  );
}
