import { describe, expect, it } from 'vitest';
import { createBridge, type Bridge } from './bridge';
import { chooseView } from './index';
import { FakeTransport } from '../test/fakes';

describe('bridge commands', () => {
  const preferences = { screenshotNotify: false, screenshotSound: true };
  const register = { apiUrl: 'http://h', accessToken: 't', companyId: 'c', displayName: 'Computer' };
  const start = { projectId: 'p', projectName: 'P', taskId: null, taskName: null };
  it.each<[string, (b: Bridge) => Promise<unknown>, string, Record<string, unknown> | undefined]>([
    ['getState', (b) => b.getState(), 'get_state', undefined],
    ['registerDevice', (b) => b.registerDevice(register), 'register_device', register],
    ['start', (b) => b.start(start), 'start_timer', start],
    ['pause', (b) => b.pause(), 'pause_timer', undefined],
    ['resume', (b) => b.resume(), 'resume_timer', undefined],
    ['stop', (b) => b.stop(), 'stop_timer', undefined],
    ['resolveIdle', (b) => b.resolveIdle(true), 'resolve_idle', { discard: true }],
    ['forceSync', (b) => b.forceSync(), 'force_sync', undefined],
    ['signOut', (b) => b.signOut(), 'sign_out', undefined],
    ['signOut', (b) => b.signOut({ discardUndelivered: false }), 'sign_out', undefined],
    ['signOut', (b) => b.signOut({ discardUndelivered: true }), 'sign_out', { discardUndelivered: true }],
    ['setPreferences', (b) => b.setPreferences({ ...preferences, extra: 1 } as never), 'set_preferences', { preferences }],
    ['getStartAtLogin', (b) => b.getStartAtLogin(), 'get_start_at_login', undefined],
    ['setStartAtLogin', (b) => b.setStartAtLogin(false), 'set_start_at_login', { enabled: false }],
    ['checkUpdate', (b) => b.checkUpdate(), 'check_update', undefined],
    ['installUpdate', (b) => b.installUpdate(), 'install_update', undefined],
    ['screenshotReview', (b) => b.screenshotReview(), 'screenshot_review', undefined],
    ['discardScreenshot', (b) => b.discardScreenshot('cap'), 'discard_screenshot', { captureId: 'cap' }],
    ['hideScreenshotToast', (b) => b.hideScreenshotToast(), 'hide_screenshot_toast', undefined],
    ['screenshotImages', (b) => b.screenshotImages('cap'), 'screenshot_images', { captureId: 'cap' }],
    ['openScreenshotViewer', (b) => b.openScreenshotViewer(), 'open_screenshot_viewer', undefined],
    ['hideScreenshotViewer', (b) => b.hideScreenshotViewer(), 'hide_screenshot_viewer', undefined],
    ['openExternal', (b) => b.openExternal('https://x'), 'open_external', { url: 'https://x' }],
  ])('%s calls %s with exactly its keys', async (_op, run, command, args) => {
    const t = new FakeTransport();
    await run(createBridge(t));
    expect(t.calls).toEqual([args === undefined ? { command } : { command, args }]);
  });

  it('passes a core error object and a bridge refusal through unchanged', async () => {
    const t = new FakeTransport();
    t.handlers.pause_timer = () => Promise.reject({ code: 'INVALID_STATE', message: 'No timer running' });
    t.handlers.resolve_idle = () => Promise.reject('resolve_idle: "discard" must be a boolean');
    const b = createBridge(t);
    await expect(b.pause()).rejects.toEqual({ code: 'INVALID_STATE', message: 'No timer running' });
    await expect(b.resolveIdle(false)).rejects.toBe('resolve_idle: "discard" must be a boolean');
  });

  it('subscribes by event name and ends the subscription', () => {
    const t = new FakeTransport();
    const b = createBridge(t);
    const states: unknown[] = [];
    let reviews = 0;
    const endState = b.onState((s) => states.push(s));
    b.onScreenshotReview((...args: unknown[]) => {
      expect(args).toEqual([]);
      reviews += 1;
    });
    t.emit('tracker://state', { status: 'running' });
    t.emit('tracker://screenshot-review', { label: 'screenshot-toast' });
    endState();
    t.emit('tracker://state', { status: 'stopped' });
    expect(states).toEqual([{ status: 'running' }]);
    expect(reviews).toBe(1);
  });
});

describe('choosing the view', () => {
  it.each<[string | undefined, string, string]>([
    ['screenshot-toast', '', 'toast'],
    ['screenshot-viewer', '?toast', 'viewer'],
    ['main', '?viewer', 'main'],
    ['settings', '', 'main'],
    [undefined, '?toast', 'toast'],
    [undefined, '?viewer', 'viewer'],
    [undefined, '?viewer&toast', 'toast'],
    [undefined, '?other=1', 'main'],
    [undefined, '', 'main'],
  ])('label %s with query %j gives %s', (label, search, view) => {
    expect(chooseView(label, search)).toBe(view);
  });
});
