import { createBridge, type Bridge } from './bridge';
import type { Transport } from './types';
import { Simulation, browserHost } from '../mock/simulation';

export * from './bridge';
export * from './types';

export type View = 'main' | 'toast' | 'viewer';

/** Inside the shell the window label decides; in a browser the query string does. */
export function chooseView(shellLabel: string | undefined, search: string): View {
  if (shellLabel !== undefined) {
    if (shellLabel === 'screenshot-toast') return 'toast';
    if (shellLabel === 'screenshot-viewer') return 'viewer';
    return 'main';
  }
  const query = new URLSearchParams(search);
  if (query.has('toast')) return 'toast';
  if (query.has('viewer')) return 'viewer';
  return 'main';
}

/** The shell's object when present, else the in-page simulation (created once). */
export function pageTransport(): Transport {
  if (window.__VORN__) return window.__VORN__;
  if (!window.__vornMock) window.__vornMock = new Simulation(browserHost());
  return window.__vornMock;
}

let pageBridge: Bridge | null = null;

export function getPageBridge(): Bridge {
  pageBridge ??= createBridge(pageTransport());
  return pageBridge;
}

export function pageView(): View {
  return chooseView(window.__VORN__?.label, window.location.search);
}
