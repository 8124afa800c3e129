import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Bell, Camera, LogIn, Volume2, X } from 'lucide-react';
import { errorText } from '../bridge/bridge';
import type { Preferences, StateSnapshot } from '../bridge/types';
import { useServices } from '../services';
import { Modal } from '../components/Modal';
import { CAPABILITY_NAMES, CapabilityNote, canAskFor } from '../components/capabilities';

const DEFAULT_PREFERENCES: Preferences = { screenshotNotify: true, screenshotSound: true };

export function screenshotPolicyText(perBlock: number): string {
  const first =
    perBlock > 0
      ? `Your company takes ${perBlock} screenshot${perBlock === 1 ? '' : 's'} per 10 minutes, only while your timer runs.`
      : 'Your company has screenshots turned off.';
  return `${first} These settings only change notifications on this computer.`;
}

export function Settings({ snapshot, onClose }: { snapshot: StateSnapshot; onClose(): void }) {
  const { bridge } = useServices();
  const [error, setError] = useState<string | null>(null);
  const prefs = snapshot.preferences ?? DEFAULT_PREFERENCES;
  // Not part of the snapshot: asked for when the dialog opens; null until the answer comes.
  const [startAtLogin, setStartAtLogin] = useState<boolean | null>(null);
  const [loginBusy, setLoginBusy] = useState(false);

  useEffect(() => {
    let live = true;
    bridge.getStartAtLogin().then(
      (on) => live && setStartAtLogin(on),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [bridge]);

  async function changeStartAtLogin(on: boolean) {
    setError(null);
    setLoginBusy(true);
    try {
      setStartAtLogin(await bridge.setStartAtLogin(on));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoginBusy(false);
    }
  }

  const [asking, setAsking] = useState(false);
  const desktop = useRef<HTMLElement>(null);
  // A granted request takes its button away; the focus stays in the dialog, on the list.
  const screenshotsState = snapshot.capabilities?.screenshots.state;
  useEffect(() => {
    if (document.activeElement === null || document.activeElement === document.body) desktop.current?.focus();
  }, [screenshotsState]);

  // The capability list follows the next pushed snapshot too.
  async function ask() {
    setError(null);
    setAsking(true);
    try {
      await bridge.requestCaptureGrant();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAsking(false);
    }
  }

  // The switches follow the next pushed snapshot; nothing is changed here.
  async function change(patch: Partial<Preferences>) {
    setError(null);
    try {
      await bridge.setPreferences({ ...prefs, ...patch });
    } catch (e) {
      setError(errorText(e));
    }
  }

  return (
    <Modal
      labelledBy="settings-heading"
      onEscape={onClose}
      onBackdrop={onClose}
      overlayClassName="fixed inset-0 z-30 flex items-center justify-center bg-gray-900/50 p-4"
      className="w-full max-w-md rounded-2xl bg-white p-5 shadow-xl"
    >
      <div className="flex items-center justify-between">
        <h2 id="settings-heading" className="text-lg font-semibold text-gray-900">
          Settings
        </h2>
        <button
          type="button"
          aria-label="Close"
          title="Close"
          onClick={onClose}
          className="rounded-lg p-1.5 text-gray-500 hover:bg-gray-100"
        >
          <X className="h-5 w-5" />
        </button>
      </div>
      <div className="mt-4 space-y-3">
        <Switch
          icon={<Bell className="h-5 w-5" />}
          label="Show each screenshot"
          description="A small preview each time, to click and review, with 15 seconds to delete it before it's uploaded."
          on={prefs.screenshotNotify}
          onChange={(on) => void change({ screenshotNotify: on })}
        />
        <Switch
          icon={<Volume2 className="h-5 w-5" />}
          label="Play a sound"
          description="A soft chime with the preview."
          on={prefs.screenshotNotify && prefs.screenshotSound}
          disabled={!prefs.screenshotNotify}
          onChange={(on) => void change({ screenshotSound: on })}
        />
      </div>
      <div className="mt-4 flex gap-2 rounded-lg bg-gray-50 p-3 text-sm text-gray-600">
        <Camera className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
        <p>{screenshotPolicyText(snapshot.policy.screenshotsPerBlock)}</p>
      </div>
      {snapshot.capabilities && (
        <section ref={desktop} tabIndex={-1} className="mt-4 outline-none" aria-labelledby="desktop-heading">
          <h3 id="desktop-heading" className="text-sm font-semibold text-gray-800">
            On this desktop
          </h3>
          <ul className="mt-2 divide-y divide-gray-100 text-sm">
            {CAPABILITY_NAMES.map(([key, name]) => {
              const capability = snapshot.capabilities![key];
              return (
                <li key={key} className="py-1.5" data-capability-key={key}>
                  <div className="flex items-center justify-between gap-2">
                    <span className="text-gray-800">{name}</span>
                    {capability.state === 'ok' ? (
                      <span className="text-xs text-emerald-700">Available</span>
                    ) : (
                      <CapabilityNote
                        capability={capability}
                        askLabel={`Allow ${name.toLowerCase()}`}
                        onAsk={canAskFor(key, capability) ? () => void ask() : undefined}
                        busy={asking}
                      />
                    )}
                  </div>
                  {capability.state !== 'ok' && capability.detail !== '' && (
                    <p className="text-xs text-gray-500">{capability.detail}</p>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {error && (
        <p role="alert" className="mt-2 text-sm text-red-600">
          {error}
        </p>
      )}
      <div className="mt-4 border-t border-gray-100 pt-4">
        <Switch
          icon={<LogIn className="h-5 w-5" />}
          label="Start Vorn when I log in"
          description="Vorn opens by itself when you sign in to this computer."
          on={startAtLogin === true}
          disabled={startAtLogin === null || loginBusy}
          onChange={(on) => void changeStartAtLogin(on)}
        />
      </div>
    </Modal>
  );
}

function Switch({
  icon,
  label,
  description,
  on,
  disabled,
  onChange,
}: {
  icon: ReactNode;
  label: string;
  description: string;
  on: boolean;
  disabled?: boolean;
  onChange(on: boolean): void;
}) {
  return (
    // Dimmed by colour rather than transparency, so the texts stay readable.
    <div className="flex items-start gap-3" data-dimmed={disabled ? 'true' : undefined}>
      <span className={`mt-0.5 ${disabled ? 'text-gray-300' : 'text-gray-500'}`} aria-hidden="true">
        {icon}
      </span>
      <div className="flex-1">
        <p className={`font-medium ${disabled ? 'text-gray-500' : 'text-gray-900'}`}>{label}</p>
        <p className="text-sm text-gray-500">{description}</p>
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        disabled={disabled}
        onClick={() => onChange(!on)}
        className={`relative mt-1 inline-flex h-6 w-11 shrink-0 items-center rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
          on ? 'bg-emerald-600' : 'bg-gray-300'
        }`}
      >
        <span
          className={`inline-block h-5 w-5 rounded-full bg-white shadow transition-transform ${on ? 'translate-x-5' : 'translate-x-0.5'}`}
        />
      </button>
    </div>
  );
}
