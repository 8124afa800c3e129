// Records exchanged with the core. They mirror the core's JSON exactly; the UI trusts them as
// they come and never validates or edits them.

export type TimerStatus = 'stopped' | 'running' | 'paused';

export interface ActiveSession {
  sessionId: string;
  projectId: string;
  projectName: string;
  taskId: string | null;
  taskName: string | null;
  startedAt: string;
  status: TimerStatus;
  [key: string]: unknown;
}

export interface Policy {
  trackingEnabled: boolean;
  idleThresholdMinutes: number;
  idleHandling: string;
  screenshotsPerBlock: number;
  screenshotMemberSelfView: boolean;
  appTrackingEnabled: boolean;
  manualTimeAllowed: boolean;
}

export interface Preferences {
  screenshotNotify: boolean;
  screenshotSound: boolean;
}

export interface IdleInfo {
  since: string;
  minutes: number;
}

export type CapabilityState = 'ok' | 'needs_grant' | 'needs_extension' | 'denied' | 'unsupported';

/** How far this computer can do one thing the company may ask for, as the core found it. */
export interface Capability {
  mechanism: string;
  state: CapabilityState;
  /** One sentence from the core when the state is not "ok"; may be empty. */
  detail: string;
}

export interface Capabilities {
  idle: Capability;
  apps: Capability;
  screenshots: Capability;
  tray: Capability;
  notifications: Capability;
}

export interface StateSnapshot {
  configured: boolean;
  companyId: string | null;
  blocked: boolean;
  status: TimerStatus;
  session: ActiveSession | null;
  elapsedSeconds: number;
  todaySeconds: number;
  policy: Policy;
  idle?: IdleInfo | null;
  online: boolean;
  queueSize: number;
  pendingScreenshots: number;
  lastSyncAt: string | null;
  lastRejection?: string | null;
  activityPercent: number | null;
  preferences?: Preferences;
  capabilities?: Capabilities;
}

export interface ScreenshotReview {
  captureId: string;
  capturedAt: string;
  expiresAt: string;
  screens: number;
  thumbnail: string | null;
  sound: boolean;
}

export interface UpdateInfo {
  version: string;
  notes?: string | null;
  /** This copy is updated by the system's package manager: nothing to install from here. */
  managed?: boolean;
  [key: string]: unknown;
}

export interface StartArgs {
  projectId: string;
  projectName: string;
  taskId: string | null;
  taskName: string | null;
}

export interface SignOutArgs {
  /** Sign out although events or screenshots have not reached the server; they are deleted. */
  discardUndelivered?: boolean;
}

export interface RegisterArgs {
  apiUrl: string;
  accessToken: string | null;
  companyId: string;
  displayName: string;
}

/** How commands and events travel: the shell's injected object, or the simulation. */
export interface Transport {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): () => void;
}

/** The shell's injected bridge object, present only inside the desktop shell. */
export interface ShellBridge extends Transport {
  label: string;
}

declare global {
  interface Window {
    __VORN__?: ShellBridge;
    __vornMock?: import('../mock/simulation').Simulation;
  }
}
