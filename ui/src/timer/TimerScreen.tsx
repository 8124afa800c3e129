import { useEffect, useId, useState } from 'react';
import { Activity, AppWindow, ArrowLeft, Camera, CloudOff, Pause, Play, RefreshCw, Square } from 'lucide-react';
import { ErrorBox, Notice, Spinner } from '../components/common';
import { errorText } from '../bridge/bridge';
import type { StateSnapshot } from '../bridge/types';
import { useServices } from '../services';
import { IdlePrompt } from '../dialogs/IdlePrompt';
import { useProjects, useTasks } from './data';
import { ListProblemBox } from './ListProblem';
import { useSignOut } from '../dialogs/SignOut';
import { HeaderActions, StatusDot, isActive, sessionLabel } from './parts';
import { SnapshotDuration } from './counted';
import { CapabilityNote, canAskFor } from '../components/capabilities';
import type { Capability } from '../bridge/types';

export function TimerScreen({
  snapshot,
  projectId: openedFor,
  onBack,
  onOpenSettings,
}: {
  snapshot: StateSnapshot;
  projectId: string | null;
  onBack(): void;
  onOpenSettings(): void;
}) {
  const { bridge, backend, webUrl } = useServices();
  const session = snapshot.session;
  const [projectId, setProjectId] = useState<string | null>(session?.projectId ?? openedFor ?? null);
  const [taskId, setTaskId] = useState<string | null>(session?.taskId ?? null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { projects, error: projectsError, retry } = useProjects(backend, snapshot.companyId);
  const tasks = useTasks(backend, snapshot.companyId, projectId);
  const projectField = useId();
  const taskField = useId();
  const activityLabel = useId();
  const signOut = useSignOut((e) => setError(errorText(e)));
  // The session's own name for its project, for a project the loaded list does not hold
  // (archived since, or the user was taken off it).
  const [sessionProject, setSessionProject] = useState(() =>
    session ? { id: session.projectId, name: session.projectName } : null,
  );

  // A timer started elsewhere (or restored at start-up) shows its own project and task.
  const sessionProjectId = session?.projectId;
  const sessionTask = session?.taskId ?? null;
  const sessionId = session?.sessionId;
  const sessionProjectName = session?.projectName;
  useEffect(() => {
    if (sessionProjectId === undefined) return;
    setProjectId(sessionProjectId);
    setTaskId(sessionTask);
    setSessionProject({ id: sessionProjectId, name: sessionProjectName ?? '' });
  }, [sessionId, sessionProjectId, sessionTask, sessionProjectName]);

  const active = isActive(snapshot.status);
  const policy = snapshot.policy;

  async function act(run: () => Promise<unknown>) {
    setBusy(true);
    setError(null);
    try {
      await run();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  const listed = projects?.find((p) => p.id === projectId);
  // Named as the session named it; "Project" only when nothing here knows its name.
  const unlistedName = projectId && !listed ? (sessionProject?.id === projectId && sessionProject.name) || 'Project' : null;

  const start = () =>
    act(() => {
      const task = tasks.find((t) => t.id === taskId);
      return bridge.start({
        projectId: projectId as string,
        projectName: listed?.name ?? unlistedName ?? 'Project',
        taskId: taskId ?? null,
        taskName: task?.name ?? null,
      });
    });

  const tint =
    snapshot.status === 'running'
      ? 'border-emerald-200 bg-emerald-50'
      : snapshot.status === 'paused'
        ? 'border-amber-200 bg-amber-50'
        : 'border-gray-200 bg-white';
  const statusText = snapshot.status === 'running' ? 'Tracking' : snapshot.status === 'paused' ? 'Paused' : 'Not tracking';
  const toSync = snapshot.queueSize + snapshot.pendingScreenshots;
  const perBlock = policy.screenshotsPerBlock;
  const capabilities = snapshot.capabilities;
  const askForScreenshots = canAskFor('screenshots', capabilities?.screenshots)
    ? () => void act(() => bridge.requestCaptureGrant())
    : undefined;

  return (
    <div className="relative mx-auto flex w-full max-w-2xl flex-col gap-4 px-5 py-4">
      <header className="flex items-center justify-between">
        <button
          type="button"
          onClick={onBack}
          className="flex items-center gap-1.5 rounded-lg px-2 py-1.5 text-sm font-medium text-gray-600 hover:bg-gray-100"
        >
          <ArrowLeft className="h-4 w-4" aria-hidden="true" />
          Projects
        </button>
        <HeaderActions
          onSettings={onOpenSettings}
          onDashboard={() => void act(() => bridge.openExternal(webUrl))}
          onSignOut={() => {
            setError(null);
            signOut.signOut();
          }}
          signOutDisabled={busy || signOut.busy}
        />
      </header>
      {signOut.dialog}

      <section className={`rounded-2xl border p-5 shadow-sm ${tint}`} data-status={snapshot.status}>
        <div className="flex items-center gap-2 text-sm font-medium text-gray-700">
          <StatusDot status={snapshot.status} />
          {statusText}
        </div>
        <p className="mt-2 font-mono text-5xl font-semibold tabular-nums text-gray-900" data-testid="clock">
          <SnapshotDuration snapshot={snapshot} show="elapsed" />
        </p>
        <p className="mt-1 truncate text-sm text-gray-600">
          {active && session ? sessionLabel(session) : 'Pick a project to start'}
        </p>
        <div className="mt-4 flex gap-2">
          {!active && (
            <TimerButton
              onClick={() => void start()}
              disabled={busy || !projectId || !policy.trackingEnabled}
              tone="green"
            >
              {busy ? <Spinner className="h-4 w-4" decorative /> : <Play className="h-4 w-4" aria-hidden="true" />}
              Start
            </TimerButton>
          )}
          {snapshot.status === 'running' && (
            <TimerButton onClick={() => void act(() => bridge.pause())} disabled={busy} tone="amber">
              <Pause className="h-4 w-4" aria-hidden="true" />
              Pause
            </TimerButton>
          )}
          {snapshot.status === 'paused' && (
            <TimerButton onClick={() => void act(() => bridge.resume())} disabled={busy} tone="green">
              <Play className="h-4 w-4" aria-hidden="true" />
              Resume
            </TimerButton>
          )}
          {active && (
            <TimerButton onClick={() => void act(() => bridge.stop())} disabled={busy} tone="plain">
              <Square className="h-4 w-4" aria-hidden="true" />
              Stop
            </TimerButton>
          )}
        </div>
        {snapshot.status === 'running' && snapshot.activityPercent !== null && (
          <div className="mt-4">
            <div className="flex justify-between text-xs text-gray-600">
              <span id={activityLabel}>Activity this block</span>
              <span>{snapshot.activityPercent}%</span>
            </div>
            <div
              className="mt-1 h-2 overflow-hidden rounded-full bg-emerald-100"
              role="progressbar"
              aria-labelledby={activityLabel}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={snapshot.activityPercent}
            >
              <div
                className="h-full rounded-full bg-emerald-500"
                style={{ width: `${Math.min(100, Math.max(0, snapshot.activityPercent))}%` }}
              />
            </div>
          </div>
        )}
      </section>

      {!policy.trackingEnabled && <Notice>Time tracking is turned off for you by your company.</Notice>}
      {error && <ErrorBox>{error}</ErrorBox>}
      {snapshot.lastRejection && !error && <Notice>The server refused tracking data: {snapshot.lastRejection}</Notice>}

      <section className="rounded-xl border border-gray-200 bg-white p-4">
        {/* A failed refresh keeps the pickers usable, with the problem above them. */}
        {projectsError && (
          <div className={projects ? 'mb-3' : ''}>
            <ListProblemBox problem={projectsError} retry={retry} />
          </div>
        )}
        {!projects ? (
          !projectsError && (
            <div className="flex justify-center py-4 text-gray-400">
              <Spinner />
            </div>
          )
        ) : projects.length === 0 ? (
          <p className="text-sm text-gray-500">You are not assigned to any projects yet. Ask your manager to add you.</p>
        ) : (
          <div className="grid gap-3 sm:grid-cols-2">
            <div>
              <label htmlFor={projectField} className="text-xs font-medium text-gray-600">
                Project
              </label>
              <select
                id={projectField}
                value={projectId ?? ''}
                disabled={active}
                onChange={(e) => {
                  setProjectId(e.target.value === '' ? null : e.target.value);
                  setTaskId(null);
                }}
                className="mt-1 w-full rounded-lg border border-gray-300 bg-white px-2 py-2 text-sm disabled:bg-gray-100"
              >
                <option value="">Select a project</option>
                {unlistedName !== null && <option value={projectId!}>{unlistedName} (not in your list)</option>}
                {projects.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            </div>
            <div>
              <label htmlFor={taskField} className="text-xs font-medium text-gray-600">
                Task (optional)
              </label>
              <select
                id={taskField}
                value={taskId ?? ''}
                disabled={active || !projectId}
                onChange={(e) => setTaskId(e.target.value === '' ? null : e.target.value)}
                className="mt-1 w-full rounded-lg border border-gray-300 bg-white px-2 py-2 text-sm disabled:bg-gray-100"
              >
                <option value="">{tasks.length > 0 ? 'No specific task' : 'No open tasks'}</option>
                {tasks.map((t) => (
                  <option key={t.id} value={t.id}>
                    {t.name}
                  </option>
                ))}
              </select>
            </div>
          </div>
        )}
      </section>

      <div className="flex items-center justify-between rounded-xl border border-gray-200 bg-white px-4 py-3">
        <span className="text-sm text-gray-600">Today</span>
        <span className="font-semibold text-gray-900">
          <SnapshotDuration snapshot={snapshot} show="today" />
        </span>
      </div>

      <section className="rounded-xl border border-gray-200 bg-white p-4">
        <h3 className="text-sm font-semibold text-gray-800">While the timer runs, Vorn records</h3>
        <ul className="mt-2 space-y-1.5 text-sm">
          <RecordItem
            on
            icon={<Activity className="h-4 w-4" />}
            text="Activity level"
            capability={capabilities?.idle}
          />
          <RecordItem
            on={policy.appTrackingEnabled}
            icon={<AppWindow className="h-4 w-4" />}
            text="App names"
            capability={capabilities?.apps}
          />
          <RecordItem
            on={perBlock > 0}
            icon={<Camera className="h-4 w-4" />}
            text={perBlock !== 0 ? `Screenshots · ${perBlock} per 10 min` : 'Screenshots'}
            capability={capabilities?.screenshots}
            onAsk={askForScreenshots}
            askLabel="Allow screenshots"
            busy={busy}
          />
        </ul>
        <p className="mt-2 text-xs text-gray-500">
          Idle after {policy.idleThresholdMinutes} min without input. Typed text is never recorded.
        </p>
      </section>

      <footer className="flex items-center justify-between text-xs text-gray-500">
        <span className="flex items-center gap-1.5" data-testid="sync-status">
          {snapshot.online ? (
            <>
              <span className="h-2 w-2 rounded-full bg-emerald-500" aria-hidden="true" />
              Online
            </>
          ) : (
            <>
              <CloudOff className="h-3.5 w-3.5 text-amber-500" aria-hidden="true" />
              Offline — saving locally
            </>
          )}
          {toSync > 0 && ` · ${toSync} to sync`}
        </span>
        <button
          type="button"
          title="Sync now"
          onClick={() => void bridge.forceSync().catch(() => {})}
          className="flex items-center gap-1 rounded-md px-2 py-1 hover:bg-gray-100"
        >
          <RefreshCw className="h-3.5 w-3.5" aria-hidden="true" />
          Sync
        </button>
      </footer>

      {snapshot.idle && <IdlePrompt idle={snapshot.idle} />}
    </div>
  );
}

function TimerButton({
  onClick,
  disabled,
  tone,
  children,
}: {
  onClick(): void;
  disabled: boolean;
  tone: 'green' | 'amber' | 'plain';
  children: React.ReactNode;
}) {
  const colours = {
    green: 'bg-emerald-700 text-white hover:bg-emerald-800',
    amber: 'bg-amber-700 text-white hover:bg-amber-800',
    plain: 'border border-gray-300 bg-white text-gray-800 hover:bg-gray-50',
  }[tone];
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className={`flex items-center gap-2 rounded-lg px-4 py-2 font-medium disabled:cursor-not-allowed disabled:opacity-50 ${colours}`}
    >
      {children}
    </button>
  );
}

// An item the company asks for that this computer cannot record says why under it.
function RecordItem({
  on,
  icon,
  text,
  capability,
  onAsk,
  askLabel,
  busy,
}: {
  on: boolean;
  icon: React.ReactNode;
  text: string;
  capability?: Capability;
  onAsk?(): void;
  askLabel?: string;
  busy?: boolean;
}) {
  return (
    // Struck through only when off, which is also when no note is shown.
    <li className={on ? 'text-gray-800' : 'text-gray-500 line-through'} data-on={on}>
      <span className="flex items-center gap-2">
        <span aria-hidden="true">{icon}</span>
        {text}
      </span>
      {on && (
        <span className="ml-6 block">
          <CapabilityNote capability={capability} onAsk={onAsk} askLabel={askLabel} busy={busy} />
        </span>
      )}
    </li>
  );
}
