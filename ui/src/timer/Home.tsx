import { useMemo, useState } from 'react';
import { ChevronRight, FolderOpen, Search } from 'lucide-react';
import { BrandMark, Spinner } from '../components/common';
import type { StateSnapshot } from '../bridge/types';
import { badgeColour, excerpt, firstName, greeting, initials, plural } from '../bridge/format';
import { useServices } from '../services';
import { useProfile, useProjects, type ListProblem, type Project } from './data';
import { ListProblemBox } from './ListProblem';
import { useSignOut } from '../dialogs/SignOut';
import { HeaderActions, StatusDot, isActive, sessionLabel } from './parts';
import { SnapshotDuration } from './counted';

// Full class names, so the style framework keeps them in the sheet.
const BADGE_CLASSES: Record<string, string> = {
  emerald: 'bg-emerald-100 text-emerald-800',
  sky: 'bg-sky-100 text-sky-800',
  amber: 'bg-amber-100 text-amber-800',
  violet: 'bg-violet-100 text-violet-800',
  rose: 'bg-rose-100 text-rose-800',
  teal: 'bg-teal-100 text-teal-800',
};

const SEARCH_FROM = 6;

export function matchesQuery(project: Project, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return [project.name, project.clientName ?? '', project.description ?? ''].join(' ').toLowerCase().includes(q);
}

export function projectMeta(project: Project): string {
  const parts: string[] = [];
  if (project.clientName) parts.push(project.clientName);
  if (project.taskCount) parts.push(plural(project.taskCount, 'task'));
  return parts.length > 0 ? parts.join(' · ') : 'Internal';
}

export function Home({
  snapshot,
  onOpenProject,
  onOpenSettings,
}: {
  snapshot: StateSnapshot;
  onOpenProject(projectId: string): void;
  onOpenSettings(): void;
}) {
  const { bridge, backend, webUrl } = useServices();
  const profile = useProfile(backend);
  const { projects, error, retry } = useProjects(backend, snapshot.companyId);
  const [query, setQuery] = useState('');
  const signOut = useSignOut(() => {}); // the home screen does not show sign-out failures

  const name = profile?.user?.name ?? '';
  const first = firstName(name);
  const company = profile?.memberships?.find((m) => m.company.id === snapshot.companyId)?.company.name;
  const session = snapshot.session;
  const active = isActive(snapshot.status);
  const matching = useMemo(() => (projects ?? []).filter((p) => matchesQuery(p, query)), [projects, query]);

  const pill =
    snapshot.status === 'running'
      ? { text: 'Tracking', cls: 'bg-emerald-900 text-white' }
      : snapshot.status === 'paused'
        ? { text: 'Paused', cls: 'bg-amber-100 text-amber-800' }
        : { text: 'Ready to start', cls: 'bg-emerald-900 text-emerald-50' };

  return (
    <div className="mx-auto flex w-full max-w-2xl flex-col gap-5 px-5 py-4">
      <header className="flex items-center justify-between">
        <BrandMark />
        <HeaderActions
          onSettings={onOpenSettings}
          onDashboard={() => void bridge.openExternal(webUrl).catch(() => {})}
          onSignOut={signOut.signOut}
          signOutDisabled={signOut.busy}
        />
      </header>
      {signOut.dialog}

      <section className="rounded-2xl bg-emerald-700 p-5 text-white shadow-sm">
        <div className="flex items-center gap-3">
          <div className="flex h-11 w-11 items-center justify-center rounded-full bg-emerald-900 font-semibold">
            {initials(name)}
          </div>
          <div>
            <p className="text-lg font-semibold">
              {greeting(new Date().getHours())}
              {first !== '' && `, ${first}`}
            </p>
            {company && <p className="text-sm text-emerald-100">{company}</p>}
          </div>
        </div>
        <hr className="my-4 border-white/20" />
        <div className="flex items-center justify-between">
          <div>
            <p className="text-xs uppercase tracking-wide text-emerald-100">Tracked today</p>
            <p className="text-2xl font-semibold">
              <SnapshotDuration snapshot={snapshot} show="today" />
            </p>
          </div>
          <span className={`flex items-center gap-2 rounded-full px-3 py-1 text-sm ${pill.cls}`}>
            <span className="h-2 w-2 rounded-full bg-current" aria-hidden="true" />
            {pill.text}
          </span>
        </div>
      </section>

      {active && session && (
        <button
          type="button"
          onClick={() => onOpenProject(session.projectId)}
          className={`flex items-center gap-3 rounded-xl border bg-white px-4 py-3 text-left shadow-sm ${
            snapshot.status === 'running' ? 'border-emerald-300' : 'border-amber-300'
          }`}
        >
          <StatusDot status={snapshot.status} />
          <div className="min-w-0 flex-1">
            <p className="text-xs font-medium text-gray-500">
              {snapshot.status === 'running' ? 'Tracking now' : 'Paused'}
            </p>
            <p className="truncate font-medium text-gray-900">{sessionLabel(session)}</p>
          </div>
          <span className="font-mono text-lg tabular-nums text-gray-900">
            <SnapshotDuration snapshot={snapshot} show="elapsed" />
          </span>
          <ChevronRight className="h-4 w-4 text-gray-400" aria-hidden="true" />
        </button>
      )}

      <section className="flex flex-col gap-3">
        <div>
          <h2 className="text-base font-semibold text-gray-900">Your projects</h2>
          <p className="text-sm text-gray-500">Pick a project to start tracking time.</p>
        </div>
        {projects && projects.length >= SEARCH_FROM && (
          <label className="relative block">
            <Search className="pointer-events-none absolute left-3 top-2.5 h-4 w-4 text-gray-400" aria-hidden="true" />
            <input
              type="search"
              aria-label="Search projects"
              placeholder="Search projects"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              className="w-full rounded-lg border border-gray-300 bg-white py-2 pl-9 pr-3 text-sm outline-none focus:border-emerald-500 focus:ring-2 focus:ring-emerald-200"
            />
          </label>
        )}
        <ProjectList
          projects={projects}
          matching={matching}
          error={error}
          query={query}
          retry={retry}
          activeProjectId={active ? session?.projectId : undefined}
          onOpen={onOpenProject}
        />
      </section>
    </div>
  );
}

