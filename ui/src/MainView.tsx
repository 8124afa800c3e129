import { useEffect, useRef, useState } from 'react';
import type { StateSnapshot } from './bridge/types';
import { CenteredSpinner } from './components/common';
import { useServices } from './services';
import { SignIn } from './signin/SignIn';
import { Home } from './timer/Home';
import { TimerScreen } from './timer/TimerScreen';
import { isActive } from './timer/parts';
import { Blocked } from './dialogs/Blocked';
import { UpdateBanner } from './dialogs/UpdateBanner';
import { Settings } from './dialogs/Settings';

export type ScreenChoice = { screen: 'home' } | { screen: 'tracker'; projectId: string } | null;

/** The screen shown to a signed-in user: the choice made, else the running timer, else home. */
export function currentScreen(choice: ScreenChoice, snapshot: StateSnapshot): { screen: 'home' } | { screen: 'tracker'; projectId: string | null } {
  if (choice) return choice;
  if (isActive(snapshot.status)) return { screen: 'tracker', projectId: snapshot.session?.projectId ?? null };
  return { screen: 'home' };
}

export function MainView() {
  const { bridge } = useServices();
  const [snapshot, setSnapshot] = useState<StateSnapshot | null>(null);
  const [choice, setChoice] = useState<ScreenChoice>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => {
    let live = true;
    let pushed = false;
    // While the page is hidden the newest push waits here instead of being drawn each second.
    let held: StateSnapshot | null = null;
    const unsubscribe = bridge.onState((s) => {
      pushed = true;
      if (!live) return;
      if (document.hidden) held = s;
      else setSnapshot(s);
    });
    const onVisibility = () => {
      if (document.hidden || !held || !live) return;
      setSnapshot(held);
      held = null;
    };
    document.addEventListener('visibilitychange', onVisibility);
    bridge.getState().then(
      // A push that arrived first is newer than this answer.
      (s) => live && !pushed && setSnapshot(s),
      () => {}, // the spinner stays until the first push
    );
    return () => {
      live = false;
      unsubscribe();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [bridge]);

  // Signing out forgets the screen, so the next sign-in starts from the default rule.
  const configured = snapshot?.configured;
  const wasConfigured = useRef(configured);
  useEffect(() => {
    if (wasConfigured.current !== false && configured === false) setChoice(null);
    wasConfigured.current = configured;
  }, [configured]);

  // The settings dialog belongs to the signed-in layout and closes with it.
  const signedInLayout = !!snapshot && !snapshot.blocked && snapshot.configured;
  useEffect(() => {
    if (!signedInLayout) setSettingsOpen(false);
  }, [signedInLayout]);

  if (!snapshot) return <CenteredSpinner />;
  if (snapshot.blocked) return <Blocked />;
  if (!snapshot.configured) return <SignIn onRegistered={setSnapshot} />;

  const current = currentScreen(choice, snapshot);
  const openSettings = () => setSettingsOpen(true);
  return (
    <div className="min-h-screen bg-gray-50">
      <UpdateBanner timerActive={isActive(snapshot.status)} />
      {current.screen === 'tracker' ? (
        <TimerScreen
          key={current.projectId ?? ''}
          snapshot={snapshot}
          projectId={current.projectId}
          onBack={() => setChoice({ screen: 'home' })}
          onOpenSettings={openSettings}
        />
      ) : (
        <Home
          snapshot={snapshot}
          onOpenProject={(projectId) => setChoice({ screen: 'tracker', projectId })}
          onOpenSettings={openSettings}
        />
      )}
      {settingsOpen && <Settings snapshot={snapshot} onClose={() => setSettingsOpen(false)} />}
    </div>
  );
}
