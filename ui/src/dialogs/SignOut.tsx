import { useRef, useState } from 'react';
import { CloudOff } from 'lucide-react';
import { errorText } from '../bridge/bridge';
import { useServices } from '../services';
import { clearProfile } from '../timer/data';
import { Modal } from '../components/Modal';
import { Spinner } from '../components/common';

/** The core's refusal to sign out while tracked time or screenshots are still on this computer. */
export function isUndelivered(error: unknown): error is { code: 'UNDELIVERED'; message: string } {
  return typeof error === 'object' && error !== null && (error as { code?: unknown }).code === 'UNDELIVERED';
}

/**
 * Signing the device out. Signing out deletes whatever has not reached the server yet, so when
 * the core says something is still waiting, the user is asked first; only an explicit choice
 * signs out with the loss. `report` gets every other failure.
 */
export function useSignOut(report: (error: unknown) => void) {
  const { bridge } = useServices();
  const [undelivered, setUndelivered] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function signOut(discardUndelivered: boolean) {
    setBusy(true);
    try {
      clearProfile();
      await bridge.signOut(discardUndelivered ? { discardUndelivered: true } : undefined);
      setUndelivered(null);
    } catch (e) {
      if (!discardUndelivered && isUndelivered(e)) {
        setUndelivered(errorText(e));
      } else {
        setUndelivered(null);
        report(e);
      }
    } finally {
      setBusy(false);
    }
  }

  const dialog =
    undelivered === null ? null : (
      <ConfirmSignOut
        message={undelivered}
        busy={busy}
        onKeep={() => setUndelivered(null)}
        onDelete={() => void signOut(true)}
      />
    );
  return { signOut: () => void signOut(false), busy, dialog };
}

function ConfirmSignOut({
  message,
  busy,
  onKeep,
  onDelete,
}: {
  message: string;
  busy: boolean;
  onKeep(): void;
  onDelete(): void;
}) {
  const keep = useRef<HTMLButtonElement>(null);
  return (
    <Modal
      labelledBy="sign-out-heading"
      onEscape={onKeep}
      initialFocus={keep}
      overlayClassName="fixed inset-0 z-50 flex items-end justify-center bg-gray-900/50 p-4 sm:items-center"
      className="w-full max-w-sm rounded-2xl bg-white p-6 text-center shadow-xl"
    >
      <div className="mx-auto flex h-12 w-12 items-center justify-center rounded-full bg-amber-100 text-amber-700">
        <CloudOff className="h-6 w-6" aria-hidden="true" />
      </div>
      <h2 id="sign-out-heading" className="mt-3 text-lg font-semibold text-gray-900">
        Sign out?
      </h2>
      <p className="mt-1 text-sm text-gray-700">{message}. If you sign out now they are deleted.</p>
      <div className="mt-5 flex flex-col gap-2">
        <button
          ref={keep}
          type="button"
          disabled={busy}
          onClick={onKeep}
          className="rounded-lg bg-emerald-700 px-4 py-2 font-medium text-white hover:bg-emerald-800 disabled:opacity-50"
        >
          Keep working
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={onDelete}
          className="flex items-center justify-center gap-2 rounded-lg border border-red-300 px-4 py-2 font-medium text-red-700 hover:bg-red-50 disabled:opacity-50"
        >
          {busy && <Spinner className="h-4 w-4" decorative />}
          Sign out and delete
        </button>
      </div>
    </Modal>
  );
}
