import { useEffect, useState } from 'react';
import { Download } from 'lucide-react';
import { Spinner } from '../components/common';
import { errorText } from '../bridge/bridge';
import type { UpdateInfo } from '../bridge/types';
import { useServices } from '../services';

export const UPDATE_CHECK_MS = 360 * 60 * 1000;
export const MANAGED_BY_SYSTEM = "This copy of Vorn is updated by your system's package manager";

export function UpdateBanner({ timerActive }: { timerActive: boolean }) {
  const { bridge } = useServices();
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const check = () =>
      bridge.checkUpdate().then(
        (info) => live && setUpdate(info ?? null),
        () => {}, // the banner keeps its last state
      );
    void check();
    const timer = setInterval(() => void check(), UPDATE_CHECK_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [bridge]);

  if (!update) return null;

  async function install() {
    setInstalling(true);
    setError(null);
    try {
      await bridge.installUpdate();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setInstalling(false);
    }
  }

  // A copy the package manager owns (a system install) is only told about; it cannot install.
  const managed = update.managed === true;
  const line = error
    ? error
    : managed
      ? `Vorn ${update.version} is available. ${MANAGED_BY_SYSTEM}.`
      : timerActive
      ? `Vorn ${update.version} is ready. Stop the timer to update.`
      : `Vorn ${update.version} is available.`;

  return (
    <div className="flex items-center gap-3 bg-emerald-600 px-5 py-2 text-sm text-white" role="status">
      <Download className="h-4 w-4 shrink-0" aria-hidden="true" />
      <span className="flex-1">{line}</span>
      {!timerActive && !managed && (
        <button
          type="button"
          disabled={installing}
          onClick={() => void install()}
          className="flex items-center gap-1.5 rounded-md bg-white px-3 py-1 font-medium text-emerald-700 hover:bg-emerald-50 disabled:opacity-70"
        >
          {installing && <Spinner className="h-3.5 w-3.5" />}
          {installing ? 'Updating…' : 'Restart to update'}
        </button>
      )}
    </div>
  );
}
