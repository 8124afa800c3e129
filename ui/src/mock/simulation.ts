import { STATE_EVENT } from '../bridge/bridge';
import type { ScreenshotReview, StateSnapshot, Transport, UpdateInfo } from '../bridge/types';

// The in-page stand-in for the core, used when the page runs in an ordinary browser. It is
// shipped with the page and reachable as window.__vornMock so a person (or a browser test)
// can poke it: simulateIdle(), the `update` property, setState() (e.g. with "capabilities" to
// show how each capability state looks).

export interface SimulationHost {
  now(): number;
  random(): number;
  setInterval(fn: () => void, ms: number): unknown;
  openTab(url: string, opener: boolean): void;
  closeTab(): void;
  reload(): void;
}

export function browserHost(): SimulationHost {
  return {
    now: () => Date.now(),
    random: () => Math.random(),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    openTab: (url, opener) => {
      window.open(url, '_blank', opener ? undefined : 'noopener,noreferrer');
    },
    closeTab: () => window.close(),
    reload: () => window.location.reload(),
  };
}

const iso = (ms: number) => new Date(ms).toISOString();

function uuid(random: () => number): string {
  const hex = Array.from({ length: 32 }, () => Math.floor(random() * 16).toString(16));
  hex[12] = '4';
  hex[16] = ((parseInt(hex[16], 16) & 0x3) | 0x8).toString(16);
  const s = hex.join('');
  return `${s.slice(0, 8)}-${s.slice(8, 12)}-${s.slice(12, 16)}-${s.slice(16, 20)}-${s.slice(20)}`;
}

/** A grey picture with a caption, as a data URL, so the views have something to show. */
function placeholder(width: number, height: number, caption: string): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<rect width="100%" height="100%" fill="#9ca3af"/>` +
    `<text x="50%" y="50%" fill="#f9fafb" font-family="sans-serif" font-size="${Math.round(height / 8)}" ` +
    `text-anchor="middle" dominant-baseline="middle">${caption}</text></svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}

const clone = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

export class Simulation implements Transport {
  /** What "check_update" answers; assign an object with `version` to simulate an update. */
  update: UpdateInfo | null = null;

  private state: StateSnapshot;
  private review: ScreenshotReview | null = null;
  private reviewTaken = false;
  /** The login entry's preference; on until turned off, as in the core. */
  startAtLogin = true;
  private readonly stateListeners = new Set<(payload: unknown) => void>();

  constructor(private readonly host: SimulationHost) {
    this.state = {
      configured: false,
      companyId: 'c-acme',
      blocked: false,
      status: 'stopped',
      session: null,
      elapsedSeconds: 0,
      todaySeconds: 3 * 3600 + 2520,
      policy: {
        trackingEnabled: true,
        idleThresholdMinutes: 5,
        idleHandling: 'prompt',
        screenshotsPerBlock: 2,
        screenshotMemberSelfView: true,
        appTrackingEnabled: true,
        manualTimeAllowed: true,
      },
      idle: null,
      online: true,
      queueSize: 0,
      pendingScreenshots: 0,
      lastSyncAt: iso(host.now()),
      lastRejection: null,
      activityPercent: null,
      preferences: { screenshotNotify: true, screenshotSound: true },
      capabilities: {
        idle: { mechanism: 'simulation', state: 'ok', detail: '' },
        apps: { mechanism: 'simulation', state: 'ok', detail: '' },
        screenshots: { mechanism: 'simulation', state: 'ok', detail: '' },
        tray: { mechanism: 'simulation', state: 'ok', detail: '' },
        notifications: { mechanism: 'simulation', state: 'ok', detail: '' },
      },
    };
    host.setInterval(() => this.tick(), 1000);
  }

  /** One second of the simulated tracker loop. */
  tick(): void {
    if (this.state.status === 'running') {
      this.state.elapsedSeconds += 1;
      this.state.todaySeconds += 1;
      this.state.activityPercent = 60 + Math.floor(this.host.random() * 31);
    }
    this.notify();
  }

  simulateIdle(): void {
    this.state.idle = { since: iso(this.host.now() - 12 * 60_000), minutes: 12 };
    this.notify();
  }

  /** Overwrites fields of the state and pushes it, e.g. setState({ blocked: true }). */
  setState(patch: Partial<StateSnapshot>): void {
    this.state = { ...this.state, ...clone(patch) };
    this.notify();
  }

