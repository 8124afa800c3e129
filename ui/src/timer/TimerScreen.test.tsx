import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { TimerScreen } from './TimerScreen';
import { FakeTransport, fakeBackend, renderWith, snapshot } from '../test/fakes';
import type { Capabilities, Capability, StateSnapshot } from '../bridge/types';

const projects = [
  { id: 'p1', name: 'Apollo' },
  { id: 'p2', name: 'Borealis' },
];
const tasks = {
  '/api/v1/companies/c-acme/projects/p1/tasks': [
    { id: 't1', name: 'Copy', status: 'open' },
    { id: 't0', name: 'Done', status: 'completed' },
  ],
  '/api/v1/companies/c-acme/projects/p2/tasks': [{ id: 't2', name: 'Maps', status: 'open' }],
};

function setup(first: StateSnapshot, openedFor: string | null = 'p1', list: unknown = projects) {
  const transport = new FakeTransport();
  const backend = fakeBackend({ '/api/v1/companies/c-acme/projects': list, ...tasks });
  const view = (s: StateSnapshot) => (
    <TimerScreen snapshot={s} projectId={openedFor} onBack={() => {}} onOpenSettings={() => {}} />
  );
  const r = renderWith(view(first), { transport, backend });
  return { transport, rerender: (s: StateSnapshot) => r.rerender(view(s)), unmount: r.unmount };
}

