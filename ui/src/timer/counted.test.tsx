import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CountedDuration } from './counted';
import { clockDuration, shortDuration } from '../bridge/format';
import { setPageHidden } from '../test/fakes';

type Props = { seconds: number; running: boolean; from: object; unit?: 1 | 60 };

function setup(first: Props) {
  let renders = 0;
  const format = (s: number) => {
    renders += 1;
    return (first.unit === 60 ? shortDuration : clockDuration)(s);
  };
  const view = (p: Props) => (
    <span data-testid="d">
      <CountedDuration {...p} format={format} />
    </span>
  );
  const r = render(view(first));
  return {
    text: () => screen.getByTestId('d').textContent,
    renders: () => renders,
    rerender: (p: Props) => r.rerender(view(p)),
    advance: (ms: number) => act(() => vi.advanceTimersByTime(ms)),
  };
}

describe('counted duration', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('counts a running clock from each state that arrives', () => {
    const d = setup({ seconds: 3725, running: true, from: {} });
    expect(d.text()).toBe('1:02:05');
    d.advance(999);
    expect(d.text()).toBe('1:02:05');
    d.advance(1);
    expect(d.text()).toBe('1:02:06');
    d.advance(60_000);
    expect(d.text()).toBe('1:03:06');
    // A new state (idle time taken away) is the new starting point, even for an earlier count.
    d.rerender({ seconds: 100, running: true, from: {} });
    expect(d.text()).toBe('0:01:40');
    d.advance(2500);
    expect(d.text()).toBe('0:01:42');
  });

  it('puts each new text in a new text node instead of editing the shown one', () => {
    // The web view runs its frame clock for a while after every in-place text edit; a node
    // swapped for a new one is drawn once.
    const d = setup({ seconds: 59, running: true, from: {} });
    const shown = () => screen.getByTestId('d').firstElementChild!.firstChild as Text;
    const first = shown();
    d.advance(1000);
    expect(d.text()).toBe('0:01:00');
    expect(shown()).not.toBe(first);
    expect(first.isConnected).toBe(false);
    expect(first.data).toBe('0:00:59');
  });

  it.each([
    ['paused', { seconds: 40, running: false, from: {} }, '0:00:40'],
    ['stopped', { seconds: 0, running: false, from: {} }, '0:00:00'],
  ])('holds a %s clock, with no timer left behind', (_name, props, text) => {
    const d = setup(props);
    d.advance(5000);
    expect(d.text()).toBe(text);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('draws hours and minutes again only when the minute changes', () => {
    const d = setup({ seconds: 3 * 3600 + 58, running: true, from: {}, unit: 60 });
    expect(d.text()).toBe('3h 0m');
    const first = d.renders();
    d.advance(1999);
    expect(d.text()).toBe('3h 0m');
    expect(d.renders()).toBe(first);
    d.advance(1);
    expect(d.text()).toBe('3h 1m');
    d.advance(59_000);
    expect(d.renders()).toBe(first + 1);
  });

  it('keeps no timer while the page is hidden and catches up when it is shown', () => {
    const d = setup({ seconds: 10, running: true, from: {} });
    act(() => setPageHidden(true));
    expect(vi.getTimerCount()).toBe(0);
    d.advance(30_000);
    expect(d.text()).toBe('0:00:10');
    act(() => setPageHidden(false));
    expect(d.text()).toBe('0:00:40');
    d.advance(1000);
    expect(d.text()).toBe('0:00:41');
  });
});
