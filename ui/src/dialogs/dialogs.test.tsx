import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Settings, screenshotPolicyText } from './Settings';
import { UpdateBanner, UPDATE_CHECK_MS } from './UpdateBanner';
import { IdlePrompt } from './IdlePrompt';
import { FakeTransport, renderWith, snapshot } from '../test/fakes';

afterEach(() => vi.useRealTimers());

const sw = (name: string) => screen.getByRole('switch', { name }) as HTMLButtonElement;

describe('settings dialog', () => {
  it.each([
    [true, true, 'true', 'true', false],
    [true, false, 'true', 'false', false],
    [false, true, 'false', 'false', true],
    [false, false, 'false', 'false', true],
  ])('notify %s, sound %s shows %s / %s, sound disabled: %s', (notify, sound, notifyShown, soundShown, disabled) => {
    renderWith(<Settings snapshot={snapshot({ preferences: { screenshotNotify: notify, screenshotSound: sound } })} onClose={() => {}} />);
    expect(sw('Show each screenshot').getAttribute('aria-checked')).toBe(notifyShown);
    expect(sw('Play a sound').getAttribute('aria-checked')).toBe(soundShown);
    expect(sw('Play a sound').disabled).toBe(disabled);
  });

  it('sends the whole preferences with only the changed flag', async () => {
    const { transport } = renderWith(
      <Settings snapshot={snapshot({ preferences: { screenshotNotify: true, screenshotSound: false } })} onClose={() => {}} />,
    );
    fireEvent.click(sw('Show each screenshot'));
    await waitFor(() => expect(transport.argsOf('set_preferences')).toEqual({ preferences: { screenshotNotify: false, screenshotSound: false } }));
    fireEvent.click(sw('Play a sound'));
    await waitFor(() => expect(transport.argsOf('set_preferences')).toEqual({ preferences: { screenshotNotify: true, screenshotSound: true } }));
    // Nothing changes locally: the switches wait for the pushed snapshot.
    expect(sw('Show each screenshot').getAttribute('aria-checked')).toBe('true');
  });

  it('shows a failed change under the information box', async () => {
    const transport = new FakeTransport();
    transport.handlers.set_preferences = () => Promise.reject({ code: 'STORAGE_ERROR', message: 'Local storage error: disk full' });
    renderWith(<Settings snapshot={snapshot()} onClose={() => {}} />, { transport });
    fireEvent.click(sw('Show each screenshot'));
    expect((await screen.findByRole('alert')).textContent).toBe('Local storage error: disk full');
  });

  it('closes from the button and from outside the panel only', () => {
    const onClose = vi.fn();
    renderWith(<Settings snapshot={snapshot()} onClose={onClose} />);
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it.each([true, false])('start at login: shows the stored %s and sends the opposite on a click', async (stored) => {
    const transport = new FakeTransport();
    let on = stored;
    transport.handlers.get_start_at_login = () => ({ enabled: on });
    transport.handlers.set_start_at_login = (args) => {
      on = args!.enabled as boolean;
      return { enabled: on };
    };
    renderWith(<Settings snapshot={snapshot()} onClose={() => {}} />, { transport });
    const login = sw('Start Vorn when I log in');
    // Unusable until the core has answered.
    expect(login.disabled).toBe(true);
    await waitFor(() => expect(login.getAttribute('aria-checked')).toBe(String(stored)));
    expect(login.disabled).toBe(false);
    fireEvent.click(login);
    await waitFor(() => expect(login.getAttribute('aria-checked')).toBe(String(!stored)));
    expect(transport.argsOf('set_start_at_login')).toEqual({ enabled: !stored });
  });

  it('start at login: a failed change is shown and the switch keeps the stored choice', async () => {
    const transport = new FakeTransport();
    transport.handlers.get_start_at_login = () => ({ enabled: true });
    transport.handlers.set_start_at_login = () =>
      Promise.reject({ code: 'OTHER', message: 'the login entry cannot be written: Permission denied' });
    renderWith(<Settings snapshot={snapshot()} onClose={() => {}} />, { transport });
    const login = sw('Start Vorn when I log in');
    await waitFor(() => expect(login.disabled).toBe(false));
    fireEvent.click(login);
    expect((await screen.findByRole('alert')).textContent).toBe('the login entry cannot be written: Permission denied');
    expect(login.getAttribute('aria-checked')).toBe('true');
    expect(login.disabled).toBe(false);
  });

  it('lists the five capabilities of this desktop and asks for screenshots from the button', async () => {
    const transport = new FakeTransport();
    const capabilities = {
      idle: { mechanism: 'none', state: 'unsupported', detail: 'Idle time cannot be measured on this desktop.' },
      apps: { mechanism: 'ext', state: 'needs_extension', detail: '' },
      screenshots: { mechanism: 'portal', state: 'denied', detail: 'You refused screenshots.' },
      tray: { mechanism: 'sni', state: 'ok', detail: '' },
      notifications: { mechanism: 'libnotify', state: 'needs_grant', detail: '' },
    } as const;
    renderWith(<Settings snapshot={snapshot({ capabilities })} onClose={() => {}} />, { transport });
    const rows = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(rows).toEqual([
      'Idle timeNot available on this desktopIdle time cannot be measured on this desktop.',
      'App namesNeeds the Vorn extension',
      'ScreenshotsNeeds your permissionAllowYou refused screenshots.',
      'Tray iconAvailable',
      'NotificationsNeeds your permission',
    ]);
    // Only screen capture can be asked for.
    expect(screen.getAllByRole('button', { name: /^Allow/ })).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Allow screenshots' }));
    // Besides the login preference, read as the dialog opens.
    await waitFor(() =>
      expect(transport.commands().filter((c) => c !== 'get_start_at_login')).toEqual(['request_capture_grant']),
    );
  });

  it('keeps the focus in the dialog when a granted request takes its button away', () => {
    const ok = { mechanism: 'm', state: 'ok', detail: '' } as const;
    const caps = (state: 'needs_grant' | 'ok') => ({
      idle: ok,
      apps: ok,
      screenshots: { mechanism: 'portal', state, detail: '' },
      tray: ok,
      notifications: ok,
    });
    const { rerender } = renderWith(<Settings snapshot={snapshot({ capabilities: caps('needs_grant') })} onClose={() => {}} />);
    screen.getByRole('button', { name: 'Allow screenshots' }).focus();
    rerender(<Settings snapshot={snapshot({ capabilities: caps('ok') })} onClose={() => {}} />);
    expect(screen.queryByRole('button', { name: 'Allow screenshots' })).toBeNull();
    expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true);
  });

  it.each([
    [0, 'Your company has screenshots turned off. These settings only change notifications on this computer.'],
    [1, 'Your company takes 1 screenshot per 10 minutes, only while your timer runs. These settings only change notifications on this computer.'],
    [2, 'Your company takes 2 screenshots per 10 minutes, only while your timer runs. These settings only change notifications on this computer.'],
  ])('%i screenshots per block: %s', (n, text) => expect(screenshotPolicyText(n)).toBe(text));
});

describe('update banner', () => {
  it('waits for the stopped timer, checks every 360 minutes and shows install failures', async () => {
    vi.useFakeTimers();
    const transport = new FakeTransport();
    let update: unknown = null;
    transport.handlers.check_update = () => update;
    transport.handlers.install_update = () => Promise.reject({ code: 'INTERNAL_ERROR', message: 'Update failed: bad signature' });
    const { rerender, container } = renderWith(<UpdateBanner timerActive />, { transport });
    await act(async () => {});
    expect(container.textContent).toBe('');
    update = { version: '0.6.0' };
    await act(async () => vi.advanceTimersByTime(UPDATE_CHECK_MS - 1));
    expect(transport.commands().filter((c) => c === 'check_update')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(transport.commands().filter((c) => c === 'check_update')).toHaveLength(2);
    expect(screen.getByText('Vorn 0.6.0 is ready. Stop the timer to update.')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    rerender(<UpdateBanner timerActive={false} />);
    expect(screen.getByText('Vorn 0.6.0 is available.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Restart to update' })));
    expect(screen.getByText('Update failed: bad signature')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Restart to update' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('offers no download for a copy that the package manager updates', async () => {
    const transport = new FakeTransport();
    transport.handlers.check_update = () => ({ version: '0.6.0', notes: null, managed: true });
    renderWith(<UpdateBanner timerActive={false} />, { transport });
    expect(
      await screen.findByText("Vorn 0.6.0 is available. This copy of Vorn is updated by your system's package manager."),
    ).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    expect(transport.commands()).not.toContain('install_update');
  });
});

describe('idle prompt', () => {
  it('asks about 12 minutes and sends the choice', async () => {
    const { transport } = renderWith(<IdlePrompt idle={{ since: '2026-03-02T09:00:00Z', minutes: 12 }} />);
    expect(screen.getByRole('heading').textContent).toBe('You were idle for 12 min');
    fireEvent.click(screen.getByRole('button', { name: 'Discard 12 min' }));
    expect((screen.getByRole('button', { name: 'Keep the time' }) as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(transport.argsOf('resolve_idle')).toEqual({ discard: true }));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Keep the time' }) as HTMLButtonElement).disabled).toBe(false));
  });
});

describe('modal dialogs', () => {
  function page(dialog: React.ReactNode) {
    return (
      <div>
        <button type="button">Pause</button>
        {dialog}
      </div>
    );
  }

  it('the idle prompt takes the focus itself, shuts off the page behind and ignores Escape', () => {
    const { transport, rerender } = renderWith(page(null));
    const pause = screen.getByRole('button', { name: 'Pause' });
    pause.focus();
    rerender(page(<IdlePrompt idle={{ since: '2026-03-02T09:00:00Z', minutes: 12 }} />));
    const dialog = screen.getByRole('dialog', { name: 'You were idle for 12 min' });
    // The dialog, not a button: a key meant for "Pause" answers nothing.
    expect(document.activeElement).toBe(dialog);
    expect(pause.closest('[inert]')).not.toBeNull();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBe(dialog);
    expect(transport.calls).toEqual([]);
    rerender(page(null));
    expect(pause.closest('[inert]')).toBeNull();
    expect(document.activeElement).toBe(pause);
  });

  it('settings keeps Tab inside, closes on Escape and gives the focus back', () => {
    const onClose = vi.fn();
    const { rerender } = renderWith(page(null));
    const pause = screen.getByRole('button', { name: 'Pause' });
    pause.focus();
    rerender(page(<Settings snapshot={snapshot()} onClose={onClose} />));
    const dialog = screen.getByRole('dialog', { name: 'Settings' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    const close = screen.getByRole('button', { name: 'Close' });
    const sound = sw('Play a sound');
    sound.focus();
    fireEvent.keyDown(sound, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(sound);
    fireEvent.keyDown(sound, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(page(null));
    expect(document.activeElement).toBe(pause);
  });

  it('a second dialog over the first shuts the first off until it closes', () => {
    const both = (idle: boolean) =>
      page(
        <>
          <Settings snapshot={snapshot()} onClose={() => {}} />
          {idle && <IdlePrompt idle={{ since: '2026-03-02T09:00:00Z', minutes: 3 }} />}
        </>,
      );
    const { rerender } = renderWith(both(false));
    const settings = screen.getByRole('dialog', { name: 'Settings' });
    const close = screen.getByRole('button', { name: 'Close' });
    close.focus();
    rerender(both(true));
    expect(settings.closest('[inert]')).not.toBeNull();
    rerender(both(false));
    expect(settings.closest('[inert]')).toBeNull();
    expect(screen.getByRole('button', { name: 'Pause' }).closest('[inert]')).not.toBeNull();
    expect(document.activeElement).toBe(close);
  });
});