const select = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('timer screen', () => {
  it('starts the opened project with its task', async () => {
    const { transport } = setup(snapshot());
    await waitFor(() => expect(select('Project').value).toBe('p1'));
    await screen.findByRole('option', { name: 'Copy' });
    expect([...select('Task (optional)').options].map((o) => o.text)).toEqual(['No specific task', 'Copy']);
    fireEvent.change(select('Task (optional)'), { target: { value: 't1' } });
    fireEvent.click(button('Start'));
    await waitFor(() =>
      expect(transport.argsOf('start_timer')).toEqual({ projectId: 'p1', projectName: 'Apollo', taskId: 't1', taskName: 'Copy' }),
    );
  });

  it('keeps Start disabled while tracking is off, with the amber notice', async () => {
    setup(snapshot({ policy: { ...snapshot().policy, trackingEnabled: false } }));
    await waitFor(() => expect(select('Project').value).toBe('p1'));
    expect(button('Start').disabled).toBe(true);
    expect(screen.getByText('Time tracking is turned off for you by your company.')).toBeTruthy();
  });

  it('keeps Start disabled with no project selected', async () => {
    setup(snapshot(), null);
    await waitFor(() => expect(select('Project').value).toBe(''));
    expect(button('Start').disabled).toBe(true);
    expect((select('Task (optional)')).disabled).toBe(true);
    expect(select('Task (optional)').options[0].text).toBe('No open tasks');
  });

  it('starts a project missing from the loaded list under the name "Project", shown as selected', async () => {
    const { transport } = setup(snapshot(), 'p-archived');
    await screen.findByRole('option', { name: 'Apollo' });
    expect(select('Project').value).toBe('p-archived');
    expect(select('Project').selectedOptions[0].text).toBe('Project (not in your list)');
    fireEvent.click(button('Start'));
    await waitFor(() =>
      expect(transport.argsOf('start_timer')).toEqual({ projectId: 'p-archived', projectName: 'Project', taskId: null, taskName: null }),
    );
  });

  it("keeps the session's own name for its project that the list does not hold, after the timer stops", async () => {
    const gone = { sessionId: 's', projectId: 'p-gone', projectName: 'Hermes', taskId: null, taskName: null, startedAt: '', status: 'running' as const };
    const { transport, rerender } = setup(snapshot({ status: 'running', session: gone }), 'p-gone');
    await screen.findByRole('option', { name: 'Apollo' });
    rerender(snapshot());
    expect(select('Project').value).toBe('p-gone');
    expect(select('Project').selectedOptions[0].text).toBe('Hermes (not in your list)');
    expect(button('Start').disabled).toBe(false);
    fireEvent.click(button('Start'));
    await waitFor(() => expect(transport.argsOf('start_timer')).toMatchObject({ projectId: 'p-gone', projectName: 'Hermes' }));
  });

  it('pickers follow a session of another project and lock while it runs', async () => {
    const { rerender } = setup(snapshot());
    await waitFor(() => expect(select('Project').value).toBe('p1'));
    rerender(
      snapshot({
        status: 'running',
        session: { sessionId: 's', projectId: 'p2', projectName: 'Borealis', taskId: 't2', taskName: 'Maps', startedAt: '', status: 'running' },
        elapsedSeconds: 3725,
        activityPercent: 57,
      }),
    );
    await waitFor(() => expect(select('Task (optional)').value).toBe('t2'));
    expect(select('Project').value).toBe('p2');
    expect(select('Project').disabled).toBe(true);
    expect(screen.getByTestId('clock').textContent).toBe('1:02:05');
    expect(screen.getByText('Borealis · Maps')).toBeTruthy();
    expect(screen.getByText('57%')).toBeTruthy();
    const bar = screen.getByRole('progressbar', { name: 'Activity this block' });
    expect([bar.getAttribute('aria-valuemin'), bar.getAttribute('aria-valuemax'), bar.getAttribute('aria-valuenow')]).toEqual(['0', '100', '57']);
    expect(button('Pause').disabled).toBe(false);
    expect(screen.queryByRole('button', { name: 'Start' })).toBeNull();
  });

  it('shows a failed action in the red box and the server rejection only without it', async () => {
    const { transport } = setup(snapshot({ status: 'paused', lastRejection: 'bad batch', session: { sessionId: 's', projectId: 'p1', projectName: 'Apollo', taskId: null, taskName: null, startedAt: '', status: 'paused' } }));
    expect(screen.getByText('The server refused tracking data: bad batch')).toBeTruthy();
    transport.handlers.resume_timer = () => Promise.reject({ code: 'DEVICE_BLOCKED', message: 'This device is blocked from tracking' });
    fireEvent.click(button('Resume'));
    expect((await screen.findByRole('alert')).textContent).toBe('This device is blocked from tracking');
    expect(screen.queryByText(/The server refused/)).toBeNull();
  });

  it.each([
    [{ online: true, queueSize: 3, pendingScreenshots: 2 }, 'Online · 5 to sync'],
    [{ online: true, queueSize: 0, pendingScreenshots: 0 }, 'Online'],
    [{ online: false, queueSize: 1, pendingScreenshots: 0 }, 'Offline — saving locally · 1 to sync'],
  ])('footer for %j reads %s', (patch, text) => {
    setup(snapshot(patch));
    expect(screen.getByTestId('sync-status').textContent).toBe(text);
  });

  it.each([
    [0, 'Screenshots', 'false'],
    [3, 'Screenshots · 3 per 10 min', 'true'],
  ])('with %i screenshots per block the item reads %s', (perBlock, text, on) => {
    setup(snapshot({ policy: { ...snapshot().policy, screenshotsPerBlock: perBlock, appTrackingEnabled: false } }));
    expect(screen.getByText(text).closest('li')!.dataset.on).toBe(on);
    expect(screen.getByText('App names').closest('li')!.className).toContain('line-through');
    expect(screen.getByText('Idle after 5 min without input. Typed text is never recorded.')).toBeTruthy();
  });

  it('shows the projects error with Retry, which asks again', async () => {
    let calls = 0;
    const transport = new FakeTransport();
    const backend = fakeBackend({
      '/api/v1/companies/c-acme/projects': () => (++calls === 1 ? Promise.reject(new Error('Request failed (500)')) : projects),
    });
    renderWith(<TimerScreen snapshot={snapshot()} projectId="p1" onBack={() => {}} onOpenSettings={() => {}} />, { transport, backend });
    expect((await screen.findByRole('alert')).textContent).toBe('Request failed (500)');
    await act(async () => fireEvent.click(button('Retry')));
    await screen.findByLabelText('Project');
  });

  it('keeps the list and the pickers usable when a refresh fails, with the error and Retry above', async () => {
    const first = setup(snapshot());
    await waitFor(() => expect(select('Project').value).toBe('p1'));
    first.unmount();
    const backend = fakeBackend({ '/api/v1/companies/c-acme/projects': () => Promise.reject(new Error('Request failed (502)')) });
    renderWith(<TimerScreen snapshot={snapshot()} projectId={null} onBack={() => {}} onOpenSettings={() => {}} />, { backend });
    expect((await screen.findByRole('alert')).textContent).toBe('Request failed (502)');
    expect(button('Retry')).toBeTruthy();
    fireEvent.change(select('Project'), { target: { value: 'p2' } });
    expect(button('Start').disabled).toBe(false);
  });

  describe('what this computer cannot record', () => {
    const capability = (state: Capability['state']): Capability => ({ mechanism: 'm', state, detail: 'why' });
    const ok = capability('ok');
    const all = (patch: Partial<Capabilities>): Capabilities => ({
      idle: ok,
      apps: ok,
      screenshots: ok,
      tray: ok,
      notifications: ok,
      ...patch,
    });
    const itemLines = () => screen.getAllByRole('listitem').map((li) => li.textContent);

    it.each<[Capability['state'], string]>([
      ['unsupported', 'Not available on this desktop'],
      ['needs_extension', 'Needs the Vorn extension'],
      ['needs_grant', 'Needs your permission'],
      ['denied', 'Needs your permission'],
    ])('an item in state %s reads "%s"', async (state, line) => {
      setup(snapshot({ capabilities: all({ idle: capability(state), apps: capability(state) }) }));
      await waitFor(() => expect(select('Project').value).toBe('p1'));
      expect(itemLines()).toEqual([`Activity level${line}`, `App names${line}`, 'Screenshots · 2 per 10 min']);
      expect(screen.queryByRole('button', { name: 'Allow screenshots' })).toBeNull();
    });

    it('says nothing under an item the company does not ask for, or when all works', async () => {
      const { rerender } = setup(
        snapshot({
          policy: { ...snapshot().policy, appTrackingEnabled: false, screenshotsPerBlock: 0 },
          capabilities: all({ apps: capability('unsupported'), screenshots: capability('needs_grant') }),
        }),
      );
      await waitFor(() => expect(select('Project').value).toBe('p1'));
      expect(itemLines()).toEqual(['Activity level', 'App names', 'Screenshots']);
      rerender(snapshot({ capabilities: all({}) }));
      expect(itemLines()).toEqual(['Activity level', 'App names', 'Screenshots · 2 per 10 min']);
    });

    it('asks for screenshot permission from the click only, and shows a refusal', async () => {
      const { transport } = setup(snapshot({ capabilities: all({ screenshots: capability('needs_grant') }) }));
      await waitFor(() => expect(select('Project').value).toBe('p1'));
      expect(transport.commands()).not.toContain('request_capture_grant');
      transport.handlers.request_capture_grant = () =>
        Promise.reject({ code: 'INTERNAL_ERROR', message: 'The request was cancelled' });
      fireEvent.click(button('Allow screenshots'));
      expect((await screen.findByRole('alert')).textContent).toBe('The request was cancelled');
      expect(transport.commands().filter((c) => c === 'request_capture_grant')).toHaveLength(1);
    });
  });
});
