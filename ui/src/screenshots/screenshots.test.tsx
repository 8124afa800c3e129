import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toast } from './Toast';
import { Viewer, HIDE_AFTER_DELETE_MS } from './Viewer';
import { remainingSeconds } from './review';
import { FakeTransport, renderWith, setPageHidden } from '../test/fakes';
import type { ScreenshotReview } from '../bridge/types';

const T0 = Date.parse('2026-03-02T09:00:00Z');

function review(patch: Partial<ScreenshotReview> = {}): ScreenshotReview {
  return {
    captureId: 'cap-1',
    capturedAt: new Date(T0).toISOString(),
    expiresAt: new Date(T0 + 15_000).toISOString(),
    screens: 1,
    thumbnail: 'data:image/jpeg;base64,AAAA',
    sound: true,
    ...patch,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

const flush = () => act(async () => {});
const tick = (ms: number) => act(async () => vi.advanceTimersByTime(ms));

describe('remaining seconds', () => {
  it.each([
    [null, T0, 0],
    [review(), T0, 15],
    [review(), T0 + 1, 15],
    [review(), T0 + 14_001, 1],
    [review(), T0 + 15_000, 0],
    [review(), T0 + 60_000, 0],
  ])('%#', (r, now, seconds) => expect(remainingSeconds(r, now)).toBe(seconds));
});

describe('toast', () => {
  function setup(current: () => ScreenshotReview | null) {
    const transport = new FakeTransport();
    transport.handlers.screenshot_review = () => current();
    const chime = vi.fn();
    return { chime, ...renderWith(<Toast />, { transport, chime }) };
  }

  it('chimes once per capture, and only when asked to', async () => {
    let current: ScreenshotReview | null = review();
    const { transport, chime } = setup(() => current);
    await flush();
    expect(chime).toHaveBeenCalledTimes(1);
    act(() => transport.emit('tracker://screenshot-review'));
    await flush();
    expect(chime).toHaveBeenCalledTimes(1);
    current = review({ captureId: 'cap-2', sound: false });
    act(() => transport.emit('tracker://screenshot-review'));
    await flush();
    expect(chime).toHaveBeenCalledTimes(1);
    current = review({ captureId: 'cap-3' });
    act(() => transport.emit('tracker://screenshot-review'));
    await flush();
    expect(chime).toHaveBeenCalledTimes(2);
  });

  it.each([
    [1, null],
    [2, '+1 more screen'],
    [3, '+2 more screens'],
  ])('%i screens give the badge %s', async (screens, badge) => {
    setup(() => review({ screens }));
    await flush();
    expect(screen.queryByText(/more screen/)?.textContent ?? null).toBe(badge);
  });

  it('counts down, then reads Saved, disables the picture and hides once', async () => {
    const { transport } = setup(() => review());
    await flush();
    expect(screen.getByTestId('toast-footer').textContent).toBe('Click to review or delete · 15s');
    await tick(5000);
    expect(screen.getByTestId('toast-footer').textContent).toBe('Click to review or delete · 10s');
    await tick(10_000);
    expect(screen.getByTestId('toast-footer').textContent).toBe('Saved');
    expect((screen.getByRole('button', { name: 'Open the screenshot to review or delete it' }) as HTMLButtonElement).disabled).toBe(true);
    await tick(2000);
    expect(transport.commands().filter((c) => c === 'hide_screenshot_toast')).toHaveLength(1);
  });

  it('counts in a new text node each second instead of editing the shown one', async () => {
    // The web view runs its frame clock for a while after every in-place text edit.
    setup(() => review());
    await flush();
    const shown = () => screen.getByTestId('toast-footer').querySelector('strong')!.firstElementChild!.firstChild as Text;
    const first = shown();
    await tick(1000);
    expect(shown().data).toBe('14s');
    expect(first.data).toBe('15s');
    expect(first.isConnected).toBe(false);
  });

  it('keeps no timer while the page is hidden and shows the true time when back', async () => {
    setup(() => review());
    await flush();
    act(() => setPageHidden(true));
    expect(vi.getTimerCount()).toBe(0);
    await tick(6000);
    expect(screen.getByTestId('toast-footer').textContent).toBe('Click to review or delete · 15s');
    act(() => setPageHidden(false));
    expect(screen.getByTestId('toast-footer').textContent).toBe('Click to review or delete · 9s');
    await tick(1000);
    expect(screen.getByTestId('toast-footer').textContent).toBe('Click to review or delete · 8s');
  });

  it('shows nothing without a review and the error when the viewer fails to open', async () => {
    let current: ScreenshotReview | null = null;
    const { transport, container } = setup(() => current);
    await flush();
    expect(container.textContent).toBe('');
    current = review();
    transport.handlers.open_screenshot_viewer = () => Promise.reject({ code: 'INTERNAL_ERROR', message: 'No window' });
    act(() => transport.emit('tracker://screenshot-review'));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Open the screenshot to review or delete it' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('No window');
  });
});

describe('viewer', () => {
  function setup(current: () => ScreenshotReview | null, images: string[] | null = ['data:a', 'data:b']) {
    const transport = new FakeTransport();
    transport.handlers.screenshot_review = () => current();
    transport.handlers.screenshot_images = () => images;
    return renderWith(<Viewer />, { transport });
  }
  const footer = () => screen.getByTestId('viewer-footer').textContent;

  it('switches between screens and deletes, hiding itself 1.5 s later', async () => {
    const { transport } = setup(() => review({ screens: 2 }));
    await flush();
    expect(screen.getByRole('img', { name: 'Screenshot, screen 1' }).getAttribute('src')).toBe('data:a');
    fireEvent.click(screen.getByRole('button', { name: 'Screen 2' }));
    expect(screen.getByRole('img', { name: 'Screenshot, screen 2' }).getAttribute('src')).toBe('data:b');
    expect(footer()).toBe("You can delete it for 15 more seconds. After that it's uploaded.");
    await tick(14_000);
    expect(footer()).toBe("You can delete it for 1 more second. After that it's uploaded.");
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete (1s)' })));
    expect(transport.argsOf('discard_screenshot')).toEqual({ captureId: 'cap-1' });
    expect(footer()).toBe('Deleted from this computer.');
    expect(screen.getByText("Deleted. It won't be uploaded.")).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Keep' })).toBeNull();
    await tick(HIDE_AFTER_DELETE_MS - 1);
    expect(transport.commands()).not.toContain('hide_screenshot_viewer');
    await tick(1);
    expect(transport.commands()).toContain('hide_screenshot_viewer');
  });

  it('with one picture shows no screen buttons and the plain description', async () => {
    setup(() => review(), ['data:a']);
    await flush();
    expect(screen.queryByRole('button', { name: /^Screen/ })).toBeNull();
    expect(screen.getByRole('img', { name: 'Screenshot' })).toBeTruthy();
  });

  it('falls back to the thumbnail when the pictures fail', async () => {
    const transport = new FakeTransport();
    transport.handlers.screenshot_review = () => review();
    transport.handlers.screenshot_images = () => Promise.reject({ code: 'X', message: 'gone' });
    renderWith(<Viewer />, { transport });
    await flush();
    expect(screen.getByRole('img', { name: 'Screenshot' }).getAttribute('src')).toBe('data:image/jpeg;base64,AAAA');
  });

  it.each([
    ['no review', () => null, 'This screenshot was already saved'],
    ['an ended review', () => review({ expiresAt: new Date(T0 - 1).toISOString() }), 'Taken at'],
  ])('%s shows the saved state with Close only', async (_name, current, header) => {
    setup(current);
    await flush();
    expect(footer()).toBe('Saved. It will be uploaded with your tracked time.');
    expect(screen.getByText(new RegExp(header))).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Delete/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Keep' })).toBeNull();
    expect(screen.getAllByRole('button', { name: 'Close' })).toHaveLength(2);
  });

  it('a late delete shows the core refusal and returns to the countdown', async () => {
    const { transport } = setup(() => review());
    transport.handlers.discard_screenshot = () =>
      Promise.reject({ code: 'INVALID_STATE', message: 'Too late: this screenshot was already saved' });
    await flush();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete (15s)' })));
    expect(footer()).toContain('Too late: this screenshot was already saved');
    expect(screen.getByRole('button', { name: 'Delete (15s)' })).toBeTruthy();
  });

  it('a new review event resets phase, selection and error', async () => {
    let current = review({ screens: 2 });
    const { transport } = setup(() => current);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Screen 2' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete (15s)' })));
    current = review({ captureId: 'cap-2', screens: 2 });
    act(() => transport.emit('tracker://screenshot-review'));
    await flush();
    expect(footer()).toBe("You can delete it for 15 more seconds. After that it's uploaded.");
    expect(screen.getByRole('button', { name: 'Screen 1' }).getAttribute('aria-pressed')).toBe('true');
    await tick(HIDE_AFTER_DELETE_MS);
    expect(transport.commands()).not.toContain('hide_screenshot_viewer');
  });

  it('Escape hides the viewer', async () => {
    const { transport } = setup(() => review());
    await flush();
    fireEvent.keyDown(window, { key: 'Escape' });
    await flush();
    expect(transport.commands()).toContain('hide_screenshot_viewer');
  });
});
