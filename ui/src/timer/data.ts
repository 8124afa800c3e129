import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { isSessionRefused, type Backend } from '../backend';
import { errorText } from '../bridge/bridge';

export interface Project {
  id: string;
  name: string;
  clientName?: string | null;
  description?: string | null;
  taskCount?: number | null;
}

export interface Task {
  id: string;
  name: string;
  status?: string;
}

export interface Membership {
  company: { id: string; name: string };
  role?: string;
}

export interface Profile {
  user: { id?: string; name?: string | null; email?: string };
  memberships: Membership[];
}

// Page-lifetime caches: a screen opened again shows its list at once.
const projectCache = new Map<string, Project[]>();
let profile: Profile | null = null;
let profileRequest: Promise<Profile> | null = null;

// Bumped when the user signs in again after the hosted session ended: every list and the
// profile are asked for again with the new session.
let sessionGeneration = 0;
const sessionListeners = new Set<() => void>();

export function resetCaches(): void {
  projectCache.clear();
  clearProfile();
}

export function sessionRenewed(): void {
  clearProfile();
  sessionGeneration += 1;
  for (const listener of [...sessionListeners]) listener();
}

function useSessionGeneration(): number {
  return useSyncExternalStore(
    (listener) => {
      sessionListeners.add(listener);
      return () => sessionListeners.delete(listener);
    },
    () => sessionGeneration,
  );
}

/** The e-mail of the profile held, if any (to fill in the form for signing in again). */
export function profileEmail(): string {
  return profile?.user?.email ?? '';
}

export function clearProfile(): void {
  profile = null;
  profileRequest = null;
}

export function rememberProfile(value: Profile): void {
  profile = value;
}

/** "/api/v1/me", asked at most once until a sign-out clears it; a failure is not kept. */
export function loadProfile(backend: Backend): Promise<Profile> {
  if (profile) return Promise.resolve(profile);
  if (!profileRequest) {
    const request = backend.request<Profile>('/api/v1/me').then(
      (value) => {
        if (profileRequest === request) profile = value;
        return value;
      },
      (error: unknown) => {
        if (profileRequest === request) profileRequest = null;
        throw error;
      },
    );
    profileRequest = request;
  }
  return profileRequest;
}

export function useProfile(backend: Backend): Profile | null {
  const [value, setValue] = useState<Profile | null>(profile);
  const generation = useSessionGeneration();
  useEffect(() => {
    let live = true;
    loadProfile(backend).then(
      (p) => live && setValue(p),
      () => {}, // greeting without a name
    );
    return () => {
      live = false;
    };
  }, [backend, generation]);
  return value;
}

export const projectsPath = (companyId: string) => `/api/v1/companies/${encodeURIComponent(companyId)}/projects`;

/** Why the projects could not be loaded; `expired` when the hosted session was refused. */
export interface ListProblem {
  text: string;
  expired: boolean;
}

export const SESSION_EXPIRED = 'Your sign-in has expired.';

export function listProblem(error: unknown): ListProblem {
  return isSessionRefused(error) ? { text: SESSION_EXPIRED, expired: true } : { text: errorText(error), expired: false };
}

/** The company's projects: the cached list at once, then a fresh one; a failure keeps the list. */
export function useProjects(backend: Backend, companyId: string | null) {
  const [projects, setProjects] = useState<Project[] | null>(() =>
    companyId ? (projectCache.get(companyId) ?? null) : null,
  );
  const [error, setError] = useState<ListProblem | null>(null);
  const [attempt, setAttempt] = useState(0);
  const generation = useSessionGeneration();
  const shownCompany = useRef(companyId);

  useEffect(() => {
    if (!companyId) return;
    if (shownCompany.current !== companyId) {
      shownCompany.current = companyId;
      setProjects(projectCache.get(companyId) ?? null);
    }
    let live = true;
    setError(null);
    backend
      .request<Project[]>(projectsPath(companyId), [
        ['status', 'active'],
        ['limit', 200],
      ])
      .then(
        (list) => {
          const received = Array.isArray(list) ? list : [];
          projectCache.set(companyId, received);
          if (live) setProjects(received);
        },
        (e: unknown) => live && setError(listProblem(e)),
      );
    return () => {
      live = false;
    };
  }, [backend, companyId, attempt, generation]);

  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { projects, error, retry };
}

export function useTasks(backend: Backend, companyId: string | null, projectId: string | null): Task[] {
  const [tasks, setTasks] = useState<Task[]>([]);
  const generation = useSessionGeneration();
  useEffect(() => {
    setTasks([]);
    if (!companyId || !projectId) return;
    let live = true;
    backend
      .request<Task[]>(`${projectsPath(companyId)}/${encodeURIComponent(projectId)}/tasks`, [['limit', 200]])
      .then(
        (list) => live && setTasks((Array.isArray(list) ? list : []).filter((t) => t.status !== 'completed')),
        () => live && setTasks([]),
      );
    return () => {
      live = false;
    };
  }, [backend, companyId, projectId, generation]);
  return tasks;
}
