import type { Capabilities, Capability } from '../bridge/types';

export type CapabilityKey = keyof Capabilities;

/** The five capabilities in the order Settings lists them, with their names there. */
export const CAPABILITY_NAMES: ReadonlyArray<readonly [CapabilityKey, string]> = [
  ['idle', 'Idle time'],
  ['apps', 'App names'],
  ['screenshots', 'Screenshots'],
  ['tray', 'Tray icon'],
  ['notifications', 'Notifications'],
];

/** The one short line saying why this computer cannot do it; null when it can (or nobody said). */
export function capabilityProblem(capability: Capability | undefined): string | null {
  switch (capability?.state) {
    case undefined:
    case 'ok':
      return null;
    case 'needs_grant':
    case 'denied':
      return 'Needs your permission';
    case 'needs_extension':
      return 'Needs the Vorn extension';
    default:
      return 'Not available on this desktop';
  }
}

/** Whether a click can ask the desktop for it: only screen capture has such a request. */
export function canAskFor(key: CapabilityKey, capability: Capability | undefined): boolean {
  return key === 'screenshots' && (capability?.state === 'needs_grant' || capability?.state === 'denied');
}

/** The line under an item, with the button that asks when asking can help. */
export function CapabilityNote({
  capability,
  askLabel,
  onAsk,
  busy,
}: {
  capability: Capability | undefined;
  /** The button's accessible name; no button without `onAsk`. */
  askLabel?: string;
  onAsk?(): void;
  busy?: boolean;
}) {
  const problem = capabilityProblem(capability);
  if (problem === null) return null;
  return (
    <span className="flex items-center gap-2 text-xs text-amber-800" data-capability={capability?.state}>
      {problem}
      {onAsk && (
        <button
          type="button"
          aria-label={askLabel}
          onClick={onAsk}
          disabled={busy}
          className="rounded-md border border-amber-300 bg-white px-2 py-0.5 font-medium text-amber-900 hover:bg-amber-50 disabled:opacity-50"
        >
          Allow
        </button>
      )}
    </span>
  );
}
