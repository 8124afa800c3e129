import { useCallback, useEffect, useRef, useState } from 'react';
import type { Backend } from '../backend';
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

export function resetCaches(): void {
  projectCache.clear();
  clearProfile();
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
  useEffect(() => {
    let live = true;
    loadProfile(backend).then(
      (p) => live && setValue(p),
      () => {}, // greeting without a name
    );
    return () => {
      live = false;
    };
  }, [backend]);
  return value;
}

export const projectsPath = (companyId: string) => `/api/v1/companies/${encodeURIComponent(companyId)}/projects`;

export function useProjects(backend: Backend, companyId: string | null) {
  const [projects, setProjects] = useState<Project[] | null>(() =>
    companyId ? (projectCache.get(companyId) ?? null) : null,
  );
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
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
        (e: unknown) => live && setError(errorText(e)),
      );
    return () => {
      live = false;
    };
  }, [backend, companyId, attempt]);

  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { projects, error, retry };
}

export function useTasks(backend: Backend, companyId: string | null, projectId: string | null): Task[] {
  const [tasks, setTasks] = useState<Task[]>([]);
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
  }, [backend, companyId, projectId]);
  return tasks;
}