function ProjectList({
  projects,
  matching,
  error,
  query,
  retry,
  activeProjectId,
  onOpen,
}: {
  projects: Project[] | null;
  matching: Project[];
  error: ListProblem | null;
  query: string;
  retry(): void;
  activeProjectId?: string;
  onOpen(id: string): void;
}) {
  if (!projects && !error)
    return (
      <div className="flex justify-center py-8 text-gray-400">
        <Spinner />
      </div>
    );
  // A failed refresh keeps the list that was shown, with the problem above it.
  const problem = error && <ListProblemBox problem={error} retry={retry} />;
  if (!projects) return problem;
  return (
    <>
      {problem}
      <ProjectCards projects={projects} matching={matching} query={query} activeProjectId={activeProjectId} onOpen={onOpen} />
    </>
  );
}

function ProjectCards({
  projects,
  matching,
  query,
  activeProjectId,
  onOpen,
}: {
  projects: Project[];
  matching: Project[];
  query: string;
  activeProjectId?: string;
  onOpen(id: string): void;
}) {
  if (projects.length === 0)
    return (
      <div className="flex flex-col items-center gap-1 py-8 text-center text-gray-500">
        <FolderOpen className="h-8 w-8 text-gray-300" aria-hidden="true" />
        <p className="font-medium text-gray-700">No projects yet</p>
        <p className="text-sm">Ask your manager to add you to a project.</p>
      </div>
    );
  if (matching.length === 0)
    return <p className="py-6 text-center text-sm text-gray-500">No projects match “{query.trim()}”.</p>;
  return (
    <ul className="grid gap-2">
      {matching.map((p) => (
        <li key={p.id}>
          <ProjectCard project={p} tracking={p.id === activeProjectId} onOpen={() => onOpen(p.id)} />
        </li>
      ))}
    </ul>
  );
}

function ProjectCard({ project, tracking, onOpen }: { project: Project; tracking: boolean; onOpen(): void }) {
  const text = excerpt(project.description, 110);
  return (
    <button
      type="button"
      onClick={onOpen}
      className={`flex w-full items-start gap-3 rounded-xl border bg-white p-3 text-left shadow-sm hover:border-emerald-400 ${
        tracking ? 'border-emerald-500 ring-1 ring-emerald-500' : 'border-gray-200'
      }`}
    >
      <span
        data-colour={badgeColour(project.name)}
        className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg font-semibold ${BADGE_CLASSES[badgeColour(project.name)]}`}
        aria-hidden="true"
      >
        {Array.from(project.name)[0] ?? ''}
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex items-center gap-2">
          <span className="truncate font-medium text-gray-900">{project.name}</span>
          {tracking && (
            <span className="rounded-full bg-emerald-100 px-2 py-0.5 text-xs font-medium text-emerald-800">Tracking</span>
          )}
        </span>
        <span className="block text-xs text-gray-500">{projectMeta(project)}</span>
        {text !== '' && <span className="mt-1 line-clamp-2 block text-sm text-gray-600">{text}</span>}
      </span>
    </button>
  );
}
