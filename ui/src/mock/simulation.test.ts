import { beforeEach, describe, expect, it } from 'vitest';
import { Simulation, type SimulationHost } from './simulation';
import type { StateSnapshot } from '../bridge/types';

class Host implements SimulationHost {
  time = Date.parse('2026-03-02T09:00:00Z');
  tick: (() => void) | null = null;
  opened: Array<[string, boolean]> = [];
  closed = 0;
  reloads = 0;
  now = () => this.time;
  random = () => 0.5;
  setInterval = (fn: () => void, ms: number) => {
    expect(ms).toBe(1000);
    this.tick = fn;
    return 1;
  };
  openTab = (url: string, opener: boolean) => void this.opened.push([url, opener]);
  closeTab = () => void (this.closed += 1);
  reload = () => void (this.reloads += 1);
  second() {
    this.time += 1000;
    this.tick!();
  }
}

describe('simulated backend', () => {
  let host: Host;
  let sim: Simulation;
  let pushed: StateSnapshot[];

  beforeEach(() => {
    host = new Host();
    sim = new Simulation(host);
    pushed = [];
    sim.listen('tracker://state', (s) => pushed.push(s as StateSnapshot));
  });

  const state = async () => (await sim.invoke('get_state')) as StateSnapshot;

  it('starts unregistered with the fixed initial state', async () => {
    const s = await state();
    expect(s).toMatchObject({
      configured: false,
      companyId: 'c-acme',
      blocked: false,
      status: 'stopped',
      session: null,
      elapsedSeconds: 0,
      todaySeconds: 3 * 3600 + 2520,
      idle: null,
      online: true,
      queueSize: 0,
      pendingScreenshots: 0,
      lastSyncAt: '2026-03-02T09:00:00.000Z',
      activityPercent: null,
      preferences: { screenshotNotify: true, screenshotSound: true },
    });
    expect(s.policy).toEqual({
      trackingEnabled: true,
      idleThresholdMinutes: 5,
      idleHandling: 'prompt',
      screenshotsPerBlock: 2,
      appTrackingEnabled: true,
      screenshotMemberSelfView: true,
      manualTimeAllowed: true,
    });
  });

  it('counts seconds only while running and pushes on every tick', async () => {
    host.second();
    expect(pushed.at(-1)!.elapsedSeconds).toBe(0);
    await sim.invoke('start_timer', { projectId: 'p1', projectName: 'Apollo', taskId: null, taskName: null });
    host.second();
    host.second();
    let s = pushed.at(-1)!;
    expect(s).toMatchObject({ status: 'running', elapsedSeconds: 2, todaySeconds: 13322, activityPercent: 75 });
    expect(s.session).toMatchObject({ projectId: 'p1', projectName: 'Apollo', taskId: null, status: 'running' });
    expect(s.session!.sessionId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await sim.invoke('pause_timer');
    host.second();
    expect(pushed.at(-1)!.elapsedSeconds).toBe(2);
    await sim.invoke('resume_timer');
    host.second();
    expect(pushed.at(-1)!.elapsedSeconds).toBe(3);
    s = (await sim.invoke('stop_timer')) as StateSnapshot;
    expect(s).toMatchObject({ status: 'stopped', session: null, elapsedSeconds: 0, activityPercent: null, todaySeconds: 13323 });
  });

  it('answers a copy and pushes after each command; unknown names and install answer nothing', async () => {
    const answer = (await sim.invoke('force_sync')) as StateSnapshot;
    answer.configured = true;
    expect((await state()).configured).toBe(false);
    const before = pushed.length;
    expect(await sim.invoke('no_such_command')).toBeUndefined();
    expect(await sim.invoke('install_update')).toBeUndefined();
    expect(host.reloads).toBe(1);
    expect(pushed.length).toBe(before + 2);
    expect(await sim.invoke('check_update')).toBeNull();
    expect(pushed.length).toBe(before + 2);
    sim.update = { version: '0.6.0' };
    expect(await sim.invoke('check_update')).toEqual({ version: '0.6.0' });
  });

  it('registers, keeps preferences, resolves idle and signs out', async () => {
    await sim.invoke('register_device', { apiUrl: 'x', accessToken: 't', companyId: 'c-north', displayName: 'Computer' });
    expect(await state()).toMatchObject({ configured: true, companyId: 'c-north' });
    await sim.invoke('set_preferences', { preferences: { screenshotNotify: false, screenshotSound: true } });
    expect((await state()).preferences).toEqual({ screenshotNotify: false, screenshotSound: true });
    sim.simulateIdle();
    expect(pushed.at(-1)!.idle).toEqual({ since: '2026-03-02T08:48:00.000Z', minutes: 12 });
    await sim.invoke('resolve_idle', { discard: true });
    expect((await state()).idle).toBeNull();
    await sim.invoke('start_timer', { projectId: 'p', projectName: 'P' });
    await sim.invoke('sign_out');
    expect(await state()).toMatchObject({ configured: false, status: 'stopped', session: null });
  });

  it('refuses to sign out while records wait for the server, unless told to delete them', async () => {
    await sim.invoke('register_device', { apiUrl: 'x', accessToken: 't', companyId: 'c-acme', displayName: 'Computer' });
    await sim.invoke('start_timer', { projectId: 'p', projectName: 'P' });
    sim.setState({ queueSize: 3, pendingScreenshots: 2 });
    await expect(sim.invoke('sign_out')).rejects.toEqual({
      code: 'UNDELIVERED',
      message: '5 records have not reached the server yet',
    });
    expect(await state()).toMatchObject({ configured: true, status: 'running', queueSize: 3 });
    await sim.invoke('sign_out', { discardUndelivered: true });
    expect(await state()).toMatchObject({ configured: false, status: 'stopped', queueSize: 0, pendingScreenshots: 0 });
  });

  it('serves one review until it is discarded', async () => {
    expect(await sim.invoke('screenshot_images', { captureId: 'mock-capture' })).toBeNull();
    const review = (await sim.invoke('screenshot_review')) as Record<string, unknown>;
    expect(review).toMatchObject({
      captureId: 'mock-capture',
      capturedAt: '2026-03-02T09:00:00.000Z',
      expiresAt: '2026-03-02T09:00:15.000Z',
      screens: 2,
      sound: false,
    });
    expect(String(review.thumbnail)).toMatch(/^data:image\//);
    host.time += 5000;
    expect(await sim.invoke('screenshot_review')).toEqual(review);
    const images = (await sim.invoke('screenshot_images', { captureId: 'mock-capture' })) as string[];
    expect(images).toHaveLength(2);
    expect(atob(images[1].split(',')[1])).toContain('Screen 2');
    expect(atob(images[1].split(',')[1])).toContain('width="1600" height="900"');
    await sim.invoke('discard_screenshot', { captureId: 'mock-capture' });
    expect(await sim.invoke('screenshot_review')).toBeNull();
  });

  it('opens the viewer and links in new tabs, and only web links', async () => {
    await sim.invoke('open_screenshot_viewer');
    await sim.invoke('open_external', { url: 'https://vorn.example/dashboard' });
    await expect(sim.invoke('open_external', { url: 'javascript:alert(1)' })).rejects.toEqual({
      code: 'INTERNAL_ERROR',
      message: 'Only web links can be opened',
    });
    await sim.invoke('hide_screenshot_viewer');
    expect(host.opened).toEqual([
      ['?viewer', true],
      ['https://vorn.example/dashboard', false],
    ]);
    expect(host.closed).toBe(1);
  });

  it('never announces a screenshot review', () => {
    let calls = 0;
    sim.listen('tracker://screenshot-review', () => (calls += 1));
    sim.simulateIdle();
    expect(calls).toBe(0);
  });
});
