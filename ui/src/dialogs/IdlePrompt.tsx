import { useState } from 'react';
import { Hourglass } from 'lucide-react';
import type { IdleInfo } from '../bridge/types';
import { timeOfDay } from '../bridge/format';
import { useServices } from '../services';
import { Modal } from '../components/Modal';

/** Asks whether the idle time counts; it disappears with the next snapshot without `idle`. */
export function IdlePrompt({ idle }: { idle: IdleInfo }) {
  const { bridge } = useServices();
  const [busy, setBusy] = useState(false);

  async function resolve(discard: boolean) {
    setBusy(true);
    try {
      await bridge.resolveIdle(discard);
    } catch {
      // The prompt stays and can be answered again.
    } finally {
      setBusy(false);
    }
  }

  return (
    // No Escape and no initial button: the prompt needs a deliberate answer, and a key meant for
    // the screen behind it must not give one.
    <Modal
      labelledBy="idle-heading"
      overlayClassName="fixed inset-0 z-40 flex items-end justify-center bg-gray-900/50 sm:items-center"
      className="w-full max-w-sm rounded-t-2xl bg-white p-6 text-center shadow-xl sm:rounded-2xl"
    >
      <div className="mx-auto flex h-12 w-12 items-center justify-center rounded-full bg-amber-100 text-amber-600">
        <Hourglass className="h-6 w-6" aria-hidden="true" />
      </div>
      <h2 id="idle-heading" className="mt-3 text-lg font-semibold text-gray-900">
        You were idle for {idle.minutes} min
      </h2>
      <p className="mt-1 text-sm text-gray-600">
        No keyboard or mouse activity since {timeOfDay(idle.since)}. Should that time count?
      </p>
      <div className="mt-5 flex flex-col gap-2">
        <button
          type="button"
          disabled={busy}
          onClick={() => void resolve(false)}
          className="rounded-lg bg-emerald-700 px-4 py-2 font-medium text-white hover:bg-emerald-800 disabled:opacity-50"
        >
          Keep the time
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={() => void resolve(true)}
          className="rounded-lg border border-gray-300 px-4 py-2 font-medium text-gray-700 hover:bg-gray-50 disabled:opacity-50"
        >
          Discard {idle.minutes} min
        </button>
      </div>
    </Modal>
  );
}