  listen(event: string, callback: (payload: unknown) => void): () => void {
    // Outside the shell nothing ever announces a screenshot review.
    if (event !== STATE_EVENT) return () => {};
    this.stateListeners.add(callback);
    return () => {
      this.stateListeners.delete(callback);
    };
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    switch (command) {
      case 'screenshot_review':
        return this.screenshotReview();
      case 'discard_screenshot':
        this.review = null;
        return null;
      case 'screenshot_images':
        return this.review ? [1, 2].map((n) => placeholder(1600, 900, `Screen ${n}`)) : null;
      case 'hide_screenshot_toast':
        return null;
      case 'open_screenshot_viewer':
        this.host.openTab('?viewer', true);
        return null;
      case 'hide_screenshot_viewer':
        this.host.closeTab();
        return null;
      case 'open_external':
        return this.openExternal(args.url);
      case 'check_update':
        return this.update === null ? null : clone(this.update);
      case 'get_start_at_login':
        return { enabled: this.startAtLogin };
      case 'set_start_at_login':
        if (typeof args.enabled !== 'boolean') throw 'set_start_at_login: "enabled" must be a boolean';
        this.startAtLogin = args.enabled;
        return { enabled: this.startAtLogin };
      case 'sign_out':
        this.refuseLosingRecords(args.discardUndelivered === true);
        break;
    }
    const known = this.apply(command, args);
    this.notify();
    if (!known || command === 'install_update') return undefined;
    return clone(this.state);
  }

  private apply(command: string, args: Record<string, unknown>): boolean {
    const s = this.state;
    switch (command) {
      case 'get_state':
        return true;
      case 'register_device':
        s.configured = true;
        // Keeping the chosen company lets the simulation list a real backend's projects.
        if (typeof args.companyId === 'string' && args.companyId !== '') s.companyId = args.companyId;
        return true;
      case 'start_timer':
        s.status = 'running';
        s.elapsedSeconds = 0;
        s.session = {
          sessionId: uuid(this.host.random),
          projectId: String(args.projectId),
          projectName: String(args.projectName),
          taskId: (args.taskId as string | null | undefined) ?? null,
          taskName: (args.taskName as string | null | undefined) ?? null,
          startedAt: iso(this.host.now()),
          status: 'running',
        };
        return true;
      case 'pause_timer':
      case 'resume_timer': {
        const status = command === 'pause_timer' ? 'paused' : 'running';
        s.status = status;
        if (s.session) s.session.status = status;
        return true;
      }
      case 'stop_timer':
        this.stopSession();
        return true;
      case 'resolve_idle':
        s.idle = null;
        return true;
      case 'force_sync':
        s.lastSyncAt = iso(this.host.now());
        return true;
      case 'sign_out':
        // As in the core: the block goes with the registration.
        s.configured = false;
        s.blocked = false;
        s.queueSize = 0;
        s.pendingScreenshots = 0;
        this.stopSession();
        return true;
      case 'set_preferences':
        s.preferences = clone(args.preferences as StateSnapshot['preferences']);
        return true;
      case 'request_capture_grant':
        // As a desktop whose user allows it when asked.
        if (s.capabilities && ['needs_grant', 'denied'].includes(s.capabilities.screenshots.state)) {
          s.capabilities.screenshots = { ...s.capabilities.screenshots, state: 'ok', detail: '' };
        }
        return true;
      case 'install_update':
        this.host.reload();
        return true;
      default:
        return false;
    }
  }

  /** Like the core: signing out deletes what has not been delivered, so only when told to. */
  private refuseLosingRecords(discard: boolean): void {
    const waiting = this.state.queueSize + this.state.pendingScreenshots;
    if (waiting > 0 && !discard) {
      throw { code: 'UNDELIVERED', message: `${waiting} records have not reached the server yet` };
    }
  }

  private stopSession(): void {
    this.state.status = 'stopped';
    this.state.session = null;
    this.state.elapsedSeconds = 0;
    this.state.activityPercent = null;
  }

  private screenshotReview(): ScreenshotReview | null {
    if (!this.reviewTaken) {
      const now = this.host.now();
      this.reviewTaken = true;
      this.review = {
        captureId: 'mock-capture',
        capturedAt: iso(now),
        expiresAt: iso(now + 15_000),
        screens: 2,
        thumbnail: placeholder(320, 180, 'Screen 1'),
        sound: false,
      };
    }
    return this.review ? clone(this.review) : null;
  }

  private openExternal(url: unknown): null {
    if (typeof url !== 'string' || !(url.startsWith('https://') || url.startsWith('http://'))) {
      throw { code: 'INTERNAL_ERROR', message: 'Only web links can be opened' };
    }
    this.host.openTab(url, false);
    return null;
  }

  private notify(): void {
    for (const listener of [...this.stateListeners]) listener(clone(this.state));
  }
}
