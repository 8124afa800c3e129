import type {
  Preferences,
  RegisterArgs,
  SignOutArgs,
  ScreenshotReview,
  StartArgs,
  StateSnapshot,
  Transport,
  UpdateInfo,
} from './types';

export const STATE_EVENT = 'tracker://state';
export const SCREENSHOT_REVIEW_EVENT = 'tracker://screenshot-review';

/** Every operation the UI may ask of the core; nothing else reaches it. */
export interface Bridge {
  getState(): Promise<StateSnapshot>;
  registerDevice(args: RegisterArgs): Promise<StateSnapshot>;
  start(args: StartArgs): Promise<unknown>;
  pause(): Promise<unknown>;
  resume(): Promise<unknown>;
  stop(): Promise<unknown>;
  resolveIdle(discard: boolean): Promise<unknown>;
  forceSync(): Promise<unknown>;
  /** Refused with code "UNDELIVERED" while records wait for the server, unless told to discard them. */
  signOut(options?: SignOutArgs): Promise<unknown>;
  setPreferences(preferences: Preferences): Promise<unknown>;
  /** Whether this computer starts Vorn when the user logs in. */
  getStartAtLogin(): Promise<boolean>;
  /** Answers the choice as it now stands. */
  setStartAtLogin(enabled: boolean): Promise<boolean>;
  /** Asks the desktop's permission to take screenshots; only ever from the user's click. */
  requestCaptureGrant(): Promise<unknown>;
  checkUpdate(): Promise<UpdateInfo | null>;
  installUpdate(): Promise<unknown>;
  screenshotReview(): Promise<ScreenshotReview | null>;
  discardScreenshot(captureId: string): Promise<unknown>;
  hideScreenshotToast(): Promise<unknown>;
  screenshotImages(captureId: string): Promise<string[] | null>;
  openScreenshotViewer(): Promise<unknown>;
  hideScreenshotViewer(): Promise<unknown>;
  openExternal(url: string): Promise<unknown>;
  onState(listener: (snapshot: StateSnapshot) => void): () => void;
  onScreenshotReview(listener: () => void): () => void;
}

type StartAtLoginAnswer = { enabled?: unknown } | null | undefined;
const enabledOf = (answer: StartAtLoginAnswer) => answer?.enabled === true;

export function createBridge(t: Transport): Bridge {
  const call = <T>(command: string, args?: Record<string, unknown>) =>
    (args === undefined ? t.invoke(command) : t.invoke(command, args)) as Promise<T>;
  return {
    getState: () => call('get_state'),
    registerDevice: ({ apiUrl, accessToken, companyId, displayName }) =>
      call('register_device', { apiUrl, accessToken, companyId, displayName }),
    start: ({ projectId, projectName, taskId, taskName }) =>
      call('start_timer', { projectId, projectName, taskId, taskName }),
    pause: () => call('pause_timer'),
    resume: () => call('resume_timer'),
    stop: () => call('stop_timer'),
    resolveIdle: (discard) => call('resolve_idle', { discard }),
    forceSync: () => call('force_sync'),
    signOut: (options) =>
      options?.discardUndelivered ? call('sign_out', { discardUndelivered: true }) : call('sign_out'),
    setPreferences: ({ screenshotNotify, screenshotSound }) =>
      call('set_preferences', { preferences: { screenshotNotify, screenshotSound } }),
    getStartAtLogin: () => call<StartAtLoginAnswer>('get_start_at_login').then(enabledOf),
    setStartAtLogin: (enabled) => call<StartAtLoginAnswer>('set_start_at_login', { enabled }).then(enabledOf),
    requestCaptureGrant: () => call('request_capture_grant'),
    checkUpdate: () => call('check_update'),
    installUpdate: () => call('install_update'),
    screenshotReview: () => call('screenshot_review'),
    discardScreenshot: (captureId) => call('discard_screenshot', { captureId }),
    hideScreenshotToast: () => call('hide_screenshot_toast'),
    screenshotImages: (captureId) => call('screenshot_images', { captureId }),
    openScreenshotViewer: () => call('open_screenshot_viewer'),
    hideScreenshotViewer: () => call('hide_screenshot_viewer'),
    openExternal: (url) => call('open_external', { url }),
    onState: (listener) => t.listen(STATE_EVENT, (payload) => listener(payload as StateSnapshot)),
    // The payload names the window it was meant for; the listener only needs the nudge.
    onScreenshotReview: (listener) => t.listen(SCREENSHOT_REVIEW_EVENT, () => listener()),
  };
}

const FALLBACK_ERROR = 'Something went wrong';

/** The one line shown to the user for any caught error. */
export function errorText(error: unknown): string {
  if (error === undefined || error === null) return FALLBACK_ERROR;
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && 'message' in error) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message !== '') return message;
  }
  return FALLBACK_ERROR;
}
