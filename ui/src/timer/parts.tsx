import { ExternalLink, LogOut, Settings as SettingsIcon } from 'lucide-react';
import { IconButton } from '../components/common';
import type { ActiveSession, TimerStatus } from '../bridge/types';

export function sessionLabel(session: ActiveSession | null | undefined): string {
  if (!session) return '';
  return [session.projectName, session.taskName].filter((n) => typeof n === 'string' && n !== '').join(' · ');
}

export const isActive = (status: TimerStatus) => status === 'running' || status === 'paused';

export function StatusDot({ status }: { status: TimerStatus }) {
  // The ring pings a few times when the timer starts, then rests: an endless animation would
  // repaint the window every frame for as long as the timer runs.
  if (status === 'running')
    return (
      <span className="relative flex h-2.5 w-2.5" aria-hidden="true">
        <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-emerald-400 opacity-75 [animation-iteration-count:3]" />
        <span className="relative inline-flex h-2.5 w-2.5 rounded-full bg-emerald-500" />
      </span>
    );
  const colour = status === 'paused' ? 'bg-amber-500' : 'bg-gray-400';
  return <span className={`inline-flex h-2.5 w-2.5 rounded-full ${colour}`} aria-hidden="true" />;
}

export function HeaderActions({
  onSettings,
  onDashboard,
  onSignOut,
  signOutDisabled,
}: {
  onSettings(): void;
  onDashboard(): void;
  onSignOut(): void;
  signOutDisabled?: boolean;
}) {
  return (
    <div className="flex items-center gap-1">
      <IconButton label="Settings" onClick={onSettings}>
        <SettingsIcon className="h-5 w-5" />
      </IconButton>
      <IconButton label="Open dashboard" onClick={onDashboard}>
        <ExternalLink className="h-5 w-5" />
      </IconButton>
      <IconButton label="Sign out" onClick={onSignOut} disabled={signOutDisabled}>
        <LogOut className="h-5 w-5" />
      </IconButton>
    </div>
  );
}
