import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { createBridge } from '../bridge/bridge';
import type { StateSnapshot, Transport } from '../bridge/types';
import type { Backend } from '../backend';
import { ServicesProvider, type Services } from '../services';

type Handler = (args: Record<string, unknown> | undefined) => unknown;

/** A transport whose commands answer from a table and whose events the test sends. */
export class FakeTransport implements Transport {
  calls: Array<{ command: string; args?: Record<string, unknown> }> = [];
  handlers: Record<string, Handler> = {};
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  async invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push(args === undefined ? { command } : { command, args });
    const handler = this.handlers[command];
    return handler ? handler(args) : null;
  }

  listen(event: string, callback: (payload: unknown) => void): () => void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(callback);
    return () => this.listeners.get(event)!.delete(callback);
  }

  emit(event: string, payload?: unknown): void {
    for (const l of [...(this.listeners.get(event) ?? [])]) l(payload);
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  argsOf(command: string): Record<string, unknown> | undefined {
    return this.calls.filter((c) => c.command === command).at(-1)?.args;
  }
}

/** A backend answering from a table of paths; anything else fails like an unknown route. */
export function fakeBackend(routes: Record<string, unknown | (() => unknown)>): Backend & { paths: string[] } {
  const paths: string[] = [];
  return {
    paths,
    async request<T>(path: string): Promise<T> {
      paths.push(path);
      if (!(path in routes)) throw new Error('Not found');
      const value = routes[path];
      return (typeof value === 'function' ? await (value as () => unknown)() : value) as T;
    },
  };
}

export function snapshot(patch: Partial<StateSnapshot> = {}): StateSnapshot {
  return {
    configured: true,
    companyId: 'c-acme',
    blocked: false,
    status: 'stopped',
    session: null,
    elapsedSeconds: 0,
    todaySeconds: 0,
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
    lastSyncAt: null,
    lastRejection: null,
    activityPercent: null,
    preferences: { screenshotNotify: true, screenshotSound: true },
    ...patch,
  };
}

export function renderWith(ui: ReactElement, overrides: Partial<Services> & { transport?: FakeTransport } = {}) {
  const transport = overrides.transport ?? new FakeTransport();
  const services: Services = {
    bridge: createBridge(transport),
    backend: fakeBackend({}),
    signIn: async () => null,
    lastEmail: () => '',
    accessToken: async () => 'token-1',
    apiUrl: 'http://127.0.0.1:5000',
    webUrl: 'http://127.0.0.1:5000',
    userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)',
    chime: () => {},
    ...overrides,
  };
  const wrap = (el: ReactElement) => <ServicesProvider services={services}>{el}</ServicesProvider>;
  const result = render(wrap(ui));
  return { ...result, transport, services, rerender: (el: ReactElement) => result.rerender(wrap(el)) };
}

/** Hides or shows the page as a hidden or minimised window does, with its visibilitychange event. */
export function setPageHidden(hidden: boolean) {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event('visibilitychange'));
}
